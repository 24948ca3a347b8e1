// The start-up sequence and every end of the program.
#include "output/Console.h"
#include "output/FixedTexts.h"
#include "app/SearchAppObject.h"
#include "output/SearchState.h"
#include "platform/Platform.h"

#include <new>

namespace tavorn {

void ShowBanner() { WriteOut(texts::kBanner); }
void ShowUsage() { WriteOut(texts::kUsage); }
void ShowHelp() { WriteOut(texts::kHelp); }

void OutOfCore() {
    WriteErr(texts::kOutOfCore);
    Terminate(1);
}

void RunProgram(int argc, char** argv) {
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
