// The 7z scanner: the signature header, the next header (plain, or encoded and unpacked
// by the LZMA or LZMA2 decoder) and its members.
#pragma once

#include "archive/SearchArcObject.h"
#include "archive/SevenZipHeader.h"

#include <vector>

namespace tavorn {

// Lists the matching members of one 7z archive.
class Search7zObject : public SearchArcObject {
  public:
    Search7zObject(char** patterns, const std::string& path);
    ~Search7zObject() override;

    // Reads the signature header and the header database, then lists the members in
    // the header's order; a damaged, encrypted or unreadable header ends the scan with
    // the bad-header message before any member is listed.
    void Run() override;

  private:
    // Reads the header that the signature header points to (its "next header") into
    // `header`, an encoded one unpacked; 1 for an archive with no header (empty), -1 when
    // damaged.
    int ReadHeaderDatabase();
    // Replaces the encoded header in `header` by what its streams info unpacks to; -1
    // when damaged, encrypted, of a method the scan does not decode, or past the bound.
    int UnpackHeader();
    // Fills the member record from `member`.
    void TakeMember(const SevenZipMember& member);

    std::vector<unsigned char> header; // the header database, as read or unpacked
    SevenZipHeader database;
};

} // namespace tavorn
