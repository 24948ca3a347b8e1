// The classic POSIX option scanner and its environment-variable cousin.
#include "app/GetOpt.h"

#include "output/Console.h"
#include "output/FixedTexts.h"

#include <cstring>
#include <string>

namespace tavorn {

int optind = 1;
int opterr = 1;
int optopt = 0;
char* optarg = nullptr;
int optinword = 1;

namespace {

// getenvopt's scan position, null until the first call, and its argument area.
const char* envScan = nullptr;
char envArgument[9];

// The error line: the program's path, the message, the letter and a line feed, as three
// writes straight to standard error.  The path and the letter are the user's bytes: on a
// terminal their control characters show as "?", as in any other error line.
void OptionError(const char* program, const char* message, char letter) {
    WriteErr(ShowableErrorName(program ? program : ""));
    WriteErr(message);
    WriteErr(ShowableErrorName(std::string(1, letter)) + '\n');
}

} // namespace

int getopt(int argc, char* const argv[], const char* optstring) {
    if (optinword == 1) {
        if (optind >= argc || !argv[optind])
            return -1;
        const char* word = argv[optind];
        if (word[0] != '-' || word[1] == '\0')
            return -1;
        if (std::strcmp(word, "--") == 0) {
            ++optind;
            return -1;
        }
    }
    const char* word = argv[optind];
    char c = word[optinword];
    optopt = static_cast<unsigned char>(c);
    const char* found = c == ':' ? nullptr : std::strchr(optstring, c);
    if (!found) {
        if (opterr)
            OptionError(argv[0], texts::kIllegalOption, c);
        if (word[++optinword] == '\0') {
            ++optind;
            optinword = 1;
        }
        return '?';
    }
    if (found[1] == ':') {
        if (word[optinword + 1] != '\0') {
            optarg = const_cast<char*>(word + optinword + 1);
            ++optind;
        } else {
            ++optind;
            if (optind >= argc) {
                if (opterr)
                    OptionError(argv[0], texts::kMissingArgument, c);
                optinword = 1;
                return '?';
            }
            optarg = argv[optind++];
        }
        optinword = 1;
        return static_cast<unsigned char>(c);
    }
    if (word[++optinword] == '\0') {
        optinword = 1;
        ++optind;
    }
    optarg = nullptr;
    return static_cast<unsigned char>(c);
}

int getenvopt(const char* text, const char* optstring) {
    if (!envScan)
        envScan = text;
    if (*envScan == '\0')
        return -1;
    const char* slash = std::strchr(envScan, '/');
    if (!slash || slash[1] == '\0')
        return -1;
    char letter = slash[1];
    const char* found = letter == ':' ? nullptr : std::strchr(optstring, letter);
    if (!found) {
        envScan = slash + 1;
        return '?';
    }
    if (found[1] == ':') {
        const char* from = slash + 2;
        std::size_t n = 0;
        while (n < 8 && from[n] != '\0' && from[n] != '/' && from[n] != ' ') {
            envArgument[n] = from[n];
            ++n;
        }
        envArgument[n] = '\0';
        envScan = from + n;
    } else {
        envScan = slash + 1;
    }
    return static_cast<unsigned char>(letter);
}

} // namespace tavorn
