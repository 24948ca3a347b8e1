// When the read-ahead's readers wake and how many of them work: a state machine of read
// times, apart from the pool that follows it, so that a table of read times tests it.
//
// A read is slow when its thread spent more than kBlocked of it blocked: its wall time
// less the thread's CPU time.  However large, a directory in the cache is read without
// blocking; a cold one of a few entries blocks for the disk's whole wait.  On two cores
// or more the walk asks the pool from the start, and a few readers work while the disk
// is fast (one fewer than the cores, from two to four); on one core the pool wakes only
// once the walk's own reads show a slow disk (kSlowReads slow ones, at least one in
// kSlowShare).  The readers' reads are judged in rounds of kRound: every reader is put to
// work when one in kSlowShare was slow, only the few again when fewer than one in
// kFastShare were.  A count the user asked for puts all of them to work from the start.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavorn {

// How many readers work, and whether the walk asks the pool at all.
class ReadPacing {
  public:
    // A read is slow when its thread was blocked for more than this: a read that waited
    // for a disk of the last decades waited longer, a cached one not at all.
    static constexpr std::uint64_t kBlocked = 20000;
    // The thread's CPU time of a read, when it was not taken: reading it costs a system
    // call, and it is taken only after a read whose wall time passed kBlocked
    // (MayHaveBlocked), since a shorter one cannot have been blocked for longer.
    static constexpr std::uint64_t kNoCpuTime = ~std::uint64_t(0);
    static constexpr unsigned kSlowReads = 4;
    static constexpr unsigned kSlowShare = 4;
    static constexpr unsigned kRound = 32;
    static constexpr unsigned kFastShare = 16;
    // The most readers at work while the disk is fast.
    static constexpr std::size_t kFewReaders = 4;
    // The most at work on one core, unless the user asked for more.
    static constexpr std::size_t kMostOnOneCore = 16;
    // On a fast disk an idle reader is woken for this many requests at once (waking a
    // thread costs about what reading a cached directory does).
    static constexpr std::size_t kWakeBatch = 16;

    // Starts over for a pool of `readers` threads on `cores` cores; `asked` when the user
    // set the count.
    void Configure(std::size_t readers, std::size_t cores, bool asked);
    // True when the walk asks the pool for directories.
    bool Awake() const { return awake_; }
    // Tells how long the walk's own read of a directory took, while the pool sleeps (no
    // reader runs yet): `wall` nanoseconds, of which the thread ran for `cpu` (kNoCpuTime
    // when it was not taken).
    void NoteOwnRead(std::uint64_t wall, std::uint64_t cpu);
    // True when the walk is to take its thread's CPU time over its next read: the last
    // one was long enough to have been blocked.
    bool WantsCpuTime() const { return wantsCpu_; }
    // Tells how long a reader's read took, as NoteOwnRead (under the pool's lock).
    void NoteRead(std::uint64_t wall, std::uint64_t cpu);
    // True when a read of `wall` nanoseconds may have been blocked for longer than
    // kBlocked: a thread times its next read by its CPU time too.
    static bool MayHaveBlocked(std::uint64_t wall) { return wall > kBlocked; }
    // True when a reader is to be woken (or started) with `working` at work and `pending`
    // requests waiting.
    bool WantsReader(std::size_t working, std::size_t pending) const;
    // Fewer readers than configured could be made: at most `readers` work.
    void CapReaders(std::size_t readers);
    // The readers to be at work now, and those at work on a fast disk.
    std::size_t WantActive() const { return wantActive_; }
    std::size_t FewActive() const { return fewActive_; }

  private:
    // How a read of `wall` nanoseconds, `cpu` of them on the core, is judged.
    enum class Judged { kFast, kSlow, kUntold };
    static Judged Judge(std::uint64_t wall, std::uint64_t cpu) {
        if (!MayHaveBlocked(wall))
            return Judged::kFast;
        if (cpu == kNoCpuTime)
            return Judged::kUntold; // long, and what of it was spent blocked is not known
        return cpu < wall && wall - cpu > kBlocked ? Judged::kSlow : Judged::kFast;
    }

    std::size_t readers_ = 0;   // the most at work at once
    bool awake_ = false;        // the walk's alone, as are the two counts below
    unsigned ownReads_ = 0;     // the walk's own reads timed
    unsigned slowOwnReads_ = 0; // and those of them found slow
    bool wantsCpu_ = false;     // the last own read was long enough to have been blocked
    std::size_t fewActive_ = 1;
    std::size_t wantActive_ = 1;
    unsigned readsInRound_ = 0; // the readers' reads timed in this round
    unsigned slowInRound_ = 0;  // and those of them found slow
};

} // namespace tavorn
