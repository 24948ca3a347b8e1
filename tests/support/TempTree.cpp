// Making and removing temporary trees.
#include "support/TempTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tavorn::test {

namespace {

// Makes a directory for each slash after the first character: "/t/a/b.txt" gives /t and /t/a, and
// the last part is left to the caller. mkdir fails harmlessly on those that exist.
void MakeParents(const std::string& path) {
    for (std::size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

} // namespace

TempTree::TempTree() : TempTree(std::string()) {}

TempTree::TempTree(const std::string& base) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        (!base.empty() ? base : std::string(tmp && *tmp ? tmp : "/tmp")) + "/tavorn-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so the pattern itself is the new
    // directory's path afterwards.
    if (!mkdtemp(pattern.data()))
        std::abort();
    root = pattern;
}

TempTree::~TempTree() {
    // Directories a test made unreadable are opened up only when removing fails: going
    // over a large tree twice costs seconds.
    Shell("rm -rf '" + root + "' 2>/dev/null || { chmod -R u+rwx '" + root +
          "' 2>/dev/null; rm -rf '" + root + "'; }");
}

std::string TempTree::Path(const std::string& relative) const {
    return root + "/" + relative;
}

void TempTree::File(const std::string& relative, const std::string& content) {
    std::string path = Path(relative);
    MakeParents(path);
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before the caller starts a run. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << content;
}

void TempTree::Dir(const std::string& relative) {
    // The added slash makes MakeParents create the last part too: "a/b/" gives a and a/b.
    std::string path = Path(relative) + "/";
    MakeParents(path);
}

void TempTree::SetTime(const std::string& relative, int year, int month, int day, int hour,
                       int minute) {
    struct timeval times[2];
    // Entry 0 is the access time and entry 1 the modification time; both get the same whole
    // second.
    times[0].tv_sec = times[1].tv_sec = LocalTime(year, month, day, hour, minute);
    times[0].tv_usec = times[1].tv_usec = 0;
    utimes(Path(relative).c_str(), times);
}

void TempTree::Copy(const std::string& from, const std::string& relative) {
    // Only the bytes are carried over, through memory; the copy gets a new file's mode, not that
    // of the source.
    File(relative, ReadFile(from));
}

void TempTree::ManyFiles(const std::string& relative, int count, const char* format) {
    Dir(relative);
    // Names are created relative to this descriptor, so the path to the directory isn't resolved
    // again for each entry.
    int fd = open(Path(relative).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        std::abort();
    // Every 50,000th is a file and the ones after it hard links to it (within every file
    // system's link limit): a directory entry each, as distinct files would give, made
    // and removed in a fraction of the time.
    char first[256] = "";
    for (int i = 0; i < count; ++i) {
        char name[256];
        std::snprintf(name, sizeof name, format, i);
        // Number 0 makes a file, so `first` is set before any link needs it; 120,000 entries make
        // files at 0, 50,000 and 100,000. The format must give each number its own name, since
        // linkat refuses an existing one and the run aborts.
        if (i % 50000 == 0) {
            std::snprintf(first, sizeof first, "%s", name);
            int f = openat(fd, name, O_WRONLY | O_CREAT, 0644);
            if (f < 0)
                std::abort();
            close(f);
        } else if (linkat(fd, first, fd, name, 0) != 0) {
            std::abort();
        }
    }
    close(fd);
}

std::string Quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string DosPath(const std::string& hostPath) {
    std::string dos = "C:" + hostPath;
    for (char& c : dos)
        if (c == '/')
            c = '\\';
    return dos;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string InFixedLocale(const std::string& command) {
    // Exported in a statement of its own, the setting reaches each command of a list or pipeline;
    // as a prefix it would reach just the first.
    return "LC_ALL=C.UTF-8; export LC_ALL; " + command;
}

int Shell(const std::string& command) {
    int status = std::system(InFixedLocale(command).c_str());
    // A shell that didn't exit normally, or couldn't be started, gives -1, which no exit code
    // equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(InFixedLocale(command).c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        // Appending by count keeps zero bytes in the output.
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

} // namespace tavorn::test
