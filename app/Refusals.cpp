// The notes that say why an operand was refused or can find nothing on disk, each one
// line on standard error and only when that is a terminal: scripts see the design's
// output alone.
#include "app/SearchAppObject.h"

#include "names/AliasReach.h"
#include "names/FileNameRules.h"
#include "output/Console.h"
#include "output/FixedTexts.h"
#include "state/SearchState.h"

namespace tavorn {

std::string SearchAppObject::RefusalReason(const std::vector<std::string>& typed) const {
    if (!ErrorIsTerminal())
        return std::string();
    for (std::size_t i = 0; i < typed.size(); ++i) {
        // The rules as CheckPatterns applies them, in its order, to a copy.
        std::string pattern = typed[i];
        AsciiUpper(pattern);
        const std::string shown = ShowableErrorName(typed[i]);
        if (CountBadStars(pattern.c_str()) != 0)
            return texts::kBadPattern + shown + texts::kStarRule;
        if (TestNameParts(pattern.c_str()) == 0)
            continue;
        std::string drive, dir, name, ext;
        SplitPath(pattern, drive, dir, name, ext);
        // A first operand with a directory in it was meant as the start directory.
        if (i == 0 && !missedStart.empty() && !dir.empty())
            return texts::kNoStartDirectory + shown + texts::kNorPattern;
        if (!drive.empty())
            return texts::kBadPattern + shown + texts::kNamesDrive;
        if (!dir.empty())
            return texts::kBadPattern + shown + texts::kNamesDirectory;
        return texts::kBadPattern + shown + texts::kExtensionAlone;
    }
    return std::string();
}

void SearchAppObject::NoteUnmatchablePatterns(const std::vector<std::string>& typed) const {
    // Under -a no name on disk is listed: what a pattern finds there does not matter.
    if (archivesOnly || !ErrorIsTerminal())
        return;
    for (const std::string& operand : typed) {
        std::string pattern = operand;
        AsciiUpper(pattern);
        if (MatchesSomeAlias(pattern) == 0)
            continue;
        const std::string better = AliasPattern(pattern);
        std::string line = texts::kUnmatchablePattern + ShowableErrorName(operand);
        if (better.empty())
            line += texts::kNoAliasEnd;
        else
            line += texts::kTryPattern + ShowableErrorName(better) + texts::kTryPatternEnd;
        WriteErr(line);
    }
}

} // namespace tavorn
