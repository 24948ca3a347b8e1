// The RAR scanner: the headers of RAR 5.
//
// Every header (vint: a variable-length integer, RarFields.h; numbers little-endian):
//   CRC-32 (4)          of the bytes from the header size to the end of the header
//   header size (vint)  the bytes from the type to the end of the extra area (at most 2 MiB)
//   type (vint)         1 archive, 2 file, 3 service (CMT, QO, ACL, STM, RR), 4 archive
//                       encryption (every header after it is encrypted), 5 end of archive
//   flags (vint)        0001h an extra area, 0002h a data area, 0008h/0010h data
//                       continued from/in another volume
//   extra size (vint)   flag 0001h: the extra area, at the end of the header
//   data size (vint)    flag 0002h: the data area, behind the header
//   the type's fields, the extra area
// File header (2), and service header (3) alike, the type's fields:
//   file flags (vint)   0001h a directory, 0002h a time field, 0004h a CRC field
//   size (vint), attributes (vint)
//   mtime (4)           flag 0002h: seconds since 1970, UTC
//   data CRC-32 (4)     flag 0004h
//   compression (vint), host OS (vint), name length n (vint)
//   name (n)            UTF-8, components separated by '/'
// Extra area: records of size (vint: the bytes from the type on), type (vint), data.
// Type 3, file time: flags (vint: 0001h Unix seconds, else Windows file times; 0002h
// an mtime), mtime (4 or 8), further times.
#include "archive/SearchRarObject.h"

#include "archive/Crc32.h"
#include "archive/RarFields.h"

namespace tavorn {

namespace {

constexpr std::uint64_t kLargestHeader = 0x200000; // 2 MiB, the format's bound

constexpr std::uint64_t kFileHeader = 2;
constexpr std::uint64_t kEncryptionHeader = 4;
constexpr std::uint64_t kEndHeader = 5;

constexpr std::uint64_t kHasExtraArea = 0x0001; // header flags
constexpr std::uint64_t kHasDataArea = 0x0002;
constexpr std::uint64_t kDirectory = 0x0001; // file flags
constexpr std::uint64_t kHasTime = 0x0002;
constexpr std::uint64_t kHasCrc = 0x0004;
constexpr std::uint64_t kTimeRecord = 3;     // extra record type
constexpr std::uint64_t kUnixTimes = 0x0001; // file time record flags
constexpr std::uint64_t kHasMtime = 0x0002;

// Windows file times count 100 ns from 1601; Unix seconds from 1970.
constexpr std::uint64_t kFileTimeTicks = 10000000;
constexpr std::uint64_t kFileTimeTo1970 = 11644473600ull;

// Reads a vint at `at` in `bytes` up to `end`, moving `at` past it; -1 when it does
// not end there.
int NextVint(const std::vector<unsigned char>& bytes, std::size_t& at, std::size_t end,
             std::uint64_t& value) {
    std::size_t length = 0;
    if (at >= end || ReadVint(bytes.data() + at, end - at, value, length) != 0)
        return -1;
    at += length;
    return 0;
}

} // namespace

int SearchRarObject::ScanRar5(bool& headingShown) {
    for (;;) {
        unsigned char crcBytes[4];
        // Every writer of RAR 5 ends an archive (and each volume) with an end-of-archive
        // header: the end of the file before it is a cut.
        if (arcStream.Read(crcBytes, 4) < 4)
            return -1;
        // The size, read a byte at a time: the CRC covers it and the bytes it counts.
        header.clear();
        for (;;) {
            int c = arcStream.Get();
            if (c < 0 || arcStream.Bad() || header.size() == kLongestVint)
                return -1;
            header.push_back(static_cast<unsigned char>(c));
            if ((c & 0x80) == 0)
                break;
        }
        std::uint64_t size = 0;
        std::size_t sizeLength = 0;
        if (ReadVint(header.data(), header.size(), size, sizeLength) != 0 || size == 0 ||
            size > kLargestHeader)
            return -1;
        // Checked against the file before any room is taken for it.
        if (size > arcStream.Size() - arcStream.Tell())
            return -1;
        header.resize(sizeLength + static_cast<std::size_t>(size));
        if (arcStream.Read(header.data() + sizeLength, size) != size || arcStream.Bad())
            return -1;
        if (Crc32(header.data(), header.size()) != Get32(crcBytes))
            return -1;
        std::size_t at = sizeLength;
        const std::size_t end = header.size();
        std::uint64_t type = 0, flags = 0, extraSize = 0, dataSize = 0;
        if (NextVint(header, at, end, type) != 0 || NextVint(header, at, end, flags) != 0)
            return -1;
        if ((flags & kHasExtraArea) && NextVint(header, at, end, extraSize) != 0)
            return -1;
        if ((flags & kHasDataArea) && NextVint(header, at, end, dataSize) != 0)
            return -1;
        if (extraSize > end - at)
            return -1;
        if (type == kEncryptionHeader)
            return -1; // nothing behind this header can be read without the password
        if (type == kEndHeader)
            return 0;
        packedSize = dataSize;
        // Service headers (comments, quick open data, ACLs, streams) are no members.
        if (type == kFileHeader) {
            if (ReadRar5FileHeader(at, extraSize) != 0)
                return -1;
            ListMatches(headingShown);
        }
        // Data that the file does not hold: the archive is cut short (or lies).
        if (packedSize > arcStream.Size() - arcStream.Tell() || SkipMemberData() != 0)
            return -1;
    }
}

int SearchRarObject::ReadRar5FileHeader(std::size_t at, std::uint64_t extraSize) {
    const std::size_t end = header.size() - static_cast<std::size_t>(extraSize);
    std::uint64_t fileFlags = 0, size = 0, attributes = 0, compression = 0, hostOs = 0,
                  nameLength = 0;
    if (NextVint(header, at, end, fileFlags) != 0 || NextVint(header, at, end, size) != 0 ||
        NextVint(header, at, end, attributes) != 0)
        return -1;
    std::uint32_t stamp = 0;
    bool timed = false;
    if (fileFlags & kHasTime) {
        if (end - at < 4)
            return -1;
        stamp = Get32(header.data() + at);
        timed = true;
        at += 4;
    }
    if (fileFlags & kHasCrc) {
        if (end - at < 4)
            return -1;
        at += 4;
    }
    if (NextVint(header, at, end, compression) != 0 || NextVint(header, at, end, hostOs) != 0 ||
        NextVint(header, at, end, nameLength) != 0 || nameLength > end - at)
        return -1;
    NameUpToZero(header.data() + at, static_cast<std::size_t>(nameLength), storedName);
    unpackedSize = size;
    // Writers keep the time in the extra area unless told to use the old field.
    if (!timed)
        timed = ReadRar5Time(end, header.size(), stamp) == 0;
    if (timed) {
        TimeFromUnixStamp(stamp);
    } else {
        year = month = day = hour = minute = 0; // no time: the columns of a zero time
    }
    NameMember(true, (fileFlags & kDirectory) != 0);
    return 0;
}

int SearchRarObject::ReadRar5Time(std::size_t at, std::size_t end, std::uint32_t& stamp) {
    while (at < end) {
        std::uint64_t size = 0, type = 0, flags = 0;
        if (NextVint(header, at, end, size) != 0 || size == 0 || size > end - at)
            return -1; // a damaged extra area: the time is left out, the name stays
        const std::size_t recordEnd = at + static_cast<std::size_t>(size);
        if (NextVint(header, at, recordEnd, type) != 0)
            return -1;
        if (type != kTimeRecord) {
            at = recordEnd;
            continue;
        }
        if (NextVint(header, at, recordEnd, flags) != 0 || !(flags & kHasMtime))
            return -1;
        if (flags & kUnixTimes) {
            if (recordEnd - at < 4)
                return -1;
            stamp = Get32(header.data() + at);
            return 0;
        }
        if (recordEnd - at < 8)
            return -1;
        // A file time outside the range of 32-bit Unix seconds is held at its edge.
        std::uint64_t seconds = Get64(header.data() + at) / kFileTimeTicks;
        seconds = seconds < kFileTimeTo1970 ? 0 : seconds - kFileTimeTo1970;
        stamp = seconds > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(seconds);
        return 0;
    }
    return -1;
}

} // namespace tavorn
