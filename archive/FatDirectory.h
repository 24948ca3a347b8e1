// The 32-byte entries of a FAT directory: the 8.3 name as DOS shows it, and the VFAT
// long name that the entries in front of it may carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavorn {

// The bytes of one directory entry.
inline constexpr std::size_t kFatEntryBytes = 32;

// Attribute bits of a directory entry.
inline constexpr std::uint8_t kFatVolumeLabel = 0x08;
inline constexpr std::uint8_t kFatDirectory = 0x10;
inline constexpr std::uint8_t kFatLongName = 0x0F; // read-only, hidden, system and label

// The name of the 8.3 entry `entry` as DOS shows it: the name's blanks at its end cut, a
// dot and the extension when it has one, a first byte 05h as E5h (the byte that marks a
// deleted entry, stored so in the first place of a name).
void FatShortName(const unsigned char* entry, std::string& name);

// The checksum of an entry's 11 name bytes that each long-name entry in front of it
// carries.
std::uint8_t FatNameChecksum(const unsigned char* entry);

// The long name that VFAT writes in the entries in front of an 8.3 entry: they come last
// part first (its order number with 40h), down to part 1, each holding 13 UTF-16 units.
class FatLongName {
  public:
    // Forgets the parts gathered.
    void Clear() {
        parts = 0;
        expected = 0;
    }
    // Takes the long-name entry `entry`; a part out of its order starts over.
    void Add(const unsigned char* entry);
    // The long name of the 8.3 entry `entry`, in UTF-8, into `name`: 0 when every part
    // was gathered in order and each carries the checksum of that entry's name, else -1
    // (and `name` empty).  The parts are forgotten.
    int Take(const unsigned char* entry, std::string& name);

  private:
    char16_t units[20 * 13] = {}; // the parts' units, part 1 first
    int parts = 0;                // the parts of the name, from its last part's number
    int expected = 0;             // the part that comes next; 0 when none is awaited
    std::uint8_t checksum = 0;    // the checksum every part carries
};

} // namespace tavorn
