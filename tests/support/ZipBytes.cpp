// Building ZIP archives byte by byte.
#include "support/ZipBytes.h"

namespace tavorn::test::zip {

std::string Le16(std::uint16_t value) {
    // The braces build the string from two characters, zero bytes included: 0x1ACA gives CA 1A.
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string Le32(std::uint32_t value) {
    return Le16(static_cast<std::uint16_t>(value)) + Le16(static_cast<std::uint16_t>(value >> 16));
}

std::string Le64(std::uint64_t value) {
    return Le32(static_cast<std::uint32_t>(value)) + Le32(static_cast<std::uint32_t>(value >> 32));
}

namespace {

std::uint64_t TrueUnpacked(const ZipMember& m) {
    return m.unpacked ? m.unpacked : m.data.size();
}

std::uint32_t PackedField(const ZipMember& m) {
    // A set field wins over everything, 0 included, since only negative values mean unset. The
    // signed 64-bit type leaves room for 0xFFFFFFFF, the mark that sends a reader to the zip64
    // extra field.
    if (m.packedField >= 0)
        return static_cast<std::uint32_t>(m.packedField);
    return (m.flags & 8) ? 0 : static_cast<std::uint32_t>(m.data.size());
}

std::uint32_t UnpackedField(const ZipMember& m) {
    if (m.unpackedField >= 0)
        return static_cast<std::uint32_t>(m.unpackedField);
    // A packed size set alone is claimed for both fields: packedField 100 writes 100 twice. This
    // comes before the bit 3 test, so it holds with a descriptor too.
    if (m.packedField >= 0)
        return static_cast<std::uint32_t>(m.packedField);
    return (m.flags & 8) ? 0 : static_cast<std::uint32_t>(TrueUnpacked(m));
}

} // namespace

std::string LocalBytes(const ZipMember& m) {
    std::string out = "PK\x03\x04";
    out += Le16(20) + Le16(m.flags) + Le16(m.method) + Le16(m.dosTime) + Le16(m.dosDate);
    // The checksum is a constant, not computed from the data; Descriptor and ZipArchive write the
    // same one, so the three places agree.
    out += Le32(0x12345678) + Le32(PackedField(m)) + Le32(UnpackedField(m));
    // A claimed length changes the number alone; the whole name is still written, so a reader that
    // believes the claim finds the following fields shifted.
    out += Le16(m.nameLength ? m.nameLength : static_cast<std::uint16_t>(m.name.size()));
    out += Le16(m.extraLength ? m.extraLength : static_cast<std::uint16_t>(m.extra.size()));
    // The descriptor goes in as given, whatever the flags say; a caller wanting one sets bit 3 and
    // fills it, for instance from Descriptor.
    return out + m.name + m.extra + m.data + m.descriptor;
}

std::string Descriptor(const ZipMember& m, bool signature, bool wide) {
    std::string out = signature ? "PK\x07\x08" : "";
    out += Le32(0x12345678);
    // With the signature this form takes 24 bytes and the narrow one 16. Both take the real sizes,
    // not the header's overrides.
    if (wide)
        return out + Le64(m.data.size()) + Le64(TrueUnpacked(m));
    return out + Le32(static_cast<std::uint32_t>(m.data.size())) +
           Le32(static_cast<std::uint32_t>(TrueUnpacked(m)));
}

std::string Zip64Extra(std::uint64_t unpacked, std::uint64_t packed) {
    // The 16 counts the two sizes and not the four bytes of id and length before them; the
    // uncompressed size comes first.
    return Le16(1) + Le16(16) + Le64(unpacked) + Le64(packed);
}

std::string LocalHeadersOnly(const std::vector<ZipMember>& members) {
    std::string out;
    for (const ZipMember& m : members)
        out += LocalBytes(m);
    return out;
}

std::string EndRecord(std::uint16_t entries, std::uint32_t size, std::uint32_t offset,
                      const std::string& comment) {
    // Both disk numbers are 0 and the entry count stands twice, for this disk and for the whole
    // archive. Without a comment the record is 22 bytes.
    return "PK\x05\x06" + Le16(0) + Le16(0) + Le16(entries) + Le16(entries) + Le32(size) +
           Le32(offset) + Le16(static_cast<std::uint16_t>(comment.size())) + comment;
}

std::string ZipArchive(const std::vector<ZipMember>& members, const std::string& comment,
                       const std::vector<std::size_t>& order) {
    std::string out;
    std::vector<std::string> headers;
    for (const ZipMember& m : members) {
        // Taken before the member is appended, so it points at the member's own local header; the
        // first is at 0.
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        out += LocalBytes(m);
        // The directory takes the true sizes and the real name length, so it stays right where the
        // local header's fields were overridden. The extra field isn't repeated here.
        headers.push_back("PK\x01\x02" + Le16(20) + Le16(20) + Le16(m.flags) + Le16(m.method) +
                          Le16(m.dosTime) + Le16(m.dosDate) + Le32(0x12345678) +
                          Le32(static_cast<std::uint32_t>(m.data.size())) +
                          Le32(static_cast<std::uint32_t>(TrueUnpacked(m))) +
                          Le16(static_cast<std::uint16_t>(m.name.size())) + Le16(0) + Le16(0) +
                          Le16(0) + Le16(0) + Le32(0) + Le32(offset) + m.name);
    }
    std::string directory;
    // A non-empty `order` needs a valid index for each member. Each header carries its offset
    // along, so {1, 0} lists the second member first while the data stays in place.
    for (std::size_t i = 0; i < members.size(); ++i)
        directory += headers[order.empty() ? i : order[i]];
    // The directory starts where the last member ends.
    std::uint32_t at = static_cast<std::uint32_t>(out.size());
    return out + directory +
           EndRecord(static_cast<std::uint16_t>(members.size()),
                     static_cast<std::uint32_t>(directory.size()), at, comment);
}

} // namespace tavorn::test::zip
