// When the read-ahead's readers wake and how many of them work: a state machine of read
// times, apart from the pool that follows it, so that a table of read times tests it.
//
// On two cores or more the walk asks the pool from the start, and a few readers work
// while the disk is fast (one fewer than the cores, from two to four); on one core the
// pool wakes only once the walk's own reads show a slow disk (kSlowReads slow ones, at
// least one in kSlowShare).  The readers' reads are judged in rounds of kRound: every
// reader is put to work when one in kSlowShare was slow, only the few again when fewer
// than one in kFastShare were.  A count the user asked for puts all of them to work
// from the start.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavorn {

// How many readers work, and whether the walk asks the pool at all.
class ReadPacing {
  public:
    // A read is slow when it takes more than kSlowRead and kSlowEntry an entry (a
    // directory in the cache takes a few microseconds, and a few an entry even when each
    // is a link whose status is asked).
    static constexpr std::uint64_t kSlowRead = 50000;
    static constexpr std::uint64_t kSlowEntry = 5000;
    static constexpr unsigned kSlowReads = 4;
    static constexpr unsigned kSlowShare = 4;
    static constexpr unsigned kRound = 32;
    static constexpr unsigned kFastShare = 16;
    // The most readers at work while the disk is fast.
    static constexpr std::size_t kFewReaders = 4;
    // On a fast disk an idle reader is woken for this many requests at once (waking a
    // thread costs about what reading a cached directory does).
    static constexpr std::size_t kWakeBatch = 16;

    // Starts over for a pool of `readers` threads on `cores` cores; `asked` when the user
    // set the count.
    void Configure(std::size_t readers, std::size_t cores, bool asked);
    // True when the walk asks the pool for directories.
    bool Awake() const { return awake_; }
    // Tells how long the walk's own read of a directory of `entries` entries took, while
    // the pool sleeps (no reader runs yet).
    void NoteOwnRead(std::uint64_t nanoseconds, std::size_t entries);
    // Tells how long a reader's read took (under the pool's lock).
    void NoteRead(std::uint64_t nanoseconds, std::size_t entries);
    // True when a reader is to be woken (or started) with `working` at work and `pending`
    // requests waiting.
    bool WantsReader(std::size_t working, std::size_t pending) const;
    // Fewer readers than configured could be made: at most `readers` work.
    void CapReaders(std::size_t readers);
    // The readers to be at work now, and those at work on a fast disk.
    std::size_t WantActive() const { return wantActive_; }
    std::size_t FewActive() const { return fewActive_; }

  private:
    // True when `nanoseconds` for `entries` entries is slow.
    static bool Slow(std::uint64_t nanoseconds, std::size_t entries) {
        return nanoseconds > kSlowRead + entries * kSlowEntry;
    }

    std::size_t readers_ = 0;
    bool awake_ = false;        // the walk's alone, as are the two counts below
    unsigned ownReads_ = 0;     // the walk's own reads timed
    unsigned slowOwnReads_ = 0; // and those of them found slow
    std::size_t fewActive_ = 1;
    std::size_t wantActive_ = 1;
    unsigned readsInRound_ = 0; // the readers' reads timed in this round
    unsigned slowInRound_ = 0;  // and those of them found slow
};

} // namespace tavorn
