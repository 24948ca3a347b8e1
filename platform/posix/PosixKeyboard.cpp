// One key without echo from descriptor 0.
//
// On a terminal the mode is switched only around the one read: canonical input, echo
// and IEXTEN off, signals on.  While it is switched, a break or termination signal
// restores the terminal and then takes its default action; a stop (Ctrl-Z) restores it,
// stops, and switches the mode again on resume.
#include "platform/posix/PosixPlatform.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace tavorn {

namespace {

struct termios savedMode;
struct termios keyMode;
volatile sig_atomic_t modeSwitched = 0;

constexpr int kRestoreSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
struct sigaction oldActions[4];
struct sigaction oldStop;

// Sets the terminal mode with SIGTTOU blocked, so that a process in the background is
// not stopped by the change.
void SetMode(const struct termios& mode) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &old);
    tcsetattr(0, TCSANOW, &mode);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void OnFatalSignal(int sig) {
    if (modeSwitched)
        SetMode(savedMode);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

void OnStop(int) {
    int saved = errno;
    if (modeSwitched)
        SetMode(savedMode);
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    // Resumed: back to reading one key.
    struct sigaction sa = {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, nullptr);
    if (modeSwitched)
        SetMode(keyMode);
    errno = saved;
}

} // namespace

int PosixPlatform::GetKey() {
    unsigned char key = 0;
    bool terminal = isatty(0) && tcgetattr(0, &savedMode) == 0;
    if (terminal) {
        struct sigaction sa = {};
        sa.sa_handler = OnFatalSignal;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < 4; ++i)
            sigaction(kRestoreSignals[i], &sa, &oldActions[i]);
        sa.sa_handler = OnStop;
        sigaction(SIGTSTP, &sa, &oldStop);
        keyMode = savedMode;
        keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
        keyMode.c_lflag |= ISIG;
        keyMode.c_cc[VMIN] = 1;
        keyMode.c_cc[VTIME] = 0;
        modeSwitched = 1;
        SetMode(keyMode);
    }
    ssize_t n;
    do
        n = read(0, &key, 1);
    while (n < 0 && errno == EINTR);
    if (terminal) {
        SetMode(savedMode);
        modeSwitched = 0;
        for (int i = 0; i < 4; ++i)
            sigaction(kRestoreSignals[i], &oldActions[i], nullptr);
        sigaction(SIGTSTP, &oldStop, nullptr);
    }
    return n == 1 ? key : -1;
}

} // namespace tavorn
