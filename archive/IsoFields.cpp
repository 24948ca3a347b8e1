// ISO 9660 directory records and their names.
//
// Directory record (ECMA-119 9.1; "both" numbers little-endian, then the same big-endian):
//   0  1  length of the record (34 and up; 0: the rest of the sector is unused)
//   1  1  length of the extended attribute record, in logical blocks, before the data
//   2  8  first logical block of the data (both)
//  10  8  data length (both)
//  18  7  recording date and time: years since 1900, month, day, hour, minute, second,
//         offset from GMT in 15-minute steps (signed)
//  25  1  flags: 01h hidden, 02h directory, 04h associated file, 08h record format,
//         10h protection, 80h the file goes on in the next record (multi-extent)
//  26  1  file unit size, 27 1 interleave gap size, 28 4 volume sequence number (both)
//  32  1  length of the file identifier
//  33     file identifier: 00h the directory itself, 01h its parent, else "NAME.EXT;1"
//         (Joliet: UCS-2 big-endian); a pad byte when its length is even
//         then the system use area up to the record's end (SUSP entries: Rock Ridge)
//
// SUSP entry: 0 2 signature, 2 1 length (4 and up), 3 1 version, 4 data.
//   SP (root's own record only, first): 4 2 BEh EFh, 6 1 bytes to skip in each area
//   CE: 4 8 block, 12 8 offset, 20 8 length of the continuation area (both)
//   NM: 4 1 flags (01h continues in the next NM, 02h ".", 04h ".."), 5 the name part
//   ST: the end of the entries
#include "archive/IsoFields.h"

#include "archive/ByteOrder.h"
#include "output/Utf8.h"

#include <cstring>

namespace tavorn {

namespace {

constexpr std::size_t kRecordFixedPart = 33;
constexpr unsigned char kNmContinues = 0x01;
constexpr unsigned char kNmDotOrParent = 0x06;

// Cuts a version (";" and digits) from the end of `name`, then one trailing dot.
void CutVersionAndDot(std::string& name) {
    std::size_t semicolon = name.rfind(';');
    if (semicolon != std::string::npos &&
        name.find_first_not_of("0123456789", semicolon + 1) == std::string::npos)
        name.resize(semicolon);
    if (!name.empty() && name.back() == '.')
        name.pop_back();
}

} // namespace

int ParseIsoRecord(const unsigned char* bytes, std::size_t count, IsoRecord& record) {
    if (count < kRecordFixedPart + 1)
        return -1;
    record.length = count;
    record.attributeBlocks = bytes[1];
    record.extent = Get32(bytes + 2);
    record.size = Get32(bytes + 10);
    record.when = bytes + 18;
    record.flags = bytes[25];
    record.idLength = bytes[32];
    if (record.idLength == 0 || kRecordFixedPart + record.idLength > count)
        return -1;
    record.id = bytes + kRecordFixedPart;
    std::size_t used = kRecordFixedPart + record.idLength + (record.idLength % 2 == 0 ? 1 : 0);
    if (used > count)
        used = count;
    record.systemUse = bytes + used;
    record.systemUseLength = count - used;
    return 0;
}

bool IsDotRecord(const IsoRecord& record) {
    return record.idLength == 1 && (record.id[0] == 0 || record.id[0] == 1);
}

void IsoPrimaryName(const unsigned char* id, std::size_t count, std::string& name) {
    const void* zero = std::memchr(id, 0, count);
    if (zero)
        count = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - id);
    name.assign(reinterpret_cast<const char*>(id), count);
    CutVersionAndDot(name);
}

void IsoJolietName(const unsigned char* id, std::size_t count, std::string& name) {
    name.clear();
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        std::uint32_t unit = (static_cast<std::uint32_t>(id[i]) << 8) | id[i + 1];
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < count) {
            std::uint32_t low = (static_cast<std::uint32_t>(id[i + 2]) << 8) | id[i + 3];
            if (low < 0xDC00 || low > 0xDFFF)
                break;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            break;
        }
        AppendUtf8(name, unit);
    }
    CutVersionAndDot(name);
}

void ReadSystemUse(const unsigned char* area, std::size_t count, bool first,
                   RockRidgeState& state) {
    std::size_t at = first ? 0 : state.skip;
    while (at + 4 <= count) {
        const unsigned char* entry = area + at;
        const std::size_t length = entry[2];
        if (length < 4 || length > count - at)
            return; // a damaged entry: nothing after it can be trusted
        if (entry[0] == 'S' && entry[1] == 'T')
            return;
        if (first && at == 0 && entry[0] == 'S' && entry[1] == 'P' && length >= 7 &&
            entry[4] == 0xBE && entry[5] == 0xEF)
            state.skip = entry[6];
        if (entry[0] == 'C' && entry[1] == 'E' && length >= 28) {
            state.continued = true;
            state.ceBlock = Get32(entry + 4);
            state.ceOffset = Get32(entry + 12);
            state.ceLength = Get32(entry + 20);
        }
        if (entry[0] == 'N' && entry[1] == 'M' && length >= 5 && (entry[4] & kNmDotOrParent) == 0) {
            // A part after one that did not say it continues starts the name again.
            if (!state.nameGoesOn)
                state.name.clear();
            state.name.append(reinterpret_cast<const char*>(entry + 5), length - 5);
            state.named = true;
            state.nameGoesOn = (entry[4] & kNmContinues) != 0;
        }
        at += length;
    }
}

bool IsJolietDescriptor(const unsigned char* descriptor) {
    const unsigned char* escape = descriptor + 88;
    return escape[0] == '%' && escape[1] == '/' &&
           (escape[2] == '@' || escape[2] == 'C' || escape[2] == 'E');
}

} // namespace tavorn
