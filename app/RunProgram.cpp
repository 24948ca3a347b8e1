// The start-up sequence and every end of the program.
#include "output/Console.h"
#include "output/FixedTexts.h"
#include "app/SearchAppObject.h"
#include "output/SearchState.h"
#include "platform/Platform.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace tavorn {

namespace {

// The thread that runs the program and owns the output buffer.
std::thread::id mainThread;

// Set by the first entry into OutOfCore.
std::atomic<bool> outOfCore{false};

} // namespace

void ShowBanner() { WriteOut(texts::kBanner); }
void ShowUsage() { WriteOut(texts::kUsage); }
void ShowHelp() { WriteOut(texts::kHelp); }

void OutOfCore() {
    // Nothing here allocates or goes back through what may have failed.  The lines
    // already made go out first, but only from the thread that makes them, and only
    // once: a write that fails and asks for memory for its message comes back here and
    // goes straight on to the message.
    if (!outOfCore.exchange(true) && std::this_thread::get_id() == mainThread)
        FlushOutQuietly();
    Host().WriteErr(texts::kOutOfCore, sizeof texts::kOutOfCore - 1);
    Host().Exit(1);
    std::abort(); // Exit does not return
}

void RunProgram(int argc, char** argv) {
    mainThread = std::this_thread::get_id();
    std::set_new_handler([] { OutOfCore(); });
    SearchAppObject app(argc, argv);
    app.ReadEnvOptions();
    if (app.ReadArgOptions() != 0)
        Terminate(1);
    if (app.argc < 1) {
        ShowBanner();
        ShowUsage();
        Terminate(1);
    }
    if (app.ResolveStartPath() != 0) {
        std::string line = std::string(texts::kProgramName) + texts::kInvalidDrive;
        line += static_cast<char>(app.driveNumber + 96);
        line += texts::kInvalidDriveEnd;
        WriteErr(line);
        Terminate(1);
    }
    if (!*app.argv) {
        ShowBanner();
        ShowUsage();
        Terminate(1);
    }
    if (app.CheckPatterns() != 0) {
        ShowBanner();
        ShowUsage();
        Terminate(1);
    }
    app.RunSearch();
    if (!plain)
        ShowTotals();
    Terminate(0);
}

} // namespace tavorn
