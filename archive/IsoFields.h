// The fields of ISO 9660 directory records and their names: the primary name as DOS with
// a CD-ROM extension shows it, the Joliet name (UCS-2) and the Rock Ridge name (NM).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavorn {

// The size of a CD sector: directory records never cross one, and a zero length byte
// sends the reader to the next.
inline constexpr std::uint64_t kIsoSectorSize = 2048;

// The flags of a directory record.
inline constexpr std::uint8_t kIsoHidden = 0x01;
inline constexpr std::uint8_t kIsoDirectory = 0x02;
inline constexpr std::uint8_t kIsoAssociated = 0x04;
inline constexpr std::uint8_t kIsoMultiExtent = 0x80;

// One directory record, its name and system use area pointing into the bytes it was
// parsed from.
struct IsoRecord {
    std::size_t length = 0;       // the record's bytes, its first byte's value
    std::uint8_t attributeBlocks; // the extended attribute record before the data, in blocks
    std::uint32_t extent = 0;     // the first logical block of the data
    std::uint32_t size = 0;       // the data's bytes (of this extent, for a multi-extent file)
    const unsigned char* when = nullptr; // the 7-byte recording date and time
    std::uint8_t flags = 0;
    const unsigned char* id = nullptr; // the file identifier
    std::size_t idLength = 0;
    const unsigned char* systemUse = nullptr; // the system use area after it
    std::size_t systemUseLength = 0;
};

// Parses the directory record in `bytes`, `count` bytes long (its length byte); -1 when
// the record is shorter than its fixed part or its identifier does not fit in it.
int ParseIsoRecord(const unsigned char* bytes, std::size_t count, IsoRecord& record);

// True for the records of the directory itself (identifier 00h) and of its parent (01h).
bool IsDotRecord(const IsoRecord& record);

// The primary name as a CD-ROM extension of DOS shows it: the identifier up to a zero
// byte, without its version (";1") and then without a trailing dot.
void IsoPrimaryName(const unsigned char* id, std::size_t count, std::string& name);

// A Joliet identifier (UCS-2 big-endian, UTF-16 pairs joined) in UTF-8, cut as the
// primary name is; a unit that is no character (a lone surrogate, zero) ends the name.
void IsoJolietName(const unsigned char* id, std::size_t count, std::string& name);

// What a system use area says of Rock Ridge: the name of its NM entries, and where its
// continuation area lies.
struct RockRidgeState {
    std::string name;          // the NM entries' parts, joined
    bool named = false;        // an NM entry was seen
    bool nameGoesOn = false;   // the last NM entry said the name continues
    bool continued = false;    // a CE entry gives another area to read
    std::uint32_t ceBlock = 0; // the continuation area: its block, offset and length
    std::uint32_t ceOffset = 0;
    std::uint32_t ceLength = 0;
    std::size_t skip = 0; // the bytes before the entries of every area (SP's LEN_SKP)
};

// Reads the SUSP entries of one area (a record's system use area, skip bytes first, or
// a continuation area) into `state`, taking its name parts and its CE entry; an entry
// whose length does not fit ends the area.  The SP entry of the root's own record sets
// `skip`, which its caller keeps for the records after it.
void ReadSystemUse(const unsigned char* area, std::size_t count, bool first, RockRidgeState& state);

// True when `descriptor` (a supplementary volume descriptor) names a Joliet level in its
// escape sequences ("%/@", "%/C" or "%/E" at byte 88).
bool IsJolietDescriptor(const unsigned char* descriptor);

} // namespace tavorn
