// The application object: options, start directory, pattern checks and the search run.
#pragma once

#include <string>
#include <vector>

namespace tavorn {

// The one object of a run, made by main.  After ReadArgOptions, `argv` refers to the
// first operand; after ResolveStartPath the entries from `argv` up to the null entry
// are the pattern list.
class SearchAppObject {
  public:
    // Stores the arguments and puts the process-wide state into its starting condition.
    SearchAppObject(int argc, char** argv);

    // Applies the option letters found in the environment variable TAVORN.
    void ReadEnvOptions();
    // Tells the host the readers TAVORN_READAHEAD asks for: 0 when it is not set or is a
    // decimal count from 0 to Platform::kMostReadAhead, else -1 (the host's own choice is
    // used).
    static int ReadReaderCount();
    // Applies the command-line options; the number of bad ones.  Ends the program on h.
    int ReadArgOptions();
    // Decides startPath from the first operand: 0, or 1 when it names a drive that does
    // not exist.
    int ResolveStartPath();
    // On a terminal, says on standard error that the first operand named no directory and
    // the walk starts at the root, when it looks like a mistyped start directory: no
    // wildcard in it and more operands after it.
    void NoteMissingStart() const;
    // Removes one trailing backslash or slash from `path`, unless it is the whole path.
    static void StripBackslash(std::string& path);
    // 0 when `path` is an existing directory, -1 otherwise.
    static int IsDirectory(const std::string& path);
    // Upper-cases startPath and every pattern and tests each: 0 when all are good, 1 when
    // one is bad.
    int CheckPatterns();
    // The number of stars not followed by a dot or the end of the pattern.
    static int CountBadStars(const char* pattern);
    // 0 when the pattern names no drive, no directory and is not an extension alone.
    static int TestNameParts(const char* pattern);
    // On a terminal, the line that says which of the operands `typed` (the pattern list
    // as typed) CheckPatterns refused, and the rule it breaks; empty elsewhere.
    std::string RefusalReason(const std::vector<std::string>& typed) const;
    // On a terminal, a line for each pattern of `typed` that no 8.3 name on disk can
    // match, with the pattern the aliases would need; nothing under -a.
    void NoteUnmatchablePatterns(const std::vector<std::string>& typed) const;
    // Banner unless plain, then the walk from startPath.
    void RunSearch();

    std::string startPath;   // where the walk starts
    std::string missedStart; // the first operand as typed when it named no directory
    int argc;                // number of operands after ReadArgOptions
    int driveNumber = 0;     // drive of the first operand, 1 for a; for the message
    char** argv;             // the operands after ReadArgOptions
};

// Write the fixed texts to standard output.
void ShowBanner();
void ShowUsage();
void ShowHelp();
// Writes the first line of the banner to standard output.
void ShowVersion();
// Writes the summary to standard output.
void ShowTotals();
// Writes the out-of-memory line and ends the program with exit code 1.
[[noreturn]] void OutOfCore();
// The allocation-failure handler: returns when the host gave memory back, so that the
// allocation is tried again; else OutOfCore.
void AllocationFailed();
// The whole run, from the arguments to the exit code.
[[noreturn]] void RunProgram(int argc, char** argv);

} // namespace tavorn
