// RAR 1.5-4 and RAR 5 archives built byte by byte for the scanner tests: headers with
// their checksums, sizes and names laid out as the format has them, well formed unless
// a field is set to damage them.
#pragma once

#include "archive/Crc32.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavorn::test {

// Little-endian numbers.
inline std::string Le16(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
inline std::string Le32(std::uint64_t v) {
    return Le16(v & 0xFFFF) + Le16((v >> 16) & 0xFFFF);
}
inline std::string Le64(std::uint64_t v) {
    return Le32(v & 0xFFFFFFFFu) + Le32(v >> 32);
}

// A RAR 5 variable-length integer, in its shortest form.
inline std::string Vint(std::uint64_t v) {
    std::string out;
    do {
        unsigned char byte = v & 0x7F;
        v >>= 7;
        out += static_cast<char>(v ? byte | 0x80 : byte);
    } while (v);
    return out;
}

inline std::uint32_t CrcOf(const std::string& bytes) {
    return Crc32(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

inline const std::string kRar4Signature("Rar!\x1A\x07\x00", 7);
inline const std::string kRar5Signature("Rar!\x1A\x07\x01\x00", 8);

// A RAR 1.5-4 block of `type` and `flags` whose bytes from offset 7 on are `rest`,
// with its size and CRC.
inline std::string Rar4Block(unsigned char type, std::uint16_t flags, const std::string& rest) {
    std::string tail = std::string(1, static_cast<char>(type)) + Le16(flags) +
                       Le16(static_cast<std::uint32_t>(7 + rest.size())) + rest;
    return Le16(CrcOf(tail) & 0xFFFF) + tail;
}

// One RAR 1.5-4 file (or service) header and its data.
struct Rar4File {
    explicit Rar4File(std::string stored) : name(std::move(stored)) {}
    std::string name;          // the name field as stored
    std::string data = "data"; // the packed data behind the header
    std::uint16_t flags = 0x8000;
    std::uint64_t size = 4;         // the size before packing
    std::int64_t packed = -1;       // the packed size; -1: the data's size
    std::uint16_t dosDate = 0x1ACA; // 1993-06-10
    std::uint16_t dosTime = 0xA8A0; // 21:05
    unsigned char type = 0x74;
    // A comment block inside the header after the name (RAR 1.5-2.x, flag 0008h set
    // when not empty): the header's CRC then covers the bytes up to the name's end.
    std::string comment;
};

inline std::string Rar4FileBlock(const Rar4File& f) {
    std::uint64_t packed = f.packed < 0 ? f.data.size() : static_cast<std::uint64_t>(f.packed);
    std::string rest = Le32(packed & 0xFFFFFFFFu) + Le32(f.size & 0xFFFFFFFFu) + "\x03" + Le32(0) +
                       Le16(f.dosTime) + Le16(f.dosDate) + "\x1D\x30" +
                       Le16(static_cast<std::uint32_t>(f.name.size())) + Le32(0x20);
    if (f.flags & 0x0100)
        rest += Le32(packed >> 32) + Le32(f.size >> 32);
    rest += f.name;
    if (f.comment.empty())
        return Rar4Block(f.type, f.flags, rest) + f.data;
    std::string block = Rar4Block(f.type, f.flags | 0x0008, rest + f.comment);
    const std::string covered = block.substr(2, 5 + rest.size());
    return Le16(CrcOf(covered) & 0xFFFF) + block.substr(2) + f.data;
}

// The old comment block (75h) that RAR 1.5-2.x keeps inside the archive header or a
// file header: its fields, then the comment's bytes, with its own CRC.
inline std::string Rar4CommentBlock(const std::string& text) {
    return Rar4Block(0x75, 0,
                     Le16(static_cast<std::uint32_t>(text.size())) + "\x0F\x30" +
                         Le16(CrcOf(text) & 0xFFFF) + text);
}

// The archive header of RAR 1.5-4 with `flags`.
inline std::string Rar4Main(std::uint16_t flags = 0) {
    return Rar4Block(0x73, flags, std::string(6, '\0'));
}

// The archive header of RAR 1.5-2.x with the archive comment `comment` (a comment block)
// inside it, flag 0002h: its CRC covers the fixed fields alone.
inline std::string Rar4MainWithComment(const std::string& comment, std::uint16_t flags = 0) {
    std::string block = Rar4Block(0x73, flags | 0x0002, std::string(6, '\0') + comment);
    return Le16(CrcOf(block.substr(2, 11)) & 0xFFFF) + block.substr(2);
}

// The end-of-archive block of RAR 1.5-4.
inline std::string Rar4End() {
    return Rar4Block(0x7B, 0x4000, "");
}

// A whole RAR 1.5-4 archive: signature, archive header, `blocks`, end of archive.
inline std::string Rar4Archive(const std::vector<std::string>& blocks) {
    std::string out = kRar4Signature + Rar4Main();
    for (const std::string& b : blocks)
        out += b;
    return out + Rar4End();
}

// A RAR 5 header of `type` and `flags` (the extra and data flags are set from what is
// given), with `fields` after the sizes, then `extra`, then `data` behind the header.
inline std::string Rar5Header(std::uint64_t type, std::uint64_t flags, const std::string& fields,
                              const std::string& extra = "", const std::string& data = "") {
    if (!extra.empty())
        flags |= 0x0001;
    if (!data.empty())
        flags |= 0x0002;
    std::string body = Vint(type) + Vint(flags);
    if (flags & 0x0001)
        body += Vint(extra.size());
    if (flags & 0x0002)
        body += Vint(data.size());
    body += fields + extra;
    std::string sized = Vint(body.size()) + body;
    return Le32(CrcOf(sized)) + sized + data;
}

// One RAR 5 file (or service) header and its data.
struct Rar5File {
    explicit Rar5File(std::string stored) : name(std::move(stored)) {}
    std::string name;
    std::string data = "data";
    std::uint64_t fileFlags = 0x0002; // a time field
    std::uint64_t size = 4;
    std::uint32_t mtime = 740000000; // 1993-06-13 19:33:20 UTC
    std::string extra;
    std::uint64_t type = 2;
};

inline std::string Rar5FileHeader(const Rar5File& f) {
    std::string fields = Vint(f.fileFlags) + Vint(f.size) + Vint(0x20);
    if (f.fileFlags & 0x0002)
        fields += Le32(f.mtime);
    if (f.fileFlags & 0x0004)
        fields += Le32(0);
    fields += Vint(0) + Vint(1) + Vint(f.name.size()) + f.name;
    return Rar5Header(f.type, 0, fields, f.extra, f.data);
}

// A file time record of the extra area: mtime as a Windows file time, or as Unix seconds.
inline std::string Rar5FileTimeRecord(std::uint64_t fileTime) {
    std::string body = Vint(3) + Vint(0x0002) + Le64(fileTime);
    return Vint(body.size()) + body;
}
inline std::string Rar5UnixTimeRecord(std::uint32_t seconds) {
    std::string body = Vint(3) + Vint(0x0003) + Le32(seconds);
    return Vint(body.size()) + body;
}

// The archive header and the end of archive of RAR 5.
inline std::string Rar5Main() {
    return Rar5Header(1, 0, Vint(0));
}
inline std::string Rar5End() {
    return Rar5Header(5, 0, Vint(0));
}

// A whole RAR 5 archive: signature, archive header, `headers`, end of archive.
inline std::string Rar5Archive(const std::vector<std::string>& headers) {
    std::string out = kRar5Signature + Rar5Main();
    for (const std::string& h : headers)
        out += h;
    return out + Rar5End();
}

} // namespace tavorn::test
