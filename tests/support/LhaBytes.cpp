// LHA archives built byte by byte.
#include "support/LhaBytes.h"

namespace tavorn::test {

namespace {

// Appends the low 16 bits of `v`, low byte first whatever the host's byte order; higher bits are
// dropped.
void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The chain of extended headers: each one's type and data, then the size of the next
// (0 after the last).  The size of the first goes in front of the chain.
std::string Chain(const std::vector<LhaExtension>& extensions, std::uint32_t& total) {
    std::string chain;
    total = 0;
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        chain += static_cast<char>(extensions[i].type);
        chain += extensions[i].data;
        if (i + 1 < extensions.size()) {
            const LhaExtension& next = extensions[i + 1];
            Put16(chain, next.size ? next.size : next.data.size() + 3);
        } else {
            Put16(chain, 0);
        }
        // Counts the type byte, the data and the two-byte next size as really written, even where
        // `size` overrides the declared value, so a damaged chain still gets a true total.
        total += extensions[i].data.size() + 3;
    }
    return chain;
}

// The 0 for an empty list is the same mark that ends a chain, so a header without extensions reads
// as a chain that ends at once.
std::uint16_t FirstSize(const std::vector<LhaExtension>& extensions) {
    if (extensions.empty())
        return 0;
    return extensions[0].size ? extensions[0].size : extensions[0].data.size() + 3;
}

} // namespace

std::uint16_t DosDate(int year, int month, int day) {
    // 1993-06-10 gives 13 << 9 | 6 << 5 | 10 = 0x1ACA.
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::uint16_t DosTime(int hour, int minute, int second) {
    // Seconds are kept in steps of two, so an odd one is rounded down; 21:05:00 gives 0xA8A0.
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

std::string LhaHeaderBytes(const LhaMember& m) {
    std::uint32_t chainTotal = 0;
    std::string chain = Chain(m.extensions, chainTotal);
    std::uint32_t packed = m.data.size();
    // At level 1 the packed size covers the extended headers as well as the data; at level 2 the
    // header's own size covers them.
    if (m.level == 1)
        packed += chainTotal;
    if (m.packed >= 0)
        packed = static_cast<std::uint32_t>(m.packed);
    // Holds the place of the first two bytes, which depend on the finished header and are set
    // last.
    std::string h(2, '\0');
    h += m.method;
    Put32(h, packed);
    Put32(h, m.unpacked ? m.unpacked : m.data.size());
    if (m.level == 2) {
        Put32(h, m.stamp);
    } else {
        Put16(h, m.dosTime);
        Put16(h, m.dosDate);
    }
    h += static_cast<char>(m.level == 0 ? 0x20 : m.level == 1 ? 0x20 : 0);
    h += static_cast<char>(m.level);
    if (m.level == 0 || m.level == 1) {
        h += static_cast<char>(m.name.size());
        h += m.name;
        Put16(h, 0x1234); // CRC-16 of the data, never checked
        if (m.level == 0) {
            h += m.area;
        } else {
            h += 'M';
            Put16(h, FirstSize(m.extensions));
            h += chain;
        }
        // A level-1 base header stops before the chain: 27 is its fixed part with a five-character
        // method, so the name README.TXT gives 37 and a size byte of 35. Neither the size nor the
        // sum counts the first two bytes.
        std::size_t base = m.level == 0 ? h.size() : 27 + m.name.size();
        h[0] = static_cast<char>(base - 2);
        unsigned sum = 0;
        for (std::size_t i = 2; i < base && i < h.size(); ++i)
            sum += static_cast<unsigned char>(h[i]);
        h[1] = static_cast<char>(sum & 0xFF);
    } else {
        Put16(h, 0x1234);
        h += 'U';
        Put16(h, FirstSize(m.extensions));
        h += chain;
        h.append(static_cast<std::size_t>(m.padding), '\0');
        // Level 2 has a 16-bit size here instead of size and checksum bytes, and it counts the
        // whole header: these two bytes, the chain and the padding.
        h[0] = static_cast<char>(h.size() & 0xFF);
        h[1] = static_cast<char>((h.size() >> 8) & 0xFF);
    }
    return h;
}

LhaMember Member(int level, const std::string& name, const std::string& data) {
    LhaMember m;
    m.level = level;
    m.data = data;
    // A level-2 header has no name field, so the name travels as an extension of type 1.
    if (level == 2)
        m.extensions.push_back({0x01, name});
    else
        m.name = name;
    return m;
}

std::string LhaBytes(const LhaMember& member) {
    return LhaHeaderBytes(member) + member.data;
}

std::string LhaArchive(const std::vector<LhaMember>& members) {
    std::string out;
    for (const LhaMember& m : members)
        out += LhaBytes(m);
    // Stands where the next header's size byte would be.
    out += '\0';
    return out;
}

} // namespace tavorn::test
