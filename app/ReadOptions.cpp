// Applying the option letters of the environment and of the command line.
#include "app/GetOpt.h"
#include "app/SearchAppObject.h"
#include "output/Console.h"
#include "platform/Platform.h"
#include "state/SearchState.h"

#include <cstring>

namespace tavorn {

namespace {

constexpr const char kOptionLetters[] = "0abdehlnpvz";

// The effect of one of the letters 0, a, b, d, e, l, n, p, v and z on the flags.
void ApplyLetter(int letter) {
    switch (letter) {
    case '0':
        // Lines for xargs -0: plain ones, each ended by a zero byte.
        nulEnded = 1;
        plain = 1;
        break;
    case 'a':
        archivesOnly = 1;
        noArchive = 0;
        listDirs = 0;
        break;
    case 'b':
        brief = 1;
        break;
    case 'd':
        listDirs = 1;
        archivesOnly = 0;
        break;
    case 'e':
        everyFormat = 1;
        break;
    case 'l':
        longNames = 1;
        break;
    case 'n':
        noArchive = 1;
        archivesOnly = 0;
        break;
    case 'p':
        plain = 1;
        break;
    case 'v':
        noQuery = 0;
        break;
    case 'z':
        // Compressed TAR files unpacked to list their members: the one letter that
        // unpacks data.
        unpackToList = 1;
        break;
    default:
        break;
    }
}

} // namespace

void SearchAppObject::ReadEnvOptions() {
    const char* value = Host().GetEnv("TAVORN");
    if (!value)
        return;
    int letter;
    while ((letter = getenvopt(value, kOptionLetters)) != -1)
        if (letter != 'h' && letter != '?')
            ApplyLetter(letter);
}

int SearchAppObject::ReadReaderCount() {
    const char* value = Host().GetEnv("TAVORN_READAHEAD");
    long readers = Platform::kReadAheadByDefault;
    int result = 0;
    if (value) {
        // Digits only, and no more than the cap: "16 ", "0x10", "-1" and "1e3" are no
        // counts, and neither is a number too large for any type.
        long n = 0;
        const char* c = value;
        for (; *c >= '0' && *c <= '9' && n <= Platform::kMostReadAhead; ++c)
            n = n * 10 + (*c - '0');
        if (c != value && *c == 0 && n <= Platform::kMostReadAhead)
            readers = n;
        else
            result = -1;
    }
    Host().SetReadAhead(readers);
    return result;
}

int SearchAppObject::ReadArgOptions() {
    int bad = 0;
    for (;;) {
        // The two long options every user tries first, each as a word of its own where an
        // option may stand; any other "--word" is read letter by letter as ever.
        const char* word = optinword == 1 && optind < argc ? argv[optind] : nullptr;
        if (word && std::strcmp(word, "--version") == 0) {
            ShowVersion();
            Terminate(0);
        }
        int letter = 'h';
        if (word && std::strcmp(word, "--help") == 0)
            ++optind;
        else
            letter = getopt(argc, argv, kOptionLetters);
        if (letter == -1)
            break;
        if (letter == '?') {
            ++bad;
        } else if (letter == 'h') {
            ShowBanner();
            ShowUsage();
            ShowHelp();
            Terminate(0);
        } else {
            ApplyLetter(letter);
        }
    }
    argc -= optind;
    argv += optind;
    return bad;
}

} // namespace tavorn
