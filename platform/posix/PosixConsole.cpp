// Standard output and error, the environment and the exit on a POSIX host.
#include "platform/posix/PosixPlatform.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tavorn {

PosixPlatform::PosixPlatform() : programThread_(pthread_self()) {
    // A reader that has gone must show up as EPIPE from write, so that the program can
    // end quietly instead of being killed in the middle of a line.
    signal(SIGPIPE, SIG_IGN);
    tzset();
}

void PosixPlatform::SetReadAhead(long readers) {
    // Once: the levels' share of the descriptors is set by the pool's.
    if (readAheadSet_)
        return;
    readAheadSet_ = true;
    readAhead_.Configure(chain_.Budget(), ReadAhead::UsableCores(), readers);
    chain_.UseReadAhead(&readAhead_, readAhead_.Capacity());
}

int PosixPlatform::WriteOut(const char* data, std::size_t count, std::string& error,
                            bool& brokenPipe) {
    brokenPipe = false;
    while (count > 0) {
        ssize_t n = write(1, data, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int code = n < 0 ? errno : ENOSPC;
            brokenPipe = code == EPIPE;
            error = std::strerror(code);
            return -1;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

void PosixPlatform::WriteErr(const char* data, std::size_t count) {
    while (count > 0) {
        ssize_t n = write(2, data, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
}

int PosixPlatform::OutputIsTerminal() {
    if (outTerminal_ == -2)
        outTerminal_ = isatty(1) ? 0 : -1;
    return outTerminal_;
}

int PosixPlatform::ErrorIsTerminal() {
    if (errTerminal_ == -2)
        errTerminal_ = isatty(2) ? 0 : -1;
    return errTerminal_;
}

bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang) {
    const char* locale = nullptr;
    for (const char* value : {lcAll, lcCtype, lang})
        if (value && *value) {
            locale = value;
            break;
        }
    if (!locale)
        return false; // the C locale, whose character set is ASCII
    // The codeset stands after the dot and before any "@modifier" ("en_US.UTF-8@euro");
    // a value with no dot may be a codeset alone, as macOS sets LC_CTYPE.  The C library
    // compares it in lower case without punctuation: "UTF-8" and "utf8" are one.
    const char* dot = std::strchr(locale, '.');
    const char* codeset = dot ? dot + 1 : locale;
    std::string folded;
    for (const char* p = codeset; *p && *p != '@'; ++p) {
        char c = *p;
        if (c >= 'A' && c <= 'Z')
            folded += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            folded += c;
    }
    return folded == "utf8";
}

int PosixPlatform::OutputShowsUnicode() {
    if (outUnicode_ == -2) {
        bool utf8 =
            LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
        outUnicode_ = OutputIsTerminal() == 0 && utf8 ? 0 : -1;
    }
    return outUnicode_;
}

const char* PosixPlatform::GetEnv(const char* name) {
    return std::getenv(name);
}

void PosixPlatform::Exit(int code) {
    _exit(code);
}

} // namespace tavorn
