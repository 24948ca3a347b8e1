// The TAR scanner.
//
// A header block, 512 bytes (numbers in octal digits, ended by a blank or a zero byte;
// a size or a time whose first byte has its top bit set is base-256, big-endian):
//     0 100  name, ended by a zero byte unless all 100 bytes are used
//   100   8  mode           108   8  user id        116   8  group id
//   124  12  size of the data that follows, in blocks of 512 bytes
//   136  12  modification time, seconds since 1970 UTC
//   148   8  checksum: the sum of the block's bytes with this field as blanks
//   156   1  type: '0' or 0 file, '1' hard link, '2' symbolic link, '3' and '4' devices,
//            '5' directory, '6' FIFO, '7' contiguous file; GNU: 'L' the long name of the
//            next member, 'K' its long link target, 'S' sparse file, 'M' continued from
//            the previous volume, 'V' volume label, 'D' directory with a listing; pax:
//            'x' records for the next member, 'g' records for all of them
//   157 100  link target
//   257   8  magic and version: "ustar" 0 "00" (POSIX) or "ustar  " 0 (GNU)
//   265  32  user name      297  32  group name
//   329   8  device major   337   8  device minor
//   345 155  POSIX: the prefix of the name, joined to it by '/'
//            GNU: 345 access time (12), 357 change time (12), 369 offset (12),
//            386 four sparse entries (24 each), 482 more sparse blocks follow (1),
//            483 size of the sparse file (12)
// A GNU sparse block: 21 sparse entries (24 each), then at 504 more sparse blocks follow.
// The data of 'L', 'K', 'x' and 'g' blocks follows them, padded to a block: a long name
// ended by a zero byte, or pax records "LENGTH KEY=VALUE\n", LENGTH in decimal counting
// the whole record; path, size, mtime, GNU.sparse.name and GNU.sparse.realsize (or
// GNU.sparse.size) are read, those of an 'x' block for the next member, those of a 'g'
// block for every member after it (an 'x' record or an 'L' name first).  No data
// follows a '1' to '6' header, whatever its size says.  The archive ends at a zero block
// (two are written).
#include "archive/SearchTarObject.h"

#include "output/FixedTexts.h"

#include <cstring>

namespace tavorn {

namespace {

constexpr std::size_t kBlock = 512;
// The offsets of the table above, and the widths of the fields read.
constexpr std::size_t kNameAt = 0, kNameSize = 100, kSizeAt = 124, kTimeAt = 136, kChecksumAt = 148,
                      kChecksumSize = 8, kTypeAt = 156, kMagicAt = 257, kPrefixAt = 345,
                      kPrefixSize = 155, kSparseMoreAt = 482, kRealSizeAt = 483,
                      kExtensionMoreAt = 504, kNumberSize = 12;
// The longest component a long name may have, and the length past which a long name is
// cut to its last component: the bound of every stored name the scanners read.
constexpr std::size_t kNameBound = 65536;

// Reads an octal field: leading blanks, digits, then a blank, a zero byte or the end of
// the field.  An empty field is 0.  -1 for any other byte.
int ParseOctal(const unsigned char* field, std::size_t width, std::uint64_t& value) {
    value = 0;
    std::size_t i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (value > (UINT64_MAX >> 3))
            return -1;
        value = value << 3 | static_cast<std::uint64_t>(field[i] - '0');
    }
    for (; i < width; ++i)
        if (field[i] != ' ' && field[i] != 0)
            return -1;
    return 0;
}

// Reads a size or time field, octal or base-256; `negative` is set for a base-256 value
// below zero (first byte FFh), which only a time may be.  -1 when it does not fit 64 bits.
int ParseNumber(const unsigned char* field, std::size_t width, std::uint64_t& value,
                bool& negative) {
    negative = false;
    if ((field[0] & 0x80) == 0)
        return ParseOctal(field, width, value);
    negative = field[0] == 0xFF;
    value = field[0] & 0x7F;
    if (negative)
        value = 0; // the time is clamped to 1970, whatever the rest says
    for (std::size_t i = 1; i < width; ++i) {
        if (negative)
            continue;
        if (value > (UINT64_MAX >> 8))
            return -1;
        value = value << 8 | field[i];
    }
    return 0;
}

// True when the checksum field matches the block, summed as unsigned or as signed bytes
// (old writers used the second).
bool ChecksumMatches(const unsigned char* block) {
    std::uint64_t stored;
    if (ParseOctal(block + kChecksumAt, kChecksumSize, stored) != 0)
        return false;
    std::uint64_t sum = 0;
    std::int64_t signedSum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        unsigned char c = i >= kChecksumAt && i < kChecksumAt + kChecksumSize ? ' ' : block[i];
        sum += c;
        signedSum += static_cast<signed char>(c);
    }
    return stored == sum || static_cast<std::int64_t>(stored) == signedSum;
}

bool IsZeroBlock(const unsigned char* block) {
    for (std::size_t i = 0; i < kBlock; ++i)
        if (block[i] != 0)
            return false;
    return true;
}

// Reads a decimal number of at most 20 digits from `text`; -1 when it is empty, holds
// anything else or does not fit 64 bits.
int ParseDecimal(const char* text, std::size_t length, std::uint64_t& value) {
    value = 0;
    if (length == 0 || length > 20)
        return -1;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return -1;
        value = value * 10 + digit;
    }
    return 0;
}

} // namespace

bool IsTarHeader(const unsigned char* block) {
    return ChecksumMatches(block);
}

SearchTarObject::SearchTarObject(char** patternList, const std::string& path,
                                 const ArcSource* inside)
    : SearchArcObject(patternList, path, inside) {}

SearchTarObject::~SearchTarObject() = default;

void SearchTarObject::Run() {
    if (!arcStream.IsOpen())
        return; // the archive vanished before it could be opened
    ScanHeaders(texts::kTarRun);
}

int SearchTarObject::SkipBlocks(std::uint64_t size) {
    if (size > UINT64_MAX - (kBlock - 1))
        return -1;
    std::uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
    std::uint64_t here = arcStream.Tell();
    if (padded > arcStream.Size() - here)
        return -1;
    return arcStream.Seek(here + padded);
}

int SearchTarObject::AppendPathPiece(std::string& name, const unsigned char* bytes,
                                     std::size_t count) {
    name.append(reinterpret_cast<const char*>(bytes), count);
    if (name.size() <= kNameBound)
        return 0;
    // Only the last component is listed, and the separator before it gives the mark.
    std::size_t slash = name.find_last_of("/\\");
    if (slash == std::string::npos || name.size() - slash > kNameBound)
        return -1;
    name.erase(0, slash);
    return 0;
}

void SearchTarObject::PaxValues::Clear() {
    path.clear();
    hasPath = pathUtf8 = hasSize = hasRealSize = hasTime = timeKnown = false;
}

int SearchTarObject::ReadLongName(std::uint64_t size) {
    local.path.clear();
    local.hasPath = true;
    local.pathUtf8 = false;
    const std::uint64_t start = arcStream.Tell();
    unsigned char piece[4096];
    std::uint64_t left = size;
    while (left > 0) {
        std::size_t n = left < sizeof piece ? static_cast<std::size_t>(left) : sizeof piece;
        if (arcStream.Read(piece, n) != n || arcStream.Bad())
            return -1;
        left -= n;
        const void* zero = std::memchr(piece, 0, n);
        std::size_t length =
            zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - piece) : n;
        if (AppendPathPiece(local.path, piece, length) != 0)
            return -1;
        if (zero)
            break; // the name ends at its zero byte; the rest is padding
    }
    if (arcStream.Seek(start) != 0)
        return -1;
    return SkipBlocks(size);
}

int SearchTarObject::ReadPaxRecords(std::uint64_t size, PaxValues& into) {
    const std::uint64_t start = arcStream.Tell();
    if (size > arcStream.Size() - start)
        return -1;
    std::uint64_t left = size;
    while (left > 0) {
        // LENGTH, a blank, KEY, '=', VALUE, a line feed; LENGTH counts all of it.  A
        // record that breaks that form ends the records, as GNU tar ends them.
        char digits[21];
        std::size_t used = 0;
        int c = arcStream.Get();
        if (c == 0)
            break; // zero bytes after the last record: padding
        while (c >= '0' && c <= '9' && used < 20) {
            digits[used++] = static_cast<char>(c);
            c = arcStream.Get();
        }
        std::uint64_t length;
        if (c != ' ' || ParseDecimal(digits, used, length) != 0 || length > left ||
            length < used + 4)
            break;
        std::uint64_t consumed = used + 1;
        char key[32];
        std::size_t keyLength = 0;
        bool formed = true;
        for (;;) {
            c = arcStream.Get();
            if (c < 0 || ++consumed >= length) {
                formed = false;
                break;
            }
            if (c == '=')
                break;
            if (keyLength < sizeof key)
                key[keyLength] = static_cast<char>(c);
            ++keyLength;
        }
        if (arcStream.Bad())
            return -1;
        if (!formed)
            break;
        const int value = ReadPaxValue(key, keyLength, length - consumed - 1, into);
        if (value < 0)
            return -1;
        if (value > 0)
            break;
        left -= length;
    }
    if (arcStream.Bad() || arcStream.Seek(start) != 0)
        return -1;
    return SkipBlocks(size);
}

int SearchTarObject::EndOfRecord() {
    const int c = arcStream.Get();
    return arcStream.Bad() ? -1 : c == '\n' ? 0 : 1;
}

int SearchTarObject::ReadPaxValue(const char* key, std::size_t keyLength, std::uint64_t valueLength,
                                  PaxValues& into) {
    auto keyIs = [&](const char* name) {
        return keyLength == std::strlen(name) && std::memcmp(key, name, keyLength) == 0;
    };
    if (keyIs("path") || keyIs("GNU.sparse.name"))
        return ReadPaxPath(valueLength, into);
    if (keyIs("mtime"))
        return ReadPaxNumber(PaxNumber::kTime, valueLength, into);
    if (keyIs("size"))
        return ReadPaxNumber(PaxNumber::kSize, valueLength, into);
    if (keyIs("GNU.sparse.realsize") || keyIs("GNU.sparse.size"))
        return ReadPaxNumber(PaxNumber::kRealSize, valueLength, into);
    if (arcStream.Seek(arcStream.Tell() + valueLength) != 0)
        return -1;
    return EndOfRecord();
}

int SearchTarObject::ReadPaxPath(std::uint64_t valueLength, PaxValues& into) {
    pathPiece.clear();
    unsigned char piece[4096];
    std::uint64_t rest = valueLength;
    while (rest > 0) {
        std::size_t n = rest < sizeof piece ? static_cast<std::size_t>(rest) : sizeof piece;
        if (arcStream.Read(piece, n) != n || arcStream.Bad() ||
            AppendPathPiece(pathPiece, piece, n) != 0)
            return -1;
        rest -= n;
    }
    const int end = EndOfRecord();
    if (end != 0)
        return end;
    // A stored name ends at its first zero byte.
    std::size_t zero = pathPiece.find('\0');
    if (zero != std::string::npos)
        pathPiece.resize(zero);
    into.path.swap(pathPiece);
    into.hasPath = true;
    into.pathUtf8 = true;
    return 0;
}

int SearchTarObject::ReadPaxNumber(PaxNumber kind, std::uint64_t valueLength, PaxValues& into) {
    // The first bytes of the value are enough for any number a file can hold (and for
    // the seconds of a time with a long fraction); the rest is passed over.
    char value[64];
    const std::size_t n =
        valueLength < sizeof value ? static_cast<std::size_t>(valueLength) : sizeof value;
    if (arcStream.Read(value, n) != n || arcStream.Bad() ||
        arcStream.Seek(arcStream.Tell() + (valueLength - n)) != 0)
        return -1;
    const int end = EndOfRecord();
    if (end != 0)
        return end;
    const bool whole = n == valueLength;
    std::uint64_t number;
    if (kind == PaxNumber::kTime) {
        // Seconds, perhaps below zero, perhaps with a fraction; one that cannot be read
        // leaves the member's time unknown.
        std::size_t sign = n > 0 && value[0] == '-' ? 1 : 0;
        std::size_t point = sign;
        while (point < n && value[point] != '.')
            ++point;
        into.hasTime = true;
        into.timeKnown =
            (whole || point < n) && ParseDecimal(value + sign, point - sign, number) == 0;
        into.time = !into.timeKnown      ? 0
                    : sign               ? -1
                    : number > INT64_MAX ? INT64_MAX
                                         : static_cast<std::int64_t>(number);
        return 0;
    }
    // GNU tar takes sizes up to the largest a file can have; others are passed over.
    if (!whole || ParseDecimal(value, n, number) != 0 || number > INT64_MAX)
        return 0;
    if (kind == PaxNumber::kSize) {
        into.size = number;
        into.hasSize = true;
    } else {
        into.realSize = number;
        into.hasRealSize = true;
    }
    return 0;
}

int SearchTarObject::SkipSparseBlocks() {
    bool more = tarBlock[kSparseMoreAt] != 0;
    while (more) {
        unsigned char extension[kBlock];
        if (arcStream.Read(extension, kBlock) != kBlock || arcStream.Bad())
            return -1;
        more = extension[kExtensionMoreAt] != 0;
    }
    return 0;
}

int SearchTarObject::ReadMemberHeader(std::uint64_t size) {
    const unsigned char type = tarBlock[kTypeAt];
    // The member's own records come first, then the global ones.
    const PaxValues& named = local.hasPath ? local : global;
    if (local.hasSize || global.hasSize)
        size = local.hasSize ? local.size : global.size;
    const bool ustar = std::memcmp(tarBlock + kMagicAt, "ustar\0", 6) == 0;
    if (named.hasPath) {
        storedName.assign(named.path);
    } else {
        storedName.clear();
        if (ustar && tarBlock[kPrefixAt] != 0) {
            NameUpToZero(tarBlock + kPrefixAt, kPrefixSize, storedName);
            storedName += '/';
        }
        NameUpToZero(tarBlock + kNameAt, kNameSize, splitName);
        storedName += splitName;
    }
    if ((type == '5' || type == 'D') && (storedName.empty() || storedName.back() != '/'))
        storedName += '/'; // listed as the directory entry of a ZIP archive is
    NameFromStoredPath(named.hasPath && named.pathUtf8);
    nameEncoding = NameEncoding::kUtf8; // a Unix name: its bytes are shown as stored
    // No data follows a directory, a link, a device or a FIFO, whatever the size says.
    const bool noData = std::strchr("123456", type) != nullptr && type != 0;
    if (noData)
        size = 0;
    unpackedSize = size;
    bool negative;
    if (type == 'S') {
        std::uint64_t real;
        if (ParseNumber(tarBlock + kRealSizeAt, kNumberSize, real, negative) != 0 || negative)
            return -1;
        unpackedSize = real;
        // Further sparse blocks stand between the header and the data.
        if (SkipSparseBlocks() != 0)
            return -1;
    }
    if (local.hasRealSize || global.hasRealSize)
        unpackedSize = local.hasRealSize ? local.realSize : global.realSize;
    dataLength = size;
    // A sparse member's data is its pieces alone: no archive can be read from it.
    memberPacking = type == 'S' || local.hasRealSize || global.hasRealSize ? Packing::kUnreadable
                                                                           : Packing::kStored;
    packedSize = size;
    if (packedSize > UINT64_MAX - (kBlock - 1))
        return -1;
    packedSize = (packedSize + kBlock - 1) / kBlock * kBlock;
    const PaxValues& timed = local.hasTime ? local : global;
    std::uint64_t stamp = 0;
    bool known = true;
    if (timed.hasTime) {
        known = timed.timeKnown;
        stamp = timed.time < 0 ? 0 : static_cast<std::uint64_t>(timed.time);
    } else {
        // A time field that cannot be read leaves the member listed, its time unknown.
        known = ParseNumber(tarBlock + kTimeAt, kNumberSize, stamp, negative) == 0;
    }
    if (known) {
        TimeFromUnixStamp(stamp > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(stamp));
    } else {
        year = month = day = hour = minute = 0; // shown as ???
    }
    return 0;
}

HeaderResult SearchTarObject::ReadNextHeader() {
    local.Clear();
    bool pending = false; // a long name or pax block waits for its member
    for (;;) {
        std::size_t got = arcStream.Read(tarBlock, kBlock);
        if (arcStream.Bad())
            return HeaderResult::kDamaged;
        if (got == 0)
            return pending ? HeaderResult::kDamaged : HeaderResult::kEnd;
        if (got < kBlock)
            return HeaderResult::kDamaged;
        if (IsZeroBlock(tarBlock))
            return pending ? HeaderResult::kDamaged : HeaderResult::kEnd;
        if (!ChecksumMatches(tarBlock))
            return HeaderResult::kDamaged;
        const unsigned char type = tarBlock[kTypeAt];
        std::uint64_t size;
        bool negative;
        // A size a pax record gives makes the field's own unneeded.
        const bool sized = (local.hasSize || global.hasSize) && type != 'x' && type != 'X' &&
                           type != 'g' && type != 'L' && type != 'K';
        if (ParseNumber(tarBlock + kSizeAt, kNumberSize, size, negative) != 0 || negative) {
            if (!sized)
                return HeaderResult::kDamaged;
            size = 0;
        }
        int result;
        switch (type) {
        case 'L':
            result = ReadLongName(size);
            break;
        case 'x':
        case 'X':
            result = ReadPaxRecords(size, local);
            break;
        case 'g':
            result = ReadPaxRecords(size, global);
            break;
        case 'K':
            result = SkipBlocks(size);
            break;
        default:
            if (ReadMemberHeader(size) != 0)
                return HeaderResult::kDamaged;
            return type == 'V' ? HeaderResult::kPassedOver : HeaderResult::kMember;
        }
        if (result < 0)
            return HeaderResult::kDamaged;
        pending = true;
    }
}

} // namespace tavorn
