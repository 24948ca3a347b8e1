// The driver: state, start directory, pattern checks and the search run.
#include "app/SearchAppObject.h"

#include "names/FileNameRules.h"
#include "output/Console.h"
#include "output/FixedTexts.h"
#include "platform/Platform.h"
#include "state/SearchState.h"
#include "walk/SearchDirObject.h"

namespace tavorn {

SearchAppObject::SearchAppObject(int argCount, char** argVector) : argc(argCount), argv(argVector) {
    noArchive = archivesOnly = brief = listDirs = plain = 0;
    noQuery = 1;
    longNames = nulEnded = unpackToList = 0;
    fileCount = dirCount = 0;
    useUtc = Host().GetEnv("TZ") ? 0 : 1;
}

void SearchAppObject::StripBackslash(std::string& path) {
    // '/' separates too, and shells complete directories with one: stripped like a
    // backslash.  A lone separator is the root of the current drive, kept whole: stripped,
    // it would leave no start directory at all.
    if (path.size() > 1 && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
}

int SearchAppObject::IsDirectory(const std::string& path) {
    std::uint8_t attrib = 0;
    if (Host().GetAttributes(path, attrib) == 0)
        return (attrib & kAttrDirectory) ? 0 : -1;
    // A path the host could not follow for want of its own means may still name a
    // directory: taken for a pattern, it would start a walk of the whole drive.
    EndOnHostFailure(texts::kStartCheck, path);
    return -1;
}

int SearchAppObject::ResolveStartPath() {
    startPath = argv[0];
    StripBackslash(startPath);
    if (startPath.size() >= 2 && startPath[1] == ':') {
        unsigned char letter = static_cast<unsigned char>(startPath[0]);
        if (letter >= 'A' && letter <= 'Z')
            letter = static_cast<unsigned char>(letter + 0x20);
        driveNumber = letter - 96;
        // DOS takes the drive number as one byte.
        if (Host().DriveExists(static_cast<unsigned char>(driveNumber)) != 0)
            return 1;
    }
    if (startPath.size() == 2 && startPath[1] == ':') {
        ++argv;
        return 0;
    }
    if (IsDirectory(startPath) == 0) {
        ++argv;
        return 0;
    }
    missedStart = argv[0];
    startPath = "A:";
    startPath[0] = static_cast<char>('A' + Host().CurrentDrive());
    return 0;
}

void SearchAppObject::NoteMissingStart() const {
    // A pattern with a wildcard is meant as one; a lone operand cannot be a start
    // directory without its pattern.  Scripts reading standard error see nothing new.
    if (missedStart.empty() || missedStart.find_first_of("*?") != std::string::npos || !argv[0] ||
        !argv[1] || !ErrorIsTerminal())
        return;
    WriteErr(std::string(texts::kNoStartDirectory) + ShowableErrorName(missedStart) +
             texts::kSearchFromRoot + startPath + texts::kSearchFromRootEnd);
}

int SearchAppObject::CountBadStars(const char* pattern) {
    int count = 0;
    for (const char* p = pattern; *p; ++p)
        if (*p == '*' && p[1] != '.' && p[1] != '\0')
            ++count;
    return count;
}

int SearchAppObject::TestNameParts(const char* pattern) {
    std::string drive, dir, name, ext;
    SplitPath(pattern, drive, dir, name, ext);
    if (!drive.empty() || !dir.empty() || (!ext.empty() && name.empty()))
        return -1;
    return 0;
}

int SearchAppObject::CheckPatterns() {
    AsciiUpper(startPath);
    for (char** p = argv; *p; ++p) {
        AsciiUpper(*p);
        if (CountBadStars(*p) != 0)
            return 1;
        if (TestNameParts(*p) != 0)
            return 1;
    }
    return 0;
}

void SearchAppObject::RunSearch() {
    if (!plain)
        ShowBanner();
    // The walk's path buffer starts as the start directory and grows as it descends.
    std::string walkPath = startPath;
    // Under -l the host's path of the start directory grows beside it; one the host
    // cannot name (gone since it was checked) is written as the walk spells it.
    std::string hostPath;
    if (longNames && Host().HostDirectory(startPath, hostPath) != 0)
        hostPath = startPath;
    SearchDirObject walker(argv, walkPath, longNames ? &hostPath : nullptr);
    walker.Run();
}

} // namespace tavorn
