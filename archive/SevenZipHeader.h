// The reader of a 7z header database, plain or as unpacked from an encoded header: its
// streams info (pack info, folders, substreams) and its files info, checked whole before
// the first member is given, then its members one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavorn {

// A cursor over bytes of a header: each read -1 when the bytes end first.
class HeaderCursor {
  public:
    HeaderCursor() = default;
    HeaderCursor(const unsigned char* bytes, std::size_t count) : at(bytes), end(bytes + count) {}
    // One byte.
    int Byte(unsigned& value);
    // One number of the format's coding: the leading one bits of the first byte count the
    // bytes that follow (little-endian), its other bits the highest part.
    int Number(std::uint64_t& value);
    // Moves over `count` bytes.
    int Skip(std::uint64_t count);
    // The bytes left.
    std::size_t Left() const { return static_cast<std::size_t>(end - at); }
    // Where the cursor is.
    const unsigned char* At() const { return at; }

  private:
    const unsigned char* at = nullptr;
    const unsigned char* end = nullptr;
};

// What the scan needs of one folder (a chain of coders and its output).
struct SevenZipFolder {
    std::uint64_t unpackSize = 0;        // the size of its final output
    std::uint64_t streams = 1;           // the files' streams its output holds
    std::uint32_t crc = 0;               // the CRC of its output, when crcDefined
    bool crcDefined = false;             // the folder's digest is given
    bool encrypted = false;              // one of its coders is AES (06F10701)
    unsigned coderCount = 0;             // the coders of its chain
    std::uint64_t coderId = 0;           // the first coder's id, its bytes big-endian
    const unsigned char* properties = 0; // the first coder's properties
    std::size_t propertiesSize = 0;      // their count
    std::uint64_t packedStreams = 1;     // the packed streams it reads, in order
};

// A streams info: where the packed streams lie, the folders and their substreams.
struct SevenZipStreams {
    std::uint64_t packPosition = 0;       // from the end of the signature header
    std::vector<std::uint64_t> packSizes; // one a packed stream
    std::vector<SevenZipFolder> folders;  // in the order their streams are taken
    HeaderCursor substreamSizes;          // the sizes of substreams but the last a folder
    std::uint64_t substreamCount = 0;     // the streams of every folder
    std::uint64_t packEnd = 0;            // the end of the last packed stream, likewise
};

// Reads a streams info at `cursor` up to its kEnd; -1 when damaged or of a kind the
// scan does not read (external folders).
int ReadSevenZipStreams(HeaderCursor& cursor, SevenZipStreams& streams);

// One member as the header gives it.
struct SevenZipMember {
    std::string name;           // its path, UTF-8, as stored
    bool directory = false;     // an empty stream that is no empty file
    std::uint64_t size = 0;     // unpacked
    bool timed = false;         // a modification time is given
    std::uint64_t fileTime = 0; // 100 ns since 1601, UTC
};

// The header database of one archive.
class SevenZipHeader {
  public:
    // Reads the header at `bytes` (from its kHeader byte); -1 when damaged, when its
    // counts disagree, or when it holds what the scan does not read.  The bytes must
    // outlive the reader.
    int Read(const unsigned char* bytes, std::size_t count);
    // The next member into `member`; 1 after the last, -1 when the header runs out first
    // (which Read has ruled out).
    int Next(SevenZipMember& member);
    // The main streams, for where their packed data lies.
    const SevenZipStreams& Streams() const { return main; }

  private:
    // Reads the files info at `cursor` up to its end byte; -1 when damaged.
    int ReadFiles(HeaderCursor& cursor);

    SevenZipStreams main;
    std::uint64_t fileCount = 0;
    const unsigned char* emptyStreams = nullptr; // bit fields, the first bit the highest
    const unsigned char* emptyFiles = nullptr;
    std::uint64_t emptyCount = 0;
    HeaderCursor names;
    const unsigned char* timesDefined = nullptr; // null when every time is given
    HeaderCursor times;
    bool timesGiven = false;
    // Where the members' walk is.
    std::uint64_t fileIndex = 0, emptyIndex = 0, folderIndex = 0;
    std::uint64_t streamsLeft = 0, folderSum = 0;
    HeaderCursor sizes;
};

} // namespace tavorn
