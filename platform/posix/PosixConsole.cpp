// Standard output and error, the environment and the exit on a POSIX host.
#include "platform/posix/PosixPlatform.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tavorn {

PosixPlatform::PosixPlatform() {
    // A reader that has gone must show up as EPIPE from write, so that the program can
    // end quietly instead of being killed in the middle of a line.
    signal(SIGPIPE, SIG_IGN);
    tzset();
    readAhead_.Configure(chain_.Budget());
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

const char* PosixPlatform::GetEnv(const char* name) { return std::getenv(name); }

void PosixPlatform::Exit(int code) { _exit(code); }

} // namespace tavorn
