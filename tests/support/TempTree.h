// A temporary directory tree for end-to-end tests, removed when the test ends.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace tavorn::test {

// A fresh directory under the system's temporary directory.
class TempTree {
  public:
    TempTree();
    // A fresh directory under `base` (on POSIX hosts; elsewhere, and when `base` is
    // empty, under the system's temporary directory).
    explicit TempTree(const std::string& base);
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // The tree's root, an absolute host path.
    const std::string& Root() const { return root; }
    // The host path of `relative` inside the tree.
    std::string Path(const std::string& relative) const;
    // Creates a file (and its directories) holding `content`.
    void File(const std::string& relative, const std::string& content = "");
    // Creates a directory (and its parents).
    void Dir(const std::string& relative);
    // Sets the modification time of `relative` to local time (year, month 1-12, ...).
    void SetTime(const std::string& relative, int year, int month, int day, int hour, int minute);
    // Copies a file from the host into the tree.
    void Copy(const std::string& from, const std::string& relative);
    // Creates `count` empty files in the directory `relative`, named by the printf
    // `format` from their number (0 up).
    void ManyFiles(const std::string& relative, int count, const char* format);

  private:
    std::string root;
};

// The local time `year-month-day hour:minute` as seconds since 1970.
std::time_t LocalTime(int year, int month, int day, int hour, int minute);
// Reads a whole host file.
std::string ReadFile(const std::string& path);
// `command` run in the locale every tool of the tests runs in, whatever the caller's:
// C.UTF-8 in every category (LC_ALL).  jlha, a Java program, writes no name outside
// ASCII without a UTF-8 locale, and listers convert the names they show by it; a command
// that wants another locale sets its own.  (POSIX hosts.)
std::string InFixedLocale(const std::string& command);
// Runs a shell command in the fixed locale (InFixedLocale on POSIX hosts); its exit code.
int Shell(const std::string& command);
// Runs a shell command in the fixed locale; what it wrote to standard output.
std::string CommandOutput(const std::string& command);
// `size` bytes that no archiver shrinks much, the same for the same `seed`.
std::string Noise(std::size_t size, std::uint32_t seed = 12345);
// `text` quoted for the shell.
std::string Quoted(const std::string& text);
// The DOS form of a host path: "C:" in front and backslashes.
std::string DosPath(const std::string& hostPath);

} // namespace tavorn::test
