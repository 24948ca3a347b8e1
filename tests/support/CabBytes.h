// Microsoft cabinets built byte by byte for the scanner tests: the header, its
// reserved areas and set links, the folder table and the file table, well formed unless
// a field is set to damage them.
#pragma once

#include "support/RarBytes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavorn::test {

// One file entry.
struct CabFile {
    CabFile(std::string stored, std::uint32_t bytes = 4, std::uint16_t index = 0,
            std::uint16_t date = 0x1ACA, std::uint16_t time = 0xA8A0, std::uint16_t attrib = 0x20)
        : name(std::move(stored)), size(bytes), folder(index), dosDate(date), dosTime(time),
          attributes(attrib) {}
    std::string name;
    std::uint32_t size;
    std::uint16_t folder;     // 0FFFDh and up: continued from or in another cabinet
    std::uint16_t dosDate;    // 1993-06-10 unless given
    std::uint16_t dosTime;    // 21:05
    std::uint16_t attributes; // 80h: the name is UTF-8
};

// A cabinet's layout: the header, the folder table, the file table, then one data block
// of four bytes for each folder.
struct Cabinet {
    std::vector<CabFile> files;
    std::uint16_t folders = 1;
    std::int64_t declaredFiles = -1;   // the header's file count; -1: the entries'
    std::int64_t declaredFolders = -1; // the header's folder count; -1: `folders`
    std::int64_t filesOffset = -1;     // where the header says the file table is; -1: there
    std::int64_t declaredSize = -1;    // the header's cabinet size; -1: the bytes made
    std::int64_t firstData = -1;       // where the first folder's data begins; -1: there
    int headerReserve = -1;            // with 0 and more: reserved areas of these sizes
    int folderReserve = 0;
    int dataReserve = 0;
    unsigned char versionMinor = 3, versionMajor = 1;
    bool withData = true;       // false: no data blocks, the folders' data at offset 0
    std::string previous, next; // the cabinets before and after, when not empty
};

inline std::string CabBytes(const Cabinet& cab) {
    std::uint16_t flags = 0;
    std::string after;
    if (cab.headerReserve >= 0) {
        flags |= 0x0004;
        after += Le16(static_cast<std::uint32_t>(cab.headerReserve)) +
                 static_cast<char>(cab.folderReserve) + static_cast<char>(cab.dataReserve) +
                 std::string(static_cast<std::size_t>(cab.headerReserve), 'R');
    }
    if (!cab.previous.empty()) {
        flags |= 0x0001;
        after += cab.previous + '\0' + "DISK1" + '\0';
    }
    if (!cab.next.empty()) {
        flags |= 0x0002;
        after += cab.next + '\0' + "DISK3" + '\0';
    }
    std::string table;
    for (const CabFile& f : cab.files)
        table += Le32(f.size) + Le32(0) + Le16(f.folder) + Le16(f.dosDate) + Le16(f.dosTime) +
                 Le16(f.attributes) + f.name + '\0';
    const std::size_t folderEntry = 8 + static_cast<std::size_t>(cab.folderReserve);
    const std::uint64_t filesAt = 36 + after.size() + cab.folders * folderEntry;
    // One data block per folder: checksum (4), packed and unpacked sizes (2 each), the
    // data block reserve, four bytes stored.
    const std::size_t block = 8 + static_cast<std::size_t>(cab.dataReserve) + 4;
    std::string data;
    for (int i = 0; cab.withData && i < cab.folders; ++i)
        data += Le32(0) + Le16(4) + Le16(4) + std::string(cab.dataReserve, 'D') + "DATA";
    for (int i = 0; i < cab.folders; ++i) {
        std::uint64_t at = cab.withData ? filesAt + table.size() + i * block : 0;
        if (i == 0 && cab.firstData >= 0)
            at = static_cast<std::uint64_t>(cab.firstData);
        after += Le32(static_cast<std::uint32_t>(at)) + Le16(1) + Le16(0) +
                 std::string(static_cast<std::size_t>(cab.folderReserve), 'F');
    }
    const std::uint64_t size = filesAt + table.size() + data.size();
    std::uint64_t count = cab.declaredFiles < 0 ? cab.files.size() : cab.declaredFiles;
    std::string header =
        "MSCF" + Le32(0) +
        Le32(static_cast<std::uint32_t>(cab.declaredSize < 0 ? size : cab.declaredSize)) + Le32(0) +
        Le32(cab.filesOffset < 0 ? filesAt : cab.filesOffset) + Le32(0) +
        static_cast<char>(cab.versionMinor) + static_cast<char>(cab.versionMajor) +
        Le16(static_cast<std::uint32_t>(cab.declaredFolders < 0 ? cab.folders
                                                                : cab.declaredFolders)) +
        Le16(static_cast<std::uint32_t>(count)) + Le16(flags) + Le16(0x1234) +
        Le16(cab.previous.empty() ? 0 : 1);
    return header + after + table + data;
}

} // namespace tavorn::test
