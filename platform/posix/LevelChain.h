// The open directories of the current path: the levels of the walk and the directories
// the start path passed through, held by descriptor within a budget, and what the walk
// asks of the read-ahead and lets go of.
#pragma once

#include "platform/posix/DirectoryListing.h"
#include "platform/posix/ReadAhead.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavorn {

// One open directory of the current path: a level of the walk, or a directory the start
// path passed through.
struct HostLevel {
    int fd = -1; // -1 while closed to keep within the descriptor budget
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    std::uint64_t size = 0;     // the directory's own size, a hint of what its listing holds
    std::string hostName;       // its name in the level above; for the chain's base, its
                                // spelling from the working directory
    bool viaLink = false;       // reached by a name the host may follow (typed by the user)
    bool pathOnly = false;      // held only as a place (O_PATH): it can be searched, not read
    bool listed = false;        // a level of the walk: `listing` is its directory's listing
    std::size_t specLength = 0; // its directory path's length in the chain's spec path
    std::size_t index = 0;      // the current entry of its search
    std::uint64_t id = 0;       // tells this level from a later one at the same depth, and
                                // is how the read-ahead knows it: a serial of the chain's,
                                // or the id of the request it was read ahead by
    std::size_t ahead = 0;      // the first entry not yet asked of the read-ahead
    std::size_t pins = 0;       // its subdirectories the read-ahead may hold: never fewer
                                // than it holds, since readers use this level's descriptor
                                // (written by LevelChain::SetPins alone)
    bool readAhead = false;     // `listing` was read ahead, finished
    AheadPlace place;           // its place in the walk's order, for the read-ahead
    DirectoryListing listing;
};

// The directories from the base of the current path down to the deepest level, each
// known by device and inode and held by descriptor within a budget taken from the
// process's real limit.  Levels beyond the budget are closed and reopened on demand.
class LevelChain {
  public:
    LevelChain();
    ~LevelChain();
    LevelChain(const LevelChain&) = delete;
    LevelChain& operator=(const LevelChain&) = delete;

    // The number of levels, and level `i` (0 is the base).
    std::size_t Size() const { return levels_.size(); }
    HostLevel& At(std::size_t i) { return *levels_[i]; }
    HostLevel& Top() { return *levels_.back(); }
    // Adds an open directory as the deepest level; it owns `fd` from now on.
    // The base's `hostName` is its spelling from the working directory ("/", ".", "..").
    HostLevel& Push(int fd, const struct stat& st, std::string_view hostName, bool viaLink,
                    bool pathOnly = false);
    // Removes the deepest level, reopening the one above it when it was closed and its
    // search still has entries to come.
    void Pop();
    // Closes the descriptor of level `i`, which nothing will ask for again unless it is
    // reopened.
    void Close(std::size_t i);
    // Removes every level.
    void Clear();
    // The descriptor of level `i`, reopened when it was closed; -1 when that directory is
    // gone or is no longer the one that was listed.
    int Fd(std::size_t i);
    // Opens the directory `name` below `atFd` (following a link when `follow`) for reading,
    // or with `pathOnly` only as a place to search, within the budget: when the process is
    // out of descriptors, closes levels and tries again, and notes a host failure when
    // none is left to close.
    int OpenDirectory(int atFd, const char* name, bool follow, bool pathOnly = false);
    // Opens the file `name` below `atFd` for reading, within the budget like OpenDirectory.
    int OpenFile(int atFd, const char* name);
    // True when a walk level with this identity is on the current path (a mount loop).
    bool OnPath(dev_t dev, ino_t ino) const;
    // Marks the deepest level as a walk level, for the loop guard.
    void MarkListed();
    // The most level descriptors held at once.
    std::size_t Budget() const { return budget_; }
    // Reads ahead with `pool`, whose `descriptors` come out of the budget.
    void UseReadAhead(ReadAhead* pool, std::size_t descriptors);
    // Asks the read-ahead for the subdirectories the walk will enter next, nearest first:
    // those still to come of the deepest level, then of the levels above it.  It tells
    // the pool where the walk is, and takes the pool's lock only when there is something
    // to ask for.
    void RequestAhead();
    // Forgets everything read ahead; what is still to come is asked for again later.
    void DropReadAhead();
    // Sets the pins of `level`: how many of its subdirectories the read-ahead may hold.
    // The count only grows by the walk's own requests, since no reader asks for anything
    // below a level (a directory it has read is the pool's until the walk takes it).
    void SetPins(HostLevel& level, std::size_t pins);
    // Checks, in debug and sanitizer builds, that the read-ahead holds no more below
    // `level` than its pins: a level with none takes no lock when it is let go of.
    void CheckPins(const HostLevel& level);
    // Gives back what the read-ahead holds, for good: 0 when it held something.
    int GiveBackReadAhead();

    // The directory path of the deepest level as the walker spells it, then room to
    // spare: levels record their length in it.
    std::string specPath;

  private:
    // Closes open levels, shallowest first (never the deepest), until at most `keep` are
    // open.
    void Trim(std::size_t keep);
    // Reopens closed level `i` from the nearest open level above it by host names, the
    // base from the working directory when none is open.
    int ReopenFromAbove(std::size_t i);
    // Reopens closed level `k` below the descriptor `atFd`, checked by device and inode;
    // 0 or -1.
    int Reopen(std::size_t k, int atFd);
    // openat with `flags`, within the budget: when the process is out of descriptors,
    // closes levels and tries again.
    int OpenWithin(int atFd, const char* name, int flags);

    // Lets the read-ahead go of level `level` before its descriptor is closed: with
    // `leaving`, of what was read ahead for it too.  A level whose `pins` are 0 has
    // nothing in the pool, and the lock is not taken.
    void LetGo(HostLevel* level, bool leaving);

    std::vector<HostLevel*> levels_;
    std::vector<HostLevel*> spare_;  // removed levels, their listings kept for reuse
    ReadAhead* readAhead_ = nullptr; // the pool that reads ahead, if any
    std::size_t openCount_ = 0;      // levels whose descriptor is open
    std::size_t budget_ = 0;         // the most level descriptors held at once
    std::size_t shallowestOpen_ = 0; // no level above this one is open
    std::uint64_t serials_ = 0;      // the serial of the last level pushed
    struct IdentityHash {
        std::size_t operator()(const std::pair<dev_t, ino_t>& id) const {
            return static_cast<std::size_t>(id.second * 0x9E3779B97F4A7C15ull) ^
                   static_cast<std::size_t>(id.first);
        }
    };
    std::unordered_multiset<std::pair<dev_t, ino_t>, IdentityHash> listedIds_;
};

} // namespace tavorn
