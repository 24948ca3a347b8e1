// The summary after the walk and the pager prompt after each listed line.
#include "app/Console.h"
#include "app/FixedTexts.h"
#include "app/SearchAppObject.h"
#include "app/SearchState.h"
#include "platform/Platform.h"

namespace tavorn {

void ShowTotals() {
    WriteOut("\n");
    if (fileCount == 0)
        WriteOut(texts::kNoFile);
    else if (fileCount == 1)
        WriteOut(texts::kOneFile);
    else
        WriteOut(std::to_string(fileCount) + texts::kFiles);
    if (!listDirs)
        return;
    if (dirCount == 0)
        WriteOut(texts::kNoDirectory);
    else if (dirCount == 1)
        WriteOut(texts::kOneDirectory);
    else
        WriteOut(std::to_string(dirCount) + texts::kDirectories);
}

void AskMore() {
    WriteOut(texts::kMorePrompt);
    FlushOut();
    for (;;) {
        int key = Host().GetKey();
        if (key < 0) {
            // No answer can ever come: end the line and stop, without a summary.
            WriteOut("\n");
            Terminate(1);
        }
        if (key == 'n' || key == 'N') {
            char answer[2] = {static_cast<char>(key), '\n'};
            WriteOut(answer, 2);
            Terminate(0);
        }
        if (key == 'y' || key == 'Y') {
            char answer = static_cast<char>(key);
            WriteOut(&answer, 1);
            return;
        }
    }
}

} // namespace tavorn
