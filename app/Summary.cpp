// The summary after the walk.
#include "app/SearchAppObject.h"
#include "output/Console.h"
#include "output/FixedTexts.h"
#include "state/SearchState.h"

namespace tavorn {

// RunProgram calls this once the walk is over, unless plain is set. Counts of 0 and 1 have whole
// fixed texts; a count of 5 is written as "5" followed by kFiles.
void ShowTotals() {
    WriteOut("\n");
    if (fileCount == 0)
        WriteOut(texts::kNoFile);
    else if (fileCount == 1)
        WriteOut(texts::kOneFile);
    else
        WriteOut(std::to_string(fileCount) + texts::kFiles);
    // The option letter d sets listDirs, and a later a clears it again.
    if (!listDirs)
        return;
    if (dirCount == 0)
        WriteOut(texts::kNoDirectory);
    else if (dirCount == 1)
        WriteOut(texts::kOneDirectory);
    else
        WriteOut(std::to_string(dirCount) + texts::kDirectories);
}

} // namespace tavorn
