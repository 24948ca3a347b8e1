// ZIP archives built byte by byte for the scanner tests (member lines are read back
// by MemberLines.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavorn::test::zip {

// Little-endian numbers of 2, 4 and 8 bytes.
std::string Le16(std::uint16_t value);
std::string Le32(std::uint32_t value);
std::string Le64(std::uint64_t value);

// One member as the builder lays it out: a local header, its name, its extra field, its
// data and, with flag bit 3, a data descriptor.
struct ZipMember {
    std::string name;
    std::string extra;               // the local extra field, as it stands
    std::string data;                // the member's data as stored
    std::uint16_t flags = 0;         // bit 3: sizes in a data descriptor
    std::uint16_t method = 0;        // the compression method: 0 stored, 8 deflated
    std::uint16_t dosDate = 0x1ACA;  // 1993-06-10
    std::uint16_t dosTime = 0xA8A0;  // 21:05
    std::int64_t packedField = -1;   // the header's compressed size; -1: data size (0 with bit 3)
    std::int64_t unpackedField = -1; // the header's uncompressed size; -1: as packedField
    std::uint64_t unpacked = 0;      // the true size before packing; 0: the data's size
    std::string descriptor;          // the bytes after the data; empty: none
    std::uint16_t nameLength = 0;    // when not 0, the name length the header claims
    std::uint16_t extraLength = 0;   // when not 0, the extra length the header claims
};

// The local header, name, extra field, data and descriptor of `member`.
std::string LocalBytes(const ZipMember& member);
// A data descriptor with the true sizes of `member`: with or without its signature, with
// 4- or 8-byte sizes.
std::string Descriptor(const ZipMember& member, bool signature, bool wide);
// A zip64 extra field (id 0001) with an uncompressed and a compressed size.
std::string Zip64Extra(std::uint64_t unpacked, std::uint64_t packed);
// Every member, then a central directory with their true sizes and an end record.  The
// directory lists the members in the order of `order` (indices into `members`) when it
// is not empty.
std::string ZipArchive(const std::vector<ZipMember>& members, const std::string& comment = "",
                       const std::vector<std::size_t>& order = {});
// Every member and nothing after them.
std::string LocalHeadersOnly(const std::vector<ZipMember>& members);
// An end record for `entries` members whose directory of `size` bytes lies at `offset`.
std::string EndRecord(std::uint16_t entries, std::uint32_t size, std::uint32_t offset,
                      const std::string& comment = "");

} // namespace tavorn::test::zip
