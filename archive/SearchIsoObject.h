// The ISO 9660 scanner: a CD image's volume descriptors and the directory tree of its
// primary volume, with the archives stored in it scanned in place.
#pragma once

#include "archive/IsoFields.h"
#include "archive/SearchArcObject.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavorn {

// Lists the matching files and directories of one CD image.
class SearchIsoObject : public SearchArcObject {
  public:
    // A scanner of the image at `path` (or, with `inside`, of the one that lies there);
    // a file on the image whose name `findScan` gives a scan is scanned in place after
    // its line.
    SearchIsoObject(char** patterns, const std::string& path, ArchiveScanFinder findScan,
                    const ArcSource* inside = nullptr);
    ~SearchIsoObject() override;

    // Finds the primary volume and lists its tree depth first, each directory's records
    // in their order; a file that is not an ISO 9660 image lists nothing and says
    // nothing, a damaged directory ends with the bad-header message.
    void Run() override;
    // Makes each member's stored name (storedName) its long path: Rock Ridge names, else
    // Joliet ones, else the primary names, joined by '/'.
    void WantLongNames(bool wanted) { longNames = wanted; }

  protected:
    // Matches and lists the member whose record was read last (storedName holds its
    // path); a scan of the record alone, in tests, replaces it.
    virtual void ListCurrent() { ListMatches(headingShown); }

  private:
    // One directory on the descent path: where its next record is read, where it ends,
    // and the lengths of the three paths up to it.
    struct IsoLevel {
        std::uint64_t at = 0;
        std::uint64_t end = 0;
        std::size_t storedLength = 0; // in treePath
        std::size_t shownLength = 0;  // in shownPath
        std::size_t longLength = 0;   // in longPath
    };

    // Reads the volume descriptors from sector 16 to the terminator (at most
    // kMostDescriptors): 0 with the primary volume's root found, 1 when the file holds
    // no ISO 9660 volume, -1 when its descriptors are damaged.
    int ReadVolumeDescriptors();
    // Walks the primary tree from its root, listing every file and directory.
    void WalkTree();
    // Reads the record at the deepest level's position into `record` (its bytes in
    // recordBytes), moving the level on: 0 for a record, 1 for the end of the directory
    // or of a sector's records, -1 when damaged.
    int NextRecord(IsoLevel& level, IsoRecord& record);
    // Lists the file or directory whose last record is `record` (for a multi-extent file,
    // the extents gathered before it count too) and enters a directory.
    void TakeRecord(const IsoRecord& record, std::size_t depth);
    // Takes the Rock Ridge name of `record` into rockRidge (its continuation areas read
    // too, at most kMostContinuations); `root` for the root's own record.
    void ReadRockRidge(const IsoRecord& record, bool root);
    // Reads the Joliet tree into jolietDirs and jolietFiles (under long names only, at
    // most kMostJolietNames names); a damaged Joliet tree is read as far as it goes.
    void ReadJolietTree();
    // The Joliet path of the directory jolietDirs[index], its names joined by '/'.
    void JolietPath(std::size_t index, std::string& path) const;
    // The long path of the file whose data begins at `dataAt` and holds `size` bytes, by
    // the Joliet tree, into `path`; -1 when the tree has no such file (an empty file,
    // whose data is nowhere, or one past the bound).
    int JolietFilePath(std::uint64_t dataAt, std::uint64_t size, std::string& path) const;
    // The Joliet path of the directory whose records begin at `dataAt` (found by the
    // first file with data among its first kMostPeeks records) into `path`; -1 when none.
    int JolietDirectoryPath(std::uint64_t dataAt, std::uint64_t size, std::string& path);
    // Writes the bad-header message, once for the image.
    void NoteBadHeader();
    // True when [offset, offset + length) lies in the file.
    bool InFile(std::uint64_t offset, std::uint64_t length) const;

    ArchiveScanFinder findScan; // the scans of the archives on the image, or null
    bool longNames = false;
    bool reported = false;
    bool headingShown = false;
    std::uint64_t blockSize = 2048;
    IsoRecord root; // the primary volume's root directory record
    unsigned char rootBytes[34] = {};
    bool joliet = false; // a Joliet volume was found
    unsigned char jolietRootBytes[34] = {};
    std::vector<IsoLevel> levels;              // the descent path, deepest last
    std::unordered_set<std::uint32_t> entered; // the directories' first blocks, once each
    std::uint64_t steps = 0;                   // records and sectors read, bounded by kMostSteps
    unsigned char recordBytes[256] = {};
    std::vector<ArcExtent> extents; // the runs of the file being read, in the image
    std::uint64_t pendingSize = 0;  // the bytes of a multi-extent file's records so far
    RockRidgeState rockRidge;
    std::size_t rockRidgeSkip = 0;
    // A directory of the Joliet tree: its parent's index (the root is 0, its own parent)
    // and its name.
    struct JolietDir {
        std::size_t parent = 0;
        std::string name;
    };
    // A file of the Joliet tree: its data's size, its directory and its name.
    struct JolietFile {
        std::uint64_t size = 0;
        std::size_t dir = 0;
        std::string name;
    };
    std::vector<JolietDir> jolietDirs;
    std::unordered_map<std::uint64_t, JolietFile> jolietFiles; // by the data's first byte
    std::string treePath;                                      // primary names joined by '/'
    std::string shownPath; // the image's path and the 8.3 names, joined by '\'
    std::string longPath;  // long names joined by '/'
    std::string component, jolietPath;
};

} // namespace tavorn
