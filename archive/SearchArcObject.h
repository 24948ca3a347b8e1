// The base of the archive scanners: the open archive, the record of the member whose
// header was read last, and the steps that follow every header (match and list the
// member, move over its data).
#pragma once

#include "archive/ArcStream.h"
#include "archive/ByteOrder.h"
#include "output/NameEncoding.h"

#include <cstdint>
#include <string>

namespace tavorn {

// What a scanner's header reader found at the stream's position.
enum class HeaderResult {
    kMember,     // a member: its record is filled, the stream at its data
    kPassedOver, // a header that names no member (a label, an item): its data follows
    kEnd,        // the end of the archive: its end mark, or the end of the file where
                 // the format lets an archive end
    kDamaged,    // a header that cannot be read, or a read that failed
};

// The scan of one archive.  A scanner lives for one archive; its Run is called once.
class SearchArcObject {
  public:
    // Opens the archive at `path`; an archive that exists and cannot be read ends the
    // program with the access-denied message and exit code 1, one that has vanished
    // (or is empty) leaves the scanner closed, so that Run lists nothing and the walk
    // goes on.  Keeps references to both.  With `inside`, the archive is the file that
    // lies there in an open image, read through the image's handle, and `path` is only
    // its heading (an empty file leaves the scanner closed).
    SearchArcObject(char** patterns, const std::string& path, const ArcSource* inside = nullptr);
    // Closes the archive.
    virtual ~SearchArcObject();
    SearchArcObject(const SearchArcObject&) = delete;
    SearchArcObject& operator=(const SearchArcObject&) = delete;

    // Scans the archive; empty here, each format has its own.
    virtual void Run();
    // Makes the heading show `hostPath` (the archive's host path, under -l) instead of
    // the path the archive was opened by; null keeps that path.
    void ShowAs(const std::string* hostPath) { shownPath = hostPath; }
    // Makes every scanner open the archives among its members (-z) by the scans `find`
    // gives their names (the walk's table of formats); null opens none.
    static void OpenMembersWith(ArchiveScanFinder find) { memberFinder = find; }

    // The heading under -l of an archive found inside this one (on an image) at the whole
    // stored path `inner`, its names joined by '/': this one's heading, the host's
    // separator, and that path joined by the host's separator.
    std::string HostHeadingInside(const std::string& inner) const;
    // Makes the scan begin at `first`, the first header of an archive whose offsets do not
    // start at its first byte (behind a self-extractor's stub: archive/SelfExtractor.h).
    void StartAt(std::uint64_t first) { arcStream.Seek(first); }

    // Matches the current member against every pattern and lists it once per match,
    // the archive's heading first when `headingShown` is still false.
    void ListMatches(bool& headingShown);
    // Prints the line of the current member and raises fileCount: under -l its whole
    // stored path (storedName), in a plain listing after the heading's text and a colon.
    void ListMember();
    // Makes the member's name, mark and encoding from storedName: its last component cut
    // to 8.3, counted in UTF-8 characters when `utf8` says the name is UTF-8 or when it
    // is well-formed UTF-8 with bytes above 7Fh (else the name is in code page 437); the
    // mark '+' when a directory part stands in front of it.
    void NameFromStoredPath(bool utf8);
    // Sets the member's date and time from seconds since 1970 UTC, shown in UTC when TZ
    // is not set, else in the zone it names (a stamp the host cannot break down shows
    // as all zeros).
    void TimeFromUnixStamp(std::uint32_t stamp);
    // Moves the stream to the first byte after the current member's data; -1 when the
    // target cannot be reached (the scan must end).
    int SkipMemberData();

  protected:
    // Writes the bad-header message, opened by `who` (the scanner's Run signature).
    void ReportBadHeader(const char* who);
    // Reads the next header for ScanHeaders; kEnd here, each scanner that scans through
    // ScanHeaders has its own.
    virtual HeaderResult ReadNextHeader();
    // Under -z, scans the current member as an archive of its own when its name is one
    // the walk opens, its data at the stream's position (`dataLength` bytes, packed by
    // memberPacking), fewer than kDeepestNesting archives are open around it and none of
    // them is this member (a loop); then takes the stream up again at the data.  The
    // member's archive comes under its own heading, this one's is shown again after it.
    // -1 when the member is an archive that holds itself: the bad-header message of
    // `who` was written and the scan must end.
    int ScanMemberArchive(bool& headingShown, const char* who, std::uint64_t dataLength);
    // The bytes of the current member's data as it lies in the archive, without the
    // padding a format puts behind it; packedSize here.
    virtual std::uint64_t MemberDataLength() const { return packedSize; }

    // The header loop of the formats whose headers stand one after another, each before
    // its data: lists every member ReadNextHeader finds and moves over its data (and
    // over the data of a header passed over), up to the end; a damaged header, or data
    // past the end of the file, ends the scan with the bad-header message of `who`.
    void ScanHeaders(const char* who);

    ArcStream arcStream;
    // The member record, set by the format reader for every header.
    std::uint64_t packedSize = 0;   // data bytes between this header and the next
    std::uint64_t unpackedSize = 0; // the size before packing, as listed
    int year = 0;                   // years since 1900
    int month = 0;                  // 1 to 12
    int day = 0;
    int hour = 0; // 0 to 23
    int minute = 0;
    char mark = '*';        // '+' when the member is stored with a directory
    std::string memberName; // the member's name without its directory, as matched
    // How the current member's data is packed (set by a header reader for a member whose
    // data an archive inside could be read from; kUnreadable unless set), and its CRC-32
    // where the format gives one (crcKnown).
    Packing memberPacking = Packing::kUnreadable;
    std::uint32_t memberCrc = 0;
    bool crcKnown = false;
    // The encoding of memberName's bytes: kCp437 only for a name that a header of the
    // DOS era gives without saying (set it for every header; UTF-8 when not set).
    NameEncoding nameEncoding = NameEncoding::kUtf8;
    char** patterns;
    const std::string& archivePath;
    const std::string* shownPath = nullptr; // what the heading shows, when not archivePath
    std::string storedName;                 // the name as stored, before splitting: its whole path
    std::string splitDrive, splitDir, splitName, splitExt;
    std::string line; // the member line being built

  private:
    static ArchiveScanFinder memberFinder; // the scans of members' archives, null without -z
    static int openScans;                  // the scanners alive: archives open one in another
};

// The most archives open one inside another under -z: a file on disk and two levels of
// members (an archive on an image counts as one).
inline constexpr int kDeepestNesting = 3;

// Assigns `bytes` up to its first zero byte to `name`: a stored name ends there.
void NameUpToZero(const unsigned char* bytes, std::size_t count, std::string& name);

// True when `name` holds bytes above 7Fh and all of them form well-formed UTF-8
// sequences (no overlong forms, no surrogates, nothing above U+10FFFF): such a name was
// written in UTF-8 even without the flag that says so, and a DOS code page name
// almost never is.
bool IsUtf8WithHighBytes(const std::string& name);

} // namespace tavorn
