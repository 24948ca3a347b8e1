// Spawning the binary with pipes for its three standard streams.
#include "support/RunTavorn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tavorn::test {

std::string TavornBinary() {
    return TAVORN_BINARY;
}
std::string SourceDir() {
    return TAVORN_SOURCE_DIR;
}

// Gives an empty string when the configured path is missing or is not a directory, so callers must
// test for that before building paths on it.
std::string CorpusDir() {
    struct stat st;
    std::string dir = TAVORN_CORPUS_DIR;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : std::string();
}

// Forks and execs the binary, then serves all three pipes from one poll loop until both outputs
// reach end of file or the deadline passes, and last reaps the child for its status and peak
// memory.
RunResult RunTavorn(const std::vector<std::string>& args, const RunOptions& options) {
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0)
        std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The child must drop its own copy of the write end of stdin too, or it would never see
        // end of input.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(127);
        // Removal comes before setting, so a name in both lists ends up set.
        for (const std::string& name : options.unset)
            unsetenv(name.c_str());
        for (const auto& [name, value] : options.env)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        std::string binary = TavornBinary();
        argv.push_back(binary.data());
        // execv wants mutable pointers, so the arguments are copied; the copies must live until
        // the call.
        std::vector<std::string> copies(args);
        for (std::string& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // An ignored signal stays ignored across exec, and the parent ignores SIGPIPE from its
        // first run on.
        signal(SIGPIPE, SIG_DFL);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held these write ends open, its reads would never report end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    if (options.input.empty()) {
        close(inPipe[1]);
        inPipe[1] = -1;
    } else {
        // A blocking write of a large input could deadlock with a child that is itself stuck on a
        // full output pipe.
        fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    }
    RunResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen)
            fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen)
            fds[n++] = {errPipe[0], POLLIN, 0};
        if (inPipe[1] >= 0)
            fds[n++] = {inPipe[1], POLLOUT, 0};
        // The 100 ms limit lets the deadline be checked even when the child is silent.
        int ready = poll(fds, n, 100);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        if (ready <= 0)
            continue;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == inPipe[1]) {
                ssize_t w = write(inPipe[1], options.input.data() + written,
                                  options.input.size() - written);
                if (w > 0)
                    written += static_cast<std::size_t>(w);
                // Closing the pipe after the last byte is what gives the child its end of input.
                if (w < 0 || written == options.input.size()) {
                    close(inPipe[1]);
                    inPipe[1] = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            bool isOut = fds[i].fd == outPipe[0];
            if (r > 0) {
                (isOut ? result.out : result.err).append(buffer, static_cast<std::size_t>(r));
            } else {
                (isOut ? outOpen : errOpen) = false;
            }
        }
    }
    if (inPipe[1] >= 0)
        close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    struct rusage usage {};
    // A signal may interrupt the wait, which is then repeated.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

} // namespace tavorn::test
