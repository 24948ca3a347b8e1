// LHA archives built byte by byte for the scanner tests (member lines are read back
// by MemberLines.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavorn::test {

// One extended header of a level-1 or level-2 header: its type and data.  `size`,
// when not 0, replaces the size field that would count it (to build damaged chains).
struct LhaExtension {
    unsigned char type = 0;
    std::string data;
    std::uint16_t size = 0;
};

// One member as the builder lays it out.
struct LhaMember {
    int level = 0;
    std::string method = "-lh0-";
    std::string name;               // the name field (levels 0 and 1)
    std::string data;               // the member's data
    std::uint32_t unpacked = 0;     // size before packing; 0: the data's size
    std::int64_t packed = -1;       // the packed-size field; -1: computed
    std::uint16_t dosDate = 0x1ACA; // 1993-06-10 (levels 0 and 1)
    std::uint16_t dosTime = 0xA8A0; // 21:05
    std::uint32_t stamp = 0;        // seconds since 1970 (level 2)
    std::vector<LhaExtension> extensions;
    std::string area; // level 0: extension area after the CRC
    int padding = 0;  // level 2: bytes between the chain and the data
};

// A member of `level` named `name` (in the name field, or in a file-name extended
// header at level 2) with `data` as its packed data.
LhaMember Member(int level, const std::string& name, const std::string& data = "data");
// A pattern that every name of up to 300 characters matches, the empty one too.
inline const std::string kEveryName(300, '?');

// The header and the data of `member`.
std::string LhaBytes(const LhaMember& member);
// A whole archive: every member, then the 0 end mark.
std::string LhaArchive(const std::vector<LhaMember>& members);
// The header of `member` alone, without its data.
std::string LhaHeaderBytes(const LhaMember& member);
// DOS date and time words.
std::uint16_t DosDate(int year, int month, int day);
std::uint16_t DosTime(int hour, int minute, int second = 0);

} // namespace tavorn::test
