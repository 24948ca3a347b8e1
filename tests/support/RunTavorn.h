// Runs the real tavorn binary for end-to-end tests.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tavorn::test {

// True in a build with the address or the thread sanitizer, whose shadow memory makes
// resident sizes and address-space limits say nothing of the program's own memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// What one run printed and how it ended.
struct RunResult {
    std::string out;   // standard output
    std::string err;   // standard error
    int exitCode = -1; // -1 when killed by a signal
    int signal = 0;
    long peakKiB = 0; // the largest resident set the run reached, in KiB
};

// How to run it.
struct RunOptions {
    std::string cwd;                                   // working directory; empty: the test's
    std::map<std::string, std::string> env;            // variables to set (TAVORN, TZ ...)
    std::vector<std::string> unset = {"TAVORN", "TZ"}; // variables removed first
    std::string input;                                 // standard input (a pipe), closed after
    int timeoutSeconds = 60;                           // killed after this
};

// Options for a run in the directory `cwd`.
RunOptions InDir(const std::string& cwd);

// Runs the binary with `args` (not counting argv[0]).
RunResult RunTavorn(const std::vector<std::string>& args, const RunOptions& options = {});

// The path of the binary under test, and of the source tree (for fixtures).
std::string TavornBinary();
std::string SourceDir();
// ../shared/corpus beside the repository, or empty when it is absent.
std::string CorpusDir();

// The banner as the program writes it before a walk.
std::string Banner();

} // namespace tavorn::test
