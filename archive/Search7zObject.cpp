// The 7z scanner.
//
// Signature header, at the archive's first byte (numbers little-endian):
//   0  6  37 7A BC AF 27 1C ("7z" and four bytes)
//   6  1  major version (0)                 7  1  minor version
//   8  4  CRC-32 of the 20 bytes from 12 on
//  12  8  next header's offset, from byte 32
//  20  8  next header's size (0: an archive with no member)
//  28  4  CRC-32 of the next header
// The next header is a header database (its first byte 01, SevenZipHeader.cpp) or an
// encoded header: 17, then a streams info whose one folder of one coder, LZMA (030101,
// 5 property bytes) or LZMA2 (21, 1 byte), unpacks its one packed stream (at byte 32 +
// the pack position) to the header database, checked by the folder's CRC when given.
// A folder with the AES coder (06F10701) is an encrypted header, not read.
// Members are named from their paths ('/' or '\' between components), directories with
// a separator at their end; sizes from the streams, times from FILETIMEs.
#include "archive/Search7zObject.h"

#include "archive/Crc32.h"
#include "archive/LzmaDecoder.h"
#include "output/FixedTexts.h"

#include <algorithm>
#include <cstring>

namespace tavorn {

namespace {

constexpr unsigned char kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::uint64_t kSignatureHeader = 32;
constexpr unsigned char kHeaderId = 0x01;
constexpr unsigned char kEncodedHeaderId = 0x17;
constexpr std::uint64_t kLzmaCoder = 0x030101;
constexpr std::uint64_t kLzma2Coder = 0x21;
// The most a header database may take, read or unpacked: a header of a million members
// takes some tens of MiB.
constexpr std::uint64_t kLargestHeader = 64ull << 20;
// An unpacked header is at most this many times its packed size, and 1 MiB: headers
// pack some tens of times at most, so that a small file never claims much memory.
constexpr std::uint64_t kLargestPackRatio = 1024;
constexpr std::uint64_t kLeastUnpackBound = 1ull << 20;

// Windows file times count 100 ns from 1601; Unix seconds from 1970.
constexpr std::uint64_t kFileTimeTicks = 10000000;
constexpr std::uint64_t kFileTimeTo1970 = 11644473600ull;

// The packed stream of an encoded header, read from the archive through its buffer.
class ArchiveInput : public PackedInput {
  public:
    ArchiveInput(ArcStream& stream, std::uint64_t count) : arcStream(stream), left(count) {}

  protected:
    int Refill() override {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof chunk));
        if (n == 0 || arcStream.Read(chunk, n) != n || arcStream.Bad())
            return -1;
        left -= n;
        at = chunk;
        end = chunk + n;
        return 0;
    }

  private:
    ArcStream& arcStream;
    std::uint64_t left;
    unsigned char chunk[4096];
};

} // namespace

Search7zObject::Search7zObject(char** patternList, const std::string& path)
    : SearchArcObject(patternList, path) {}

Search7zObject::~Search7zObject() = default;

void Search7zObject::Run() {
    if (!arcStream.IsOpen())
        return; // the archive vanished before it could be opened
    const int result = ReadHeaderDatabase();
    if (result == 1)
        return; // no members
    if (result != 0 || database.Read(header.data(), header.size()) != 0) {
        ReportBadHeader(texts::kSevenZipRun);
        return;
    }
    bool headingShown = false;
    SevenZipMember member;
    int next = 0;
    while ((next = database.Next(member)) == 0) {
        TakeMember(member);
        ListMatches(headingShown);
    }
    if (next < 0) {
        ReportBadHeader(texts::kSevenZipRun);
        return;
    }
    // The members' packed data reaches past the file: the archive was cut, or lies.
    const SevenZipStreams& streams = database.Streams();
    if (!streams.folders.empty() && streams.packEnd > arcStream.Size() - kSignatureHeader)
        ReportBadHeader(texts::kSevenZipRun);
}

int Search7zObject::ReadHeaderDatabase() {
    unsigned char start[kSignatureHeader];
    if (arcStream.Read(start, sizeof start) != sizeof start || arcStream.Bad() ||
        std::memcmp(start, kSignature, sizeof kSignature) != 0 || start[6] != 0 ||
        Crc32(start + 12, 20) != Get32(start + 8))
        return -1;
    const std::uint64_t offset = Get64(start + 12);
    const std::uint64_t size = Get64(start + 20);
    if (size == 0)
        return 1;
    // The header lies inside the file, after the signature header.
    const std::uint64_t room = arcStream.Size() - kSignatureHeader;
    if (size > kLargestHeader || offset > room || size > room - offset)
        return -1;
    header.resize(static_cast<std::size_t>(size));
    if (arcStream.Seek(kSignatureHeader + offset) != 0 ||
        arcStream.Read(header.data(), header.size()) != header.size() || arcStream.Bad() ||
        Crc32(header.data(), header.size()) != Get32(start + 28))
        return -1;
    if (header[0] == kEncodedHeaderId && UnpackHeader() != 0)
        return -1;
    return header[0] == kHeaderId ? 0 : -1;
}

int Search7zObject::UnpackHeader() {
    HeaderCursor cursor(header.data() + 1, header.size() - 1);
    SevenZipStreams streams;
    if (ReadSevenZipStreams(cursor, streams) != 0 || streams.folders.size() != 1 ||
        streams.packSizes.empty())
        return -1;
    const SevenZipFolder& folder = streams.folders[0];
    if (folder.encrypted || folder.coderCount != 1 ||
        (folder.coderId != kLzmaCoder && folder.coderId != kLzma2Coder))
        return -1;
    const std::uint64_t packSize = streams.packSizes[0];
    const std::uint64_t room = arcStream.Size() - kSignatureHeader;
    if (streams.packPosition > room || packSize > room - streams.packPosition)
        return -1;
    // What the header may unpack to, whatever its folder claims.
    const std::uint64_t bound =
        std::min(kLargestHeader, std::max(kLeastUnpackBound,
                                          std::min(packSize, kLargestHeader) * kLargestPackRatio));
    if (folder.unpackSize > bound || folder.unpackSize == 0 ||
        arcStream.Seek(kSignatureHeader + streams.packPosition) != 0)
        return -1;
    // The properties point into the encoded header: copied before it is replaced.
    unsigned char properties[8] = {};
    if (folder.propertiesSize > sizeof properties)
        return -1;
    std::memcpy(properties, folder.properties, folder.propertiesSize);
    const std::size_t propertiesSize = folder.propertiesSize;
    const bool crcDefined = folder.crcDefined;
    const std::uint32_t crc = folder.crc;
    const std::uint64_t unpackSize = folder.unpackSize;
    const bool lzma2 = folder.coderId == kLzma2Coder;
    ArchiveInput input(arcStream, packSize);
    std::vector<unsigned char> unpacked;
    const int result =
        lzma2 ? DecodeLzma2(properties, propertiesSize, input, unpackSize, bound, unpacked)
              : DecodeLzma(properties, propertiesSize, input, unpackSize, bound, unpacked);
    if (result != 0 || arcStream.Bad() ||
        (crcDefined && Crc32(unpacked.data(), unpacked.size()) != crc))
        return -1;
    header.swap(unpacked);
    return 0;
}

void Search7zObject::TakeMember(const SevenZipMember& member) {
    storedName = member.name;
    // A directory is stored without a separator at its end; with one, its last
    // component is empty and the entry lists as a ZIP directory entry does.
    if (member.directory && !storedName.empty() && storedName.back() != '/' &&
        storedName.back() != '\\')
        storedName += '/';
    NameFromStoredPath(true);
    packedSize = 0; // the data lie in the folders, apart from the header
    unpackedSize = member.size;
    if (member.timed) {
        // A file time outside the range of 32-bit Unix seconds is held at its edge.
        std::uint64_t seconds = member.fileTime / kFileTimeTicks;
        seconds = seconds < kFileTimeTo1970 ? 0 : seconds - kFileTimeTo1970;
        TimeFromUnixStamp(seconds > 0xFFFFFFFFull ? 0xFFFFFFFFu
                                                  : static_cast<std::uint32_t>(seconds));
    } else {
        year = month = day = hour = minute = 0; // no time: the columns of a zero time
    }
}

} // namespace tavorn
