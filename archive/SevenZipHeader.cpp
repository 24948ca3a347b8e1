// The 7z header database.
//
// Every field is a property id (one byte), a number (NUMBER: the count of leading one
// bits of the first byte is the count of bytes that follow, little-endian, the first
// byte's remaining bits above them), a bit field (the first item's bit the highest of
// its byte) or raw bytes:
//   Header          01, [ArchiveProperties 02: (type, NUMBER size, data)... 00],
//                   [AdditionalStreams 03 StreamsInfo], [MainStreams 04 StreamsInfo],
//                   [FilesInfo 05], 00
//   StreamsInfo     [PackInfo 06], [UnpackInfo 07], [SubStreamsInfo 08], 00
//   PackInfo        pack position (NUMBER, from the end of the signature header),
//                   stream count, [09 sizes], [0A digests], (type, size, data)..., 00
//   UnpackInfo      0B, folder count, external (0), folders, 0C the unpack size of
//                   every coder's every output, [0A digests], 00
//   Folder          coder count; each coder: a byte (bits 0-3 the id's size, 10h in and
//                   out stream counts follow, 20h properties follow, 80h alternatives:
//                   not read), id, [in, out], [properties size, properties]; then a
//                   bind pair (in index, out index) for every output but one, then the
//                   indexes of the packed streams when more than one
//   SubStreamsInfo  [0D a stream count a folder], [09 the sizes of every stream but the
//                   last of each folder], [0A digests of the streams without one], 00
//   Digests         all defined (byte), else a bit field; a CRC-32 (4) for each defined
//   FilesInfo       file count, then (type, NUMBER size, data)... up to 00:
//                   0E empty stream (bit a file), 0F empty file (bit an empty stream;
//                   an empty stream that is no empty file is a directory), 10 anti,
//                   11 names (external (0), UTF-16LE names each ended by a zero unit),
//                   14 modification times (all defined or a bit field, external (0),
//                   8-byte FILETIMEs for those defined), 19 padding; others passed over
// The files with a stream take the folders' streams in order, a folder's sizes given
// but its last, which is what remains of the folder's unpack size.
#include "archive/SevenZipHeader.h"

#include "archive/ByteOrder.h"
#include "output/Utf8.h"

namespace tavorn {

namespace {

enum : unsigned {
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreams = 0x03,
    kMainStreams = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D,
    kEmptyStream = 0x0E,
    kEmptyFile = 0x0F,
    kName = 0x11,
    kMTime = 0x14,
};

constexpr unsigned kMostCoderStreams = 64; // in or out streams of one folder
constexpr std::uint64_t kAesCoder = 0x06F10701;

// The bit of item `index` in the bit field at `bits`.
bool BitAt(const unsigned char* bits, std::uint64_t index) {
    return (bits[index >> 3] >> (7 - (index & 7))) & 1;
}

// Reads a bit field of `count` items at `cursor` into `bits` (its first byte) and counts
// the set ones into `set`.
int ReadBits(HeaderCursor& cursor, std::uint64_t count, const unsigned char*& bits,
             std::uint64_t& set) {
    bits = cursor.At();
    if (cursor.Skip((count + 7) / 8) != 0)
        return -1;
    set = 0;
    for (std::uint64_t i = 0; i < count; ++i)
        set += BitAt(bits, i);
    return 0;
}

// Reads digests of `count` items; `each` is called for each with its index and CRC.
template <class Each> int ReadDigests(HeaderCursor& cursor, std::uint64_t count, Each each) {
    unsigned allDefined = 0;
    if (cursor.Byte(allDefined) != 0)
        return -1;
    const unsigned char* bits = nullptr;
    std::uint64_t defined = count;
    if (allDefined == 0 && ReadBits(cursor, count, bits, defined) != 0)
        return -1;
    if (defined > cursor.Left() / 4)
        return -1;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (bits && !BitAt(bits, i))
            continue;
        each(i, Get32(cursor.At()));
        cursor.Skip(4);
    }
    return 0;
}

// Moves over the properties of unknown types up to kEnd, a digests property handled by
// `crc`; -1 when damaged.
template <class Crc> int ReadUpToEnd(HeaderCursor& cursor, unsigned type, Crc crc) {
    while (type != kEnd) {
        if (type == kCrc) {
            if (crc() != 0)
                return -1;
        } else {
            std::uint64_t size = 0;
            if (cursor.Number(size) != 0 || cursor.Skip(size) != 0)
                return -1;
        }
        if (cursor.Byte(type) != 0)
            return -1;
    }
    return 0;
}

int ReadPackInfo(HeaderCursor& cursor, SevenZipStreams& streams) {
    std::uint64_t count = 0;
    if (cursor.Number(streams.packPosition) != 0 || cursor.Number(count) != 0 ||
        count > cursor.Left())
        return -1; // a stream's size takes a byte at least
    unsigned type = 0;
    if (cursor.Byte(type) != 0)
        return -1;
    streams.packSizes.assign(static_cast<std::size_t>(count), 0);
    streams.packEnd = streams.packPosition;
    if (type == kSize) {
        for (std::uint64_t& size : streams.packSizes) {
            if (cursor.Number(size) != 0 || size > UINT64_MAX - streams.packEnd)
                return -1;
            streams.packEnd += size;
        }
        if (cursor.Byte(type) != 0)
            return -1;
    }
    return ReadUpToEnd(cursor, type, [&] {
        return ReadDigests(cursor, count, [](std::uint64_t, std::uint32_t) {});
    });
}

// Reads one folder into `folder`, with the count of its coders' outputs and the index of
// the one that is the folder's own; -1 when damaged.
int ReadFolder(HeaderCursor& cursor, SevenZipFolder& folder, unsigned& outTotal,
               unsigned& finalOut) {
    std::uint64_t coders = 0;
    if (cursor.Number(coders) != 0 || coders == 0 || coders > kMostCoderStreams)
        return -1;
    folder.coderCount = static_cast<unsigned>(coders);
    std::uint64_t inTotal = 0, outs = 0;
    for (std::uint64_t c = 0; c < coders; ++c) {
        unsigned flags = 0;
        if (cursor.Byte(flags) != 0 || (flags & 0x80) != 0 || (flags & 0x0F) > 8)
            return -1;
        std::uint64_t id = 0;
        for (unsigned i = 0; i < (flags & 0x0F); ++i) {
            unsigned b = 0;
            if (cursor.Byte(b) != 0)
                return -1;
            id = (id << 8) | b;
        }
        std::uint64_t in = 1, out = 1;
        if ((flags & 0x10) != 0 && (cursor.Number(in) != 0 || cursor.Number(out) != 0))
            return -1;
        if (in > kMostCoderStreams || out > kMostCoderStreams)
            return -1;
        inTotal += in;
        outs += out;
        if (inTotal > kMostCoderStreams || outs > kMostCoderStreams)
            return -1;
        std::uint64_t propertiesSize = 0;
        const unsigned char* properties = nullptr;
        if ((flags & 0x20) != 0) {
            if (cursor.Number(propertiesSize) != 0)
                return -1;
            properties = cursor.At();
            if (cursor.Skip(propertiesSize) != 0)
                return -1;
        }
        if (id == kAesCoder)
            folder.encrypted = true;
        if (c == 0) {
            folder.coderId = id;
            folder.properties = properties;
            folder.propertiesSize = static_cast<std::size_t>(propertiesSize);
        }
    }
    if (outs == 0 || inTotal + 1 < outs)
        return -1;
    // Every output but one feeds a coder's input: the one left is the folder's.
    std::uint64_t boundOuts = 0, boundIns = 0;
    for (std::uint64_t p = 0; p + 1 < outs; ++p) {
        std::uint64_t in = 0, out = 0;
        if (cursor.Number(in) != 0 || cursor.Number(out) != 0 || in >= inTotal || out >= outs ||
            ((boundOuts >> out) & 1) || ((boundIns >> in) & 1))
            return -1;
        boundOuts |= std::uint64_t{1} << out;
        boundIns |= std::uint64_t{1} << in;
    }
    const std::uint64_t packed = inTotal - (outs - 1);
    if (packed == 0)
        return -1;
    folder.packedStreams = packed;
    // The inputs that read packed streams, when more than one.
    for (std::uint64_t p = 0; packed > 1 && p < packed; ++p) {
        std::uint64_t index = 0;
        if (cursor.Number(index) != 0 || index >= inTotal)
            return -1;
    }
    outTotal = static_cast<unsigned>(outs);
    for (unsigned o = 0; o < outTotal; ++o)
        if (!((boundOuts >> o) & 1))
            finalOut = o;
    return 0;
}

int ReadUnpackInfo(HeaderCursor& cursor, SevenZipStreams& streams) {
    unsigned type = 0, external = 0;
    std::uint64_t count = 0;
    // A folder takes two bytes at least.
    if (cursor.Byte(type) != 0 || type != kFolder || cursor.Number(count) != 0 ||
        count > cursor.Left() / 2 || cursor.Byte(external) != 0 || external != 0)
        return -1;
    streams.folders.assign(static_cast<std::size_t>(count), SevenZipFolder());
    std::vector<unsigned char> outTotals(streams.folders.size()), finalOuts(outTotals.size());
    for (std::size_t f = 0; f < streams.folders.size(); ++f) {
        unsigned outTotal = 0, finalOut = 0;
        if (ReadFolder(cursor, streams.folders[f], outTotal, finalOut) != 0)
            return -1;
        outTotals[f] = static_cast<unsigned char>(outTotal);
        finalOuts[f] = static_cast<unsigned char>(finalOut);
    }
    if (cursor.Byte(type) != 0 || type != kCodersUnpackSize)
        return -1;
    // The size of every coder's every output in order: the folder's own is its size.
    for (std::size_t f = 0; f < streams.folders.size(); ++f)
        for (unsigned o = 0; o < outTotals[f]; ++o) {
            std::uint64_t size = 0;
            if (cursor.Number(size) != 0)
                return -1;
            if (o == finalOuts[f])
                streams.folders[f].unpackSize = size;
        }
    if (cursor.Byte(type) != 0)
        return -1;
    return ReadUpToEnd(cursor, type, [&] {
        return ReadDigests(cursor, count, [&](std::uint64_t i, std::uint32_t crc) {
            streams.folders[static_cast<std::size_t>(i)].crcDefined = true;
            streams.folders[static_cast<std::size_t>(i)].crc = crc;
        });
    });
}

int ReadSubStreams(HeaderCursor& cursor, SevenZipStreams& streams) {
    unsigned type = 0;
    if (cursor.Byte(type) != 0)
        return -1;
    if (type == kNumUnpackStream) {
        for (SevenZipFolder& folder : streams.folders)
            if (cursor.Number(folder.streams) != 0)
                return -1;
        if (cursor.Byte(type) != 0)
            return -1;
    }
    // Every size but the last of a folder is given: as many numbers, each a byte at
    // least, must be there, which bounds the count of streams too.
    std::uint64_t total = 0;
    for (const SevenZipFolder& folder : streams.folders) {
        if (folder.streams > cursor.Left() + 1 || folder.streams > UINT64_MAX - total)
            return -1;
        total += folder.streams;
    }
    streams.substreamCount = total;
    const unsigned char* sizesAt = cursor.At();
    if (type == kSize) {
        for (const SevenZipFolder& folder : streams.folders) {
            std::uint64_t sum = 0;
            for (std::uint64_t s = 1; s < folder.streams; ++s) {
                std::uint64_t size = 0;
                if (cursor.Number(size) != 0 || size > folder.unpackSize - sum)
                    return -1;
                sum += size;
            }
        }
        if (cursor.Byte(type) != 0)
            return -1;
    } else {
        for (const SevenZipFolder& folder : streams.folders)
            if (folder.streams > 1)
                return -1; // the sizes of its streams are not given
    }
    streams.substreamSizes = HeaderCursor(sizesAt, static_cast<std::size_t>(cursor.At() - sizesAt));
    // Digests follow for the streams whose folder gives none for them.
    std::uint64_t unknown = 0;
    for (const SevenZipFolder& folder : streams.folders)
        if (!(folder.streams == 1 && folder.crcDefined))
            unknown += folder.streams;
    return ReadUpToEnd(cursor, type, [&] {
        return ReadDigests(cursor, unknown, [](std::uint64_t, std::uint32_t) {});
    });
}

// Reads a UTF-16LE name up to its zero unit at `cursor` into `name` as UTF-8: a pair of
// surrogates one character, a lone surrogate '?'.
int ReadName(HeaderCursor& cursor, std::string& name) {
    name.clear();
    std::uint32_t pending = 0;
    for (;;) {
        unsigned low = 0, high = 0;
        if (cursor.Byte(low) != 0 || cursor.Byte(high) != 0)
            return -1;
        const std::uint32_t unit = low | (high << 8);
        if (pending != 0) {
            const std::uint32_t first = pending;
            pending = 0;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                AppendUtf8(name, 0x10000 + ((first - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            name += '?';
        }
        if (unit == 0)
            return 0;
        if (unit >= 0xD800 && unit <= 0xDBFF)
            pending = unit;
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
            name += '?';
        else
            AppendUtf8(name, unit);
    }
}

} // namespace

int ReadSevenZipStreams(HeaderCursor& cursor, SevenZipStreams& streams) {
    streams = SevenZipStreams();
    unsigned type = 0;
    if (cursor.Byte(type) != 0)
        return -1;
    if (type == kPackInfo) {
        if (ReadPackInfo(cursor, streams) != 0 || cursor.Byte(type) != 0)
            return -1;
    }
    if (type == kUnpackInfo) {
        if (ReadUnpackInfo(cursor, streams) != 0 || cursor.Byte(type) != 0)
            return -1;
    }
    streams.substreamCount = streams.folders.size();
    if (type == kSubStreamsInfo) {
        if (ReadSubStreams(cursor, streams) != 0 || cursor.Byte(type) != 0)
            return -1;
    }
    // The folders read the packed streams in order: the pack info holds them all.
    std::uint64_t packed = 0;
    for (const SevenZipFolder& folder : streams.folders)
        packed += folder.packedStreams;
    if (packed > streams.packSizes.size())
        return -1;
    return type == kEnd ? 0 : -1;
}

int SevenZipHeader::Read(const unsigned char* bytes, std::size_t count) {
    HeaderCursor cursor(bytes, count);
    unsigned type = 0;
    if (cursor.Byte(type) != 0 || type != kHeader || cursor.Byte(type) != 0)
        return -1;
    if (type == kArchiveProperties) {
        for (;;) {
            std::uint64_t size = 0;
            if (cursor.Byte(type) != 0)
                return -1;
            if (type == 0)
                break;
            if (cursor.Number(size) != 0 || cursor.Skip(size) != 0)
                return -1;
        }
        if (cursor.Byte(type) != 0)
            return -1;
    }
    if (type == kAdditionalStreams) {
        SevenZipStreams additional; // data the writer keeps apart: no member's
        if (ReadSevenZipStreams(cursor, additional) != 0 || cursor.Byte(type) != 0)
            return -1;
    }
    if (type == kMainStreams) {
        if (ReadSevenZipStreams(cursor, main) != 0 || cursor.Byte(type) != 0)
            return -1;
    }
    if (type == kFilesInfo) {
        if (ReadFiles(cursor) != 0 || cursor.Byte(type) != 0)
            return -1;
    }
    if (type != kEnd)
        return -1;
    // Every file with data has a stream, and every stream a file.
    if (fileCount - emptyCount != main.substreamCount)
        return -1;
    fileIndex = emptyIndex = folderIndex = 0;
    streamsLeft = folderSum = 0;
    sizes = main.substreamSizes;
    return 0;
}

int SevenZipHeader::ReadFiles(HeaderCursor& cursor) {
    // A file's name takes two bytes at least.
    if (cursor.Number(fileCount) != 0 || fileCount > cursor.Left() / 2)
        return -1;
    bool named = false;
    HeaderCursor emptyFileBits;
    bool emptyFilesGiven = false;
    for (;;) {
        unsigned type = 0;
        std::uint64_t size = 0;
        if (cursor.Byte(type) != 0)
            return -1;
        if (type == kEnd)
            break;
        if (cursor.Number(size) != 0 || size > cursor.Left())
            return -1;
        HeaderCursor data(cursor.At(), static_cast<std::size_t>(size));
        cursor.Skip(size);
        unsigned external = 0;
        switch (type) {
        case kEmptyStream:
            if (ReadBits(data, fileCount, emptyStreams, emptyCount) != 0)
                return -1;
            break;
        case kEmptyFile:
            emptyFileBits = data; // read once the count of empty streams is known
            emptyFilesGiven = true;
            break;
        case kName: {
            if (data.Byte(external) != 0 || external != 0)
                return -1;
            names = data;
            // The names are all there, each ended, before any is listed.
            std::string name;
            for (std::uint64_t i = 0; i < fileCount; ++i)
                if (ReadName(data, name) != 0)
                    return -1;
            named = true;
            break;
        }
        case kMTime: {
            unsigned allDefined = 0;
            std::uint64_t defined = fileCount;
            timesDefined = nullptr;
            if (data.Byte(allDefined) != 0 ||
                (allDefined == 0 && ReadBits(data, fileCount, timesDefined, defined) != 0) ||
                data.Byte(external) != 0 || external != 0 || defined > data.Left() / 8)
                return -1;
            times = data;
            timesGiven = true;
            break;
        }
        default:
            break; // other times, attributes, padding: not shown
        }
    }
    if (!named && fileCount > 0)
        return -1;
    if (emptyFilesGiven) {
        std::uint64_t set = 0;
        if (ReadBits(emptyFileBits, emptyCount, emptyFiles, set) != 0)
            return -1;
    }
    return 0;
}

int SevenZipHeader::Next(SevenZipMember& member) {
    if (fileIndex >= fileCount)
        return 1;
    const std::uint64_t i = fileIndex++;
    if (ReadName(names, member.name) != 0)
        return -1;
    member.directory = false;
    member.size = 0;
    if (emptyStreams && BitAt(emptyStreams, i)) {
        // An empty stream is a directory unless it is marked an empty file.
        member.directory = !(emptyFiles && BitAt(emptyFiles, emptyIndex));
        ++emptyIndex;
    } else {
        while (streamsLeft == 0) {
            if (folderIndex >= main.folders.size())
                return -1;
            streamsLeft = main.folders[static_cast<std::size_t>(folderIndex++)].streams;
            folderSum = 0;
        }
        const SevenZipFolder& folder = main.folders[static_cast<std::size_t>(folderIndex - 1)];
        if (streamsLeft > 1) {
            if (sizes.Number(member.size) != 0)
                return -1;
        } else {
            member.size = folder.unpackSize - folderSum;
        }
        folderSum += member.size;
        --streamsLeft;
    }
    member.timed = timesGiven && (!timesDefined || BitAt(timesDefined, i));
    member.fileTime = 0;
    if (member.timed) {
        if (times.Left() < 8)
            return -1;
        member.fileTime = Get64(times.At());
        times.Skip(8);
    }
    return 0;
}

int HeaderCursor::Byte(unsigned& value) {
    if (at == end)
        return -1;
    value = *at++;
    return 0;
}

int HeaderCursor::Number(std::uint64_t& value) {
    unsigned first = 0;
    if (Byte(first) != 0)
        return -1;
    value = 0;
    unsigned mask = 0x80;
    for (unsigned i = 0; i < 8; ++i) {
        if ((first & mask) == 0) {
            value |= static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i);
            return 0;
        }
        unsigned b = 0;
        if (Byte(b) != 0)
            return -1;
        value |= static_cast<std::uint64_t>(b) << (8 * i);
        mask >>= 1;
    }
    return 0;
}

int HeaderCursor::Skip(std::uint64_t count) {
    if (count > Left())
        return -1;
    at += count;
    return 0;
}

} // namespace tavorn
