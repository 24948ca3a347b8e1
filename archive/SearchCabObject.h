// The CAB scanner: the Microsoft cabinet header and its folder and file tables.
#pragma once

#include "archive/SearchArcObject.h"

namespace tavorn {

// Lists the matching members of one cabinet (one cabinet of a set).
class SearchCabObject : public SearchArcObject {
  public:
    SearchCabObject(char** patterns, const std::string& path, const ArcSource* inside = nullptr);
    ~SearchCabObject() override;

    // Reads the cabinet header and lists the file table in its order; a damaged
    // header or table ends the scan with the bad-header message.
    void Run() override;

  private:
    // Reads the cabinet header up to the folder table and checks its version and where
    // the tables lie against the cabinet's size and the file; -1 when damaged.
    int ReadCabHeader();
    // Reads the folder table, noting a folder whose data lies past the end of the
    // cabinet or the file (dataPastEnd); -1 when the table cannot be read.
    int ReadCabFolders();
    // Reads the file entry at the position into the member record; -1 when damaged.
    int ReadCabFile();
    // Reads a zero-ended string of at most `longest` bytes (the zero not counted) into
    // storedName; -1 when the file or the bound ends first.
    int ReadCabString(std::size_t longest);

    unsigned char cabHeader[36] = {};
    std::uint16_t folderCount = 0;    // folder entries the header declares
    std::uint16_t entryCount = 0;     // file entries the header declares
    std::uint64_t cabinetSize = 0;    // the size the header gives the cabinet
    unsigned int folderEntrySize = 8; // a folder entry with its reserved area
    bool dataPastEnd = false;         // the cabinet or a folder's data reaches past the file
};

} // namespace tavorn
