// One key without echo from descriptor 0.
//
// On a terminal the mode is switched for the one read only, and only while the process
// is in the terminal's foreground process group, or the terminal is not its controlling
// terminal at all: canonical input, echo and IEXTEN off, signals on.  A process in the
// background leaves the terminal as it is and reads in the terminal's own mode, which
// stops it (SIGTTIN) until it is brought to the foreground.  While the mode is switched,
// every signal whose default action ends the process restores it and then takes that
// action; a stop restores it and stops, and after the resume GetKey answers kKeyResumed:
// the caller shows its prompt again and asks again, and the foreground is checked again
// before the mode is switched again.  SIGSTOP cannot be caught: the mode stays switched
// while it holds, and is put back and checked again on the resume.
#include "platform/posix/PosixPlatform.h"

#include <signal.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace tavorn {

namespace {

// The terminal's mode as the program found it before the read.
struct termios savedMode;
// Set while the terminal is in key mode.
volatile sig_atomic_t modeSwitched = 0;

// Signals whose default action ends the process.
constexpr int kEndSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
// Signals whose default action stops the process (SIGSTOP aside).
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

#ifdef NSIG
constexpr int kSignalCount = NSIG;
#else
constexpr int kSignalCount = 65;
#endif

// The actions the read replaced, to be put back after it.
struct sigaction replaced[kSignalCount];
bool isReplaced[kSignalCount];

// Sets the terminal mode with SIGTTOU blocked, so that a process that has been moved
// to the background is not stopped by putting the mode back.
void SetMode(const struct termios& mode) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &old);
    tcsetattr(0, TCSANOW, &mode);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Puts the terminal back in the mode it had, once.
void RestoreMode() {
    if (modeSwitched) {
        SetMode(savedMode);
        modeSwitched = 0;
    }
}

// Takes the default action of `sig` now, with the signal unblocked.
void TakeDefaultAction(int sig) {
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(sig, &byDefault, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

void OnEndSignal(int sig) {
    RestoreMode();
    TakeDefaultAction(sig);
}

void OnStopSignal(int sig) {
    int saved = errno;
    RestoreMode();
    struct sigaction ours;
    sigaction(sig, nullptr, &ours);
    TakeDefaultAction(sig); // stopped here until continued
    sigaction(sig, &ours, nullptr);
    errno = saved;
}

// Does nothing: a handler, so that a wait broken by a stop and a resume returns and
// the foreground is checked again.
void OnContinue(int) {}

// Installs `handler` for `sig` when the signal has its default action now; a signal
// that is ignored or handled by someone else keeps what it has.
void Replace(int sig, void (*handler)(int)) {
    if (sig <= 0 || sig >= kSignalCount)
        return;
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
        current.sa_handler != SIG_DFL)
        return;
    struct sigaction ours = {};
    ours.sa_handler = handler;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = 0; // no SA_RESTART: a wait is broken by every signal handled
    if (sigaction(sig, &ours, &replaced[sig]) == 0)
        isReplaced[sig] = true;
}

// The handlers of the read.
void InstallHandlers() {
    for (int sig : kEndSignals)
        Replace(sig, OnEndSignal);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        Replace(sig, OnEndSignal);
#endif
    for (int sig : kStopSignals)
        Replace(sig, OnStopSignal);
    Replace(SIGCONT, OnContinue);
}

// Puts back the actions the read replaced.
void RemoveHandlers() {
    for (int sig = 1; sig < kSignalCount; ++sig) {
        if (isReplaced[sig]) {
            sigaction(sig, &replaced[sig], nullptr);
            isReplaced[sig] = false;
        }
    }
}

// The stop signals and SIGCONT: held while the mode is switched, except during the wait.
void HeldSignals(sigset_t& set) {
    sigemptyset(&set);
    for (int sig : kStopSignals)
        sigaddset(&set, sig);
    sigaddset(&set, SIGCONT);
}

// One byte from descriptor 0: 1, 0 at the end, or -1 with errno.
ssize_t ReadByte(unsigned char& key) {
    return read(0, &key, 1);
}

// One read from the terminal: in key mode in the foreground, in the terminal's own mode
// in the background.  -2 when a signal broke it and it is to be made again.
int ReadFromTerminal(unsigned char& key) {
    sigset_t held, old;
    HeldSignals(held);
    sigprocmask(SIG_BLOCK, &held, &old);
    // Only a real background process group reads in the terminal's own mode: a terminal
    // that is not the process's controlling one (tcgetpgrp fails) has no job control to
    // respect, and is switched as in the foreground.
    pid_t foreground = tcgetpgrp(0);
    const bool background = foreground >= 0 && foreground != getpgrp();
    if (background || tcgetattr(0, &savedMode) != 0) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        ssize_t n = ReadByte(key);
        if (n < 0 && errno == EINTR)
            return -2;
        return n == 1 ? 1 : n == 0 ? 0 : -1;
    }
    struct termios keyMode = savedMode;
    keyMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    keyMode.c_lflag |= ISIG;
    keyMode.c_cc[VMIN] = 1;
    keyMode.c_cc[VTIME] = 0;
    modeSwitched = 1;
    SetMode(keyMode);
    // A stop can come only during the wait, which it breaks; the byte is then read
    // with the stop signals still held, so that none falls between the two.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(0, &readable);
    int ready = pselect(1, &readable, nullptr, nullptr, nullptr, &old);
    int waitError = errno;
    ssize_t n = ready > 0 ? ReadByte(key) : -1;
    int readError = errno;
    RestoreMode();
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (ready < 0)
        return waitError == EINTR ? -2 : -1;
    if (n < 0)
        return readError == EINTR ? -2 : -1;
    return n == 1 ? 1 : 0;
}

} // namespace

int PosixPlatform::GetKey() {
    DropReadAhead();
    unsigned char key = 0;
    if (!isatty(0)) {
        ssize_t n;
        do
            n = ReadByte(key);
        while (n < 0 && errno == EINTR);
        return n == 1 ? key : -1;
    }
    InstallHandlers();
    int got = ReadFromTerminal(key);
    RemoveHandlers();
    // A wait broken by a stop and a resume: the caller asks again, after its prompt.
    if (got == -2)
        return kKeyResumed;
    return got == 1 ? key : -1;
}

} // namespace tavorn
