// The start-up sequence and every end of the program.
#include "app/SearchAppObject.h"
#include "output/Console.h"
#include "output/FixedTexts.h"
#include "platform/Platform.h"
#include "state/SearchState.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace tavorn {

namespace {

// Set by the first entry into OutOfCore on the program's thread, and when its message
// has been written.
std::atomic<bool> outOfCore{false};
std::atomic<bool> messageWritten{false};

// The banner and the usage, then `reason` on standard error when there is one, then
// exit 1: the answer to a command line that names no pattern, or a bad one.
[[noreturn]] void RefuseCommandLine(const std::string& reason = std::string()) {
    ShowBanner();
    ShowUsage();
    if (!reason.empty())
        WriteErr(reason);
    Terminate(1);
}

} // namespace

void ShowBanner() {
    WriteOut(texts::kBanner);
}
void ShowUsage() {
    WriteOut(texts::kUsage);
}
void ShowHelp() {
    WriteOut(texts::kHelp);
}
void ShowVersion() {
    const char* end = std::strchr(texts::kBanner, '\n');
    WriteOut(texts::kBanner, static_cast<std::size_t>(end - texts::kBanner) + 1);
}

void AllocationFailed() {
    // Memory the host holds beside the walk goes first, and the allocation is tried again.
    if (Host().OnProgramThread() == 0 && Host().GiveBackMemory() == 0)
        return;
    OutOfCore();
}

void OutOfCore() {
    // Nothing here allocates or goes back through what may have failed.
    const bool programThread = Host().OnProgramThread() == 0;
    // The lines already made go out first, once, and only from the thread that writes
    // them: a write that fails and asks for memory for its message comes back here and
    // goes straight on to the message, which is written once whichever thread gets here.
    if (programThread && !outOfCore.exchange(true))
        FlushOutQuietly();
    if (!messageWritten.exchange(true))
        Host().WriteErr(texts::kOutOfCore, sizeof texts::kOutOfCore - 1);
    Host().Exit(1);
    std::abort(); // Exit does not return
}

void RunProgram(int argc, char** argv) {
    std::set_new_handler(AllocationFailed);
    // The host's own arguments where main's are not UTF-8.
    Host().CommandLine(argc, argv);
    SearchAppObject app(argc, argv);
    // Before anything is searched: the readers the user asked the host for.
    const int readersRead = SearchAppObject::ReadReaderCount();
    app.ReadEnvOptions();
    if (app.ReadArgOptions() != 0)
        Terminate(1);
    if (app.argc < 1)
        RefuseCommandLine();
    if (app.ResolveStartPath() != 0) {
        std::string line = std::string(texts::kProgramName) + texts::kInvalidDrive;
        line += static_cast<char>(app.driveNumber + 96);
        line += texts::kInvalidDriveEnd;
        WriteErr(line);
        Terminate(1);
    }
    if (!*app.argv)
        RefuseCommandLine();
    // The patterns as typed, for the notes that name them: CheckPatterns upper-cases them.
    std::vector<std::string> typed;
    for (char** p = app.argv; *p; ++p)
        typed.emplace_back(*p);
    if (app.CheckPatterns() != 0)
        RefuseCommandLine(app.RefusalReason(typed));
    app.NoteMissingStart();
    app.NoteUnmatchablePatterns(typed);
    // Said once, before the walk: a setting that is not used is never passed over
    // silently, nor is a wrong hour shown.
    if (readersRead != 0)
        WriteErr(std::string(texts::kBadReaderCount) +
                 ShowableErrorName(Host().GetEnv("TAVORN_READAHEAD")) + texts::kBadReaderCountCap +
                 std::to_string(Platform::kMostReadAhead) + texts::kBadReaderCountEnd);
    if (!useUtc && Host().TimeZoneKnown() != 0)
        WriteErr(std::string(texts::kUnknownTimeZone) + ShowableErrorName(Host().GetEnv("TZ")) +
                 texts::kUnknownTimeZoneEnd);
    app.RunSearch();
    if (!plain)
        ShowTotals();
    Terminate(0);
}

} // namespace tavorn
