// Opening an archive, listing its matching members, moving over member data.
#include "archive/SearchArcObject.h"

#include "names/FileNameRules.h"
#include "names/Utf8Sequence.h"
#include "output/Console.h"
#include "output/FixedTexts.h"
#include "output/ListingLine.h"
#include "platform/Platform.h"
#include "state/SearchState.h"

#include <cstring>

namespace tavorn {

void NameUpToZero(const unsigned char* bytes, std::size_t count, std::string& name) {
    if (count == 0) {
        name.clear(); // an empty name may come with no buffer at all
        return;
    }
    const void* zero = std::memchr(bytes, 0, count);
    std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes) : count;
    name.assign(reinterpret_cast<const char*>(bytes), length);
}

bool IsUtf8WithHighBytes(const std::string& name) {
    bool high = false;
    for (std::size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        high = true;
        const std::size_t length = Utf8SequenceLength(name.data() + i, name.size() - i);
        if (length == 0)
            return false;
        i += length;
    }
    return high;
}

SearchArcObject::SearchArcObject(char** patternList, const std::string& path,
                                 const ArcSource* inside)
    : patterns(patternList), archivePath(path) {
    if (inside) {
        arcStream.OpenInside(*inside); // an empty file is closed, and lists nothing
        return;
    }
    if (arcStream.Open(archivePath) != 0 && arcStream.Absent())
        return; // gone since the directory was read: left out like any vanished entry
    if (!arcStream.IsOpen() || arcStream.Fail() || arcStream.Bad()) {
        EndOnHostFailure(texts::kArchiveOpen, archivePath);
        WriteErr(std::string(texts::kAccessDenied) + ShowableErrorName(archivePath) +
                 texts::kSubjectEnd);
        Terminate(1);
    }
}

SearchArcObject::~SearchArcObject() {
    arcStream.Close();
}

void SearchArcObject::Run() {}

HeaderResult SearchArcObject::ReadNextHeader() {
    return HeaderResult::kEnd;
}

void SearchArcObject::ScanHeaders(const char* who) {
    bool headingShown = false;
    for (;;) {
        const HeaderResult result = ReadNextHeader();
        if (result == HeaderResult::kEnd)
            return;
        if (result == HeaderResult::kDamaged) {
            ReportBadHeader(who);
            return;
        }
        if (result == HeaderResult::kMember)
            ListMatches(headingShown);
        // A header or data that the file does not hold: the archive was cut short.
        if (SkipMemberData() != 0 || arcStream.Tell() > arcStream.Size()) {
            ReportBadHeader(who);
            return;
        }
    }
}

void SearchArcObject::ReportBadHeader(const char* who) {
    // A read the host failed for its own reason (a bad sector) is its failure, which
    // ends the run; any other read that failed is the archive's bad header.
    if (arcStream.Bad())
        EndOnHostFailure((std::string(who) + texts::kReasonStart).c_str(), archivePath);
    WriteErr(std::string(who) + texts::kUnknownHeader + ShowableErrorName(archivePath) +
             texts::kSubjectEnd);
}

void SearchArcObject::ListMatches(bool& headingShown) {
    for (char** p = patterns; *p; ++p) {
        if (MatchName(memberName, *p) != 0)
            continue;
        if (!headingShown) {
            // The heading is a line of its own, also in a plain listing.
            WriteOut(ShowableName(shownPath ? *shownPath : archivePath));
            WriteOut(!plain ? ":\n" : nulEnded ? "\0" : "\n", plain ? 1 : 2);
            headingShown = true;
        }
        ListMember();
    }
}

void SearchArcObject::ListMember() {
    ++fileCount;
    // One line buffer for every member: its storage is kept from one line to the next.
    line.clear();
    const std::string& name = longNames ? storedName : memberName;
    if (plain) {
        // Under -l each member line names its archive, as the heading does, then a colon
        // and the member's path: a line a script can take alone, and tell from a heading.
        if (longNames) {
            line = ShowableName(shownPath ? *shownPath : archivePath);
            line += ':';
        }
        line += ShowableName(name, nameEncoding);
    } else {
        line = "  ";
        line += mark;
        line += ' ';
        AppendPadded(line, ShowableName(name, nameEncoding), 31);
        line += "      ";
        if (!brief) {
            AppendSize(line, unpackedSize);
            AppendDateTime(line, year, month, day, hour, minute);
        }
    }
    EmitListedLine(line);
}

void SearchArcObject::NameFromStoredPath(bool utf8) {
    utf8 = utf8 || IsUtf8WithHighBytes(storedName);
    // Without the flag, a name that is not UTF-8 is in code page 437, as DOS wrote it.
    nameEncoding = utf8 ? NameEncoding::kUtf8 : LegacyNameEncoding(storedName);
    SplitPath(storedName, splitDrive, splitDir, splitName, splitExt, utf8);
    mark = splitDir.empty() ? '*' : '+';
    memberName.assign(splitName).append(splitExt);
}

void SearchArcObject::TimeFromUnixStamp(std::uint32_t stamp) {
    CalendarTime when;
    if (Host().BreakDownTime(stamp, useUtc != 0, when) != 0)
        when = CalendarTime{};
    year = when.year;
    month = when.month;
    day = when.day;
    hour = when.hour;
    minute = when.minute;
}

int SearchArcObject::SkipMemberData() {
    std::uint64_t here = arcStream.Tell();
    if (packedSize > UINT64_MAX - here)
        return -1;
    return arcStream.Seek(here + packedSize);
}

std::string SearchArcObject::HostHeadingInside(const std::string& inner) const {
    const char separator = Host().HostSeparator();
    std::string heading = shownPath ? *shownPath : archivePath;
    heading += separator;
    for (char c : inner)
        heading += c == '/' ? separator : c;
    while (!heading.empty() && heading.back() == separator)
        heading.pop_back();
    return heading;
}

} // namespace tavorn
