// The LZMA and LZMA2 decoders of the 7z scanner against liblzma: streams liblzma packs
// (every shape of lc, lp and pb it makes, small and large dictionaries, text, noise that
// LZMA2 stores uncompressed, runs long enough for several chunks) unpack to their data,
// the encoded headers of archives made by 7z and bsdtar unpack to what liblzma unpacks
// them to, and damaged streams (every cut, a changed byte at every place) never unpack
// to other bytes than liblzma gives, or than the data.
#include "archive/LzmaDecoder.h"
#include "archive/ByteOrder.h"
#include "archive/Crc32.h"
#include "archive/SevenZipHeader.h"
#include "support/LiblzmaReference.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tavorn::test {
namespace {

constexpr std::uint64_t kBound = 64ull << 20;

// Decodes `packed` with our decoder; -1 when it refuses.
int Ours(bool lzma2, const std::string& properties, const std::string& packed,
         std::uint64_t unpackSize, std::vector<unsigned char>& out, std::uint64_t bound = kBound) {
    MemoryInput in(reinterpret_cast<const unsigned char*>(packed.data()), packed.size());
    const auto* p = reinterpret_cast<const unsigned char*>(properties.data());
    return lzma2 ? DecodeLzma2(p, properties.size(), in, unpackSize, bound, out)
                 : DecodeLzma(p, properties.size(), in, unpackSize, bound, out);
}

std::string AsText(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Bytes that look like text, of `size`, the same every run.
std::string Text(std::size_t size) {
    static const char* words[] = {"archive ", "header ",   "member ", "the ", "of ",
                                  "DOS ",     "FILE.TXT ", "\n",      "7z ",  "listing "};
    std::string text;
    std::uint32_t seed = 12345;
    while (text.size() < size) {
        seed = seed * 1103515245u + 12345u;
        text += words[(seed >> 16) % 10];
    }
    text.resize(size);
    return text;
}

TEST(LzmaDecoder, StreamsLiblzmaPacksUnpackToTheirData) {
    const struct {
        const char* what;
        std::string data;
    } inputs[] = {
        {"empty", ""},
        {"one byte", "a"},
        {"text", Text(200000)},
        {"noise", Noise(70000)},
        {"3 MiB of zeros (several LZMA2 chunks)", std::string(3 << 20, '\0')},
        {"text, noise, text", Text(30000) + Noise(100000) + Text(30000)},
    };
    const LzmaShape shapes[] = {
        {3, 0, 2, 1 << 20, 6}, {0, 4, 4, 1 << 20, 6}, {4, 0, 0, 1 << 16, 9},
        {1, 3, 1, 1 << 12, 0}, {2, 2, 3, 1 << 12, 6}, {0, 0, 0, 1 << 22, 1},
    };
    int decoded = 0;
    for (const auto& input : inputs)
        for (const LzmaShape& shape : shapes)
            for (bool lzma2 : {false, true}) {
                SCOPED_TRACE(std::string(input.what) + (lzma2 ? " LZMA2" : " LZMA") +
                             " lc=" + std::to_string(shape.lc) + " lp=" + std::to_string(shape.lp) +
                             " pb=" + std::to_string(shape.pb) +
                             " dict=" + std::to_string(shape.dictionary));
                std::string packed, properties;
                ASSERT_TRUE(ReferenceEncode(input.data, lzma2, shape, packed, properties));
                std::vector<unsigned char> out, reference;
                ASSERT_EQ(Ours(lzma2, properties, packed, input.data.size(), out), 0);
                EXPECT_TRUE(AsText(out) == input.data);
                ASSERT_TRUE(ReferenceDecode(
                    reinterpret_cast<const unsigned char*>(properties.data()), properties.size(),
                    lzma2, reinterpret_cast<const unsigned char*>(packed.data()), packed.size(),
                    input.data.size(), reference));
                EXPECT_TRUE(reference == out);
                ++decoded;
            }
    EXPECT_EQ(decoded, 6 * 6 * 2);
}

TEST(LzmaDecoder, Lzma2DictionaryResetInsideAStream) {
    // Two LZMA2 streams joined (the first without its end byte): the second's first chunk
    // resets the dictionary (and the state and properties) after an odd count of bytes.
    const std::string first = Text(1001), second = Text(5003) + Noise(77);
    std::string packed1, packed2, properties;
    ASSERT_TRUE(ReferenceEncode(first, true, LzmaShape{0, 2, 4, 1 << 20, 6}, packed1, properties));
    ASSERT_TRUE(ReferenceEncode(second, true, LzmaShape{0, 2, 4, 1 << 20, 6}, packed2, properties));
    ASSERT_EQ(packed1.back(), '\0');
    ASSERT_GE(static_cast<unsigned char>(packed2[0]), 0xE0u);
    const std::string joined = packed1.substr(0, packed1.size() - 1) + packed2;
    std::vector<unsigned char> out, reference;
    ASSERT_EQ(Ours(true, properties, joined, first.size() + second.size(), out), 0);
    EXPECT_TRUE(AsText(out) == first + second);
    ASSERT_TRUE(ReferenceDecode(reinterpret_cast<const unsigned char*>(properties.data()),
                                properties.size(), true,
                                reinterpret_cast<const unsigned char*>(joined.data()),
                                joined.size(), out.size(), reference));
    EXPECT_TRUE(reference == out);
}

TEST(LzmaDecoder, DamagedStreamsNeverUnpackToOtherBytes) {
    const std::string data = Text(3000) + Noise(200) + Text(1000);
    for (bool lzma2 : {false, true}) {
        SCOPED_TRACE(lzma2 ? "LZMA2" : "LZMA");
        std::string packed, properties;
        ASSERT_TRUE(ReferenceEncode(data, lzma2, LzmaShape(), packed, properties));
        std::vector<unsigned char> out, reference;
        // Every cut: refused, or (a cut in the end marker or the end byte only) the data.
        std::size_t refusedCuts = 0;
        for (std::size_t cut = 0; cut < packed.size(); ++cut) {
            if (Ours(lzma2, properties, packed.substr(0, cut), data.size(), out) != 0) {
                ++refusedCuts;
                continue;
            }
            EXPECT_TRUE(AsText(out) == data) << "cut at " << cut;
        }
        EXPECT_GE(refusedCuts + 8, packed.size());
        // A byte changed at every place: refused, or the bytes liblzma unpacks it to.
        std::size_t refused = 0;
        for (std::size_t at = 0; at < packed.size(); ++at) {
            std::string changed = packed;
            changed[at] = static_cast<char>(changed[at] ^ 0x55);
            if (Ours(lzma2, properties, changed, data.size(), out) != 0) {
                ++refused;
                continue;
            }
            if (ReferenceDecode(reinterpret_cast<const unsigned char*>(properties.data()),
                                properties.size(), lzma2,
                                reinterpret_cast<const unsigned char*>(changed.data()),
                                changed.size(), data.size(), reference)) {
                EXPECT_TRUE(reference == out) << "changed at " << at;
            }
        }
        EXPECT_GT(refused, packed.size() / 2);
    }
}

TEST(LzmaDecoder, PropertiesAndBoundsAreChecked) {
    const std::string data = Text(5000);
    std::string packed, properties;
    ASSERT_TRUE(ReferenceEncode(data, false, LzmaShape(), packed, properties));
    std::vector<unsigned char> out;
    // A size past the bound is refused before anything is unpacked.
    EXPECT_EQ(Ours(false, properties, packed, data.size(), out, data.size() - 1), -1);
    EXPECT_TRUE(out.empty());
    // A dictionary of 4 GiB - 1 claimed: nothing of that size is taken, the data unpack.
    std::string huge = properties;
    std::memset(&huge[1], 0xFF, 4);
    EXPECT_EQ(Ours(false, huge, packed, data.size(), out), 0);
    EXPECT_TRUE(AsText(out) == data);
    // lc, lp, pb out of range; properties of the wrong length.
    std::string wrong = properties;
    wrong[0] = static_cast<char>(225);
    EXPECT_EQ(Ours(false, wrong, packed, data.size(), out), -1);
    EXPECT_EQ(Ours(false, properties.substr(0, 4), packed, data.size(), out), -1);
    // A size beyond the stream's: refused (the end marker, then the end of the input).
    EXPECT_EQ(Ours(false, properties, packed, data.size() + 1, out), -1);
    std::string packed2, properties2;
    ASSERT_TRUE(ReferenceEncode(data, true, LzmaShape(), packed2, properties2));
    EXPECT_EQ(Ours(true, properties2, packed2, data.size() + 1, out), -1);
    EXPECT_EQ(Ours(true, std::string(1, '\x29'), packed2, data.size(), out), -1); // 41
    EXPECT_EQ(Ours(true, std::string(1, '\x28'), packed2, data.size(), out), 0);  // 4 GiB - 1
    // LZMA2 chunks out of order: an uncompressed chunk that keeps a dictionary never
    // reset, an LZMA chunk without properties.
    EXPECT_EQ(Ours(true, properties2, std::string("\x02\x00\x00x\x00", 5), 1, out), -1);
    EXPECT_EQ(Ours(true, properties2, std::string("\x01\x00\x00x\x00", 5), 1, out), 0);
    EXPECT_EQ(Ours(true, properties2, std::string("\x01\x00\x00x\xA0\x00\x00\x00\x05", 9), 2, out),
              -1);
}

// The encoded header of the archive at `path`: its coder properties, packed stream,
// unpacked size and CRC; false when the archive's header is not encoded.
bool EncodedHeader(const std::string& path, SevenZipFolder& folder, std::string& properties,
                   std::string& packed) {
    const std::string bytes = ReadFile(path);
    if (bytes.size() < 32)
        return false;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint64_t offset = Get64(b + 12), size = Get64(b + 20);
    if (32 + offset + size > bytes.size() || size == 0 || b[32 + offset] != 0x17)
        return false;
    HeaderCursor cursor(b + 32 + offset + 1, static_cast<std::size_t>(size - 1));
    SevenZipStreams streams;
    if (ReadSevenZipStreams(cursor, streams) != 0 || streams.folders.size() != 1)
        return false;
    folder = streams.folders[0];
    properties.assign(reinterpret_cast<const char*>(folder.properties), folder.propertiesSize);
    packed = bytes.substr(static_cast<std::size_t>(32 + streams.packPosition),
                          static_cast<std::size_t>(streams.packSizes[0]));
    return true;
}

TEST(LzmaDecoder, EncodedHeadersOfRealArchivesUnpackAsLiblzmaUnpacksThem) {
    if (Shell("command -v 7z >/dev/null && command -v bsdtar >/dev/null") != 0)
        GTEST_SKIP() << "7z or bsdtar is missing (Debian packages p7zip-full, libarchive-tools)";
    TempTree tree;
    for (int i = 0; i < 300; ++i)
        tree.File("src/dir" + std::to_string(i % 7) + "/file number " + std::to_string(i) + ".txt",
                  Text(static_cast<std::size_t>(i)));
    const std::string src = Quoted(tree.Path("src"));
    ASSERT_EQ(
        Shell("cd " + src + " && 7z a -bd -m0=lzma ../lzma.7z . >/dev/null && " +
              "7z a -bd -m0=lzma2 -ms=off ../lzma2.7z . >/dev/null && " +
              "7z a -bd -mx=1 ../fast.7z . >/dev/null && " +
              "bsdtar -cf ../bsd-lzma1.7z --format 7zip --options 7zip:compression=lzma1 . && " +
              "bsdtar -cf ../bsd-lzma2.7z --format 7zip --options 7zip:compression=lzma2 ."),
        0);
    int compared = 0, lzma2Headers = 0;
    for (const char* name : {"lzma.7z", "lzma2.7z", "fast.7z", "bsd-lzma1.7z", "bsd-lzma2.7z"}) {
        SCOPED_TRACE(name);
        SevenZipFolder folder;
        std::string properties, packed;
        ASSERT_TRUE(EncodedHeader(tree.Path(name), folder, properties, packed));
        const bool lzma2 = folder.coderId == 0x21;
        ASSERT_TRUE(lzma2 || folder.coderId == 0x030101);
        lzma2Headers += lzma2;
        std::vector<unsigned char> out, reference;
        ASSERT_EQ(Ours(lzma2, properties, packed, folder.unpackSize, out), 0);
        ASSERT_TRUE(ReferenceDecode(reinterpret_cast<const unsigned char*>(properties.data()),
                                    properties.size(), lzma2,
                                    reinterpret_cast<const unsigned char*>(packed.data()),
                                    packed.size(), folder.unpackSize, reference));
        EXPECT_TRUE(out == reference);
        ASSERT_TRUE(folder.crcDefined);
        EXPECT_EQ(Crc32(out.data(), out.size()), folder.crc);
        EXPECT_EQ(out[0], 0x01); // a header database
        ++compared;
    }
    EXPECT_EQ(compared, 5);
    EXPECT_EQ(lzma2Headers, 1);
}

} // namespace
} // namespace tavorn::test
