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

ArchiveScanFinder SearchArcObject::memberFinder = nullptr;
int SearchArcObject::openScans = 0;

namespace {

// The members opened as archives around the scan at work, outermost first: what tells an
// archive that holds itself (a loop of nested archives) from one that holds another.
struct OpenMember {
    std::uint32_t crc;
    std::uint64_t packedSize;
    std::uint64_t unpackedSize;
};
OpenMember openMembers[kDeepestNesting];
int openMemberCount = 0;

} // namespace

SearchArcObject::SearchArcObject(char** patternList, const std::string& path,
                                 const ArcSource* inside)
    : patterns(patternList), archivePath(path) {
    ++openScans;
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
    --openScans;
}

int SearchArcObject::ScanMemberArchive(bool& headingShown, const char* who,
                                       std::uint64_t dataLength) {
    if (!memberFinder || openScans >= kDeepestNesting || memberPacking == Packing::kUnreadable ||
        dataLength == 0 || memberName.empty())
        return 0;
    // The walk's table knows an archive by the extension of an 8.3 name: a member
    // x.tar.gz is known by its .gz, as its alias XTAR~1.GZ would be on disk.
    if (splitExt.empty())
        return 0;
    const ArchiveScan scan = memberFinder("X" + splitExt);
    if (!scan)
        return 0;
    // The same CRC and sizes as a member that holds this archive: the same bytes, an
    // archive that holds itself, which would open again at every level.
    if (crcKnown)
        for (int i = 0; i < openMemberCount; ++i) {
            const OpenMember& open = openMembers[i];
            if (open.crc == memberCrc && open.packedSize == packedSize &&
                open.unpackedSize == unpackedSize) {
                ReportBadHeader(who);
                return -1;
            }
        }
    const std::uint64_t dataAt = arcStream.Tell();
    const ArcExtent run{0, dataAt, dataLength};
    const ArcSource source{&arcStream, &run, 1, memberPacking};
    // Headed by this archive's path and the member's 8.3 names, as DOS would show them.
    std::string inner = archivePath;
    inner += '\\';
    for (char c : splitDir)
        inner += c == '/' ? '\\' : AsciiUpperChar(c);
    for (char c : memberName)
        inner += AsciiUpperChar(c);
    const std::string hostHeading = longNames ? HostHeadingInside(storedName) : std::string();
    const long long listed = fileCount;
    const bool tracked = crcKnown && openMemberCount < kDeepestNesting;
    if (tracked)
        openMembers[openMemberCount++] = {memberCrc, packedSize, unpackedSize};
    scan(patterns, inner, &source, longNames ? &hostHeading : nullptr);
    if (tracked)
        --openMemberCount;
    // What the member's archive listed came under its own heading.
    if (fileCount != listed)
        headingShown = false;
    arcStream.ResumeAt(dataAt);
    return 0;
}

void SearchArcObject::Run() {}

HeaderResult SearchArcObject::ReadNextHeader() {
    return HeaderResult::kEnd;
}

void SearchArcObject::ScanHeaders(const char* who) {
    bool headingShown = false;
    for (;;) {
        memberPacking = Packing::kUnreadable; // until a header reader says how
        crcKnown = false;
        const HeaderResult result = ReadNextHeader();
        if (result == HeaderResult::kEnd)
            return;
        if (result == HeaderResult::kDamaged) {
            ReportBadHeader(who);
            return;
        }
        if (result == HeaderResult::kMember) {
            ListMatches(headingShown);
            if (ScanMemberArchive(headingShown, who, MemberDataLength()) != 0)
                return;
        }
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
