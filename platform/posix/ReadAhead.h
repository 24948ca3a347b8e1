// Directories read ahead of the walk by a pool of reader threads, so that a cold disk has
// many requests in flight instead of one, and a warm one is read on other cores.
//
// The walk asks for the subdirectories it will enter next: those still to come of each
// level of its path (LevelChain::RequestAhead).  A reader opens one relative to its
// parent's descriptor, checks it, reads it whole, sorts it and gives it its aliases
// (ReadListingByHostName, FinishListing), and asks for its own subdirectories in turn, so
// that the readers go down the tree ahead of the walk.  Each request knows its place in
// the walk's order (a Place: its share of its parent's, split among the parent's
// entries), and the readers read the earliest first.  The walk takes a result when it
// enters that directory (Take), with its descriptor, so that each directory is opened
// once in all.  Whatever a reader could not do (a refused open, a file system mounted
// there, out of descriptors, a read that failed) is left to the walk, which does it as if
// nothing had been read ahead: the read-ahead changes when a directory is read, never
// what is listed.
//
// Every directory is known by an id: a level of the walk by its own, a directory read
// ahead by the id of its request, which the level keeps when the walk takes it.  Bounds:
// at most `Capacity` requests at once, pending, being read or done, each done one holding
// one descriptor and its listing; the readers' memory (the listings being read and done,
// their scratch) within kMostBytes, a read that would pass it given up and left to the
// walk.  A reader never ends the program: every allocation it makes may fail
// (names/FallibleArray.h), and what it cannot do for want of memory or of a thread is
// the walk's to do; when the walk itself runs out of memory, the pool gives back what
// it holds and reads nothing more (GiveBack).  Drop forgets everything (the prompt asks
// for it, so that nothing read before the user answered is shown after), and ReleaseLevel
// lets go of a parent before the walk closes its descriptor.
// Nothing read longer than kStaleAfter before the walk takes it is used either (the
// walk may have waited on a pipe, or been stopped): the walk opens that directory again
// and reads it itself.
#pragma once

#include "names/FallibleArray.h"
#include "platform/posix/AheadPlace.h"
#include "platform/posix/DirectoryListing.h"
#include "platform/posix/NodeSlab.h"
#include "platform/posix/PoolLock.h"
#include "platform/posix/ReadPacing.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavorn {

// The pool of reader threads and the directories they read.
//
// Who touches what: the walk's thread alone calls the public operations (the readers
// only run Reader); the fields marked TAVORN_GUARDED_BY only with lock_ held; the atomic
// ones anywhere; the rest are fixed once Configure, ExpectArchives and Prepare have run
// on the walk's thread, before the first reader starts, or are the walk's alone.
class ReadAhead {
  public:
    // No pool until Configure; it takes no memory before the first request, so that it
    // can be made before anything else.
    ReadAhead();
    // Stops the readers and closes what they hold.
    ~ReadAhead() TAVORN_NO_THREAD_SAFETY_ANALYSIS;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Sets the pool this process is to use: `asked` readers when the user asked for a
    // number (0 for none, at most kMostReadAhead), all of them at work from the start;
    // else (Platform::kReadAheadByDefault) kDefaultReaders, paced by ReadPacing on
    // `cores` cores.  On two cores or more the lock spins before it sleeps.  Its capacity
    // is a part of the `budget` level descriptors, and there is no pool when that part
    // would be too small to be worth it.  Readers are started as requests wait for them.
    void Configure(std::size_t budget, std::size_t cores, long asked);
    // The cores this process may run on.
    static std::size_t UsableCores();
    // True when the pool reads anything at all.
    bool On() const {
        return threads_.load(std::memory_order_relaxed) > 0 &&
               !spent_.load(std::memory_order_relaxed);
    }
    // True when the walk is to ask the pool for directories (ReadPacing::Awake).
    bool Wanted() const { return pacing_.Awake() && On(); }
    // Tells how long the walk's own read of a directory of `entries` entries took.
    void NoteOwnRead(std::uint64_t nanoseconds, std::size_t entries) {
        if (On())
            pacing_.NoteOwnRead(nanoseconds, entries);
    }
    // Makes what the requests are held in, once, before the walk's first request: 0, or
    // -1 when the memory for it cannot be had (then the pool reads nothing).
    int Prepare();
    // The most requests held at once (and so descriptors).
    std::size_t Capacity() const { return capacity_; }
    // The requests held, pending, being read or done.
    std::size_t Held() TAVORN_EXCLUDES(lock_);
    // The requests held whose parent is the directory known as `parent`: for the check
    // of a level's pins in debug builds.
    std::size_t HeldBelow(std::uint64_t parent) TAVORN_EXCLUDES(lock_);
    // Tells the pool where the walk is: the place of the directory it is in.  Past it the
    // readers go down into half the room only.  Set without the lock: a torn pair only
    // misplaces that line for a moment.
    void SetFocus(AheadPlace focus) {
        focusLo_.store(focus.lo, std::memory_order_relaxed);
        focusWidth_.store(focus.width, std::memory_order_relaxed);
    }
    // The walk's requests of one moment, under one taking of the lock; when it ends, a
    // reader is woken for what was asked.  It holds the lock for its whole life, which the
    // analysis cannot follow into an optional: its operations are left out of it.
    class Asking {
      public:
        // Takes `pool`'s lock.
        explicit Asking(ReadAhead& pool);
        // Fills the room the requests left, wakes a reader, and gives the lock back.
        ~Asking() TAVORN_NO_THREAD_SAFETY_ANALYSIS;
        Asking(const Asking&) = delete;
        Asking& operator=(const Asking&) = delete;
        // Asks for the directory `name` below `parentFd`, the directory known as
        // `parent` (at `depth` on the walk's path, on device `parentDev`), to be read;
        // `place` is its place in the walk.  The parent's descriptor must stay open until
        // ReleaseLevel(parent).  True when it is asked for (now or before), false when the
        // pool is full; `added` tells whether it was asked for by this call.
        bool Request(std::uint64_t parent, std::size_t depth, int parentFd, dev_t parentDev,
                     const char* name, AheadPlace place,
                     bool& added) TAVORN_NO_THREAD_SAFETY_ANALYSIS;

      private:
        ReadAhead& pool_;
        PoolHold hold_;
        bool added_ = false;
    };
    // What Take did with the request for a directory.
    enum class Taking {
        kNotAsked,  // the pool held no request for it
        kForgotten, // it was asked for and not yet read: the request is gone
        kTaken      // read: its listing (unless stale) and what Taken holds are the walk's
    };
    // What the walk takes of a directory read ahead, besides its listing.
    struct Taken {
        int fd = -1;           // the directory, open for reading
        struct stat st {};     // its status
        std::uint64_t id = 0;  // how the pool knows it: the id its level takes
        std::size_t ahead = 0; // its first entry not yet asked for
        std::size_t below = 0; // the requests held whose parent it is: the level's pins
        bool stale = false;    // read longer than kStaleAfter ago: its listing is not given
    };
    // The directory `name` of the directory known as `parent`: waits while it is being
    // read.  Taken: its listing (finished: aliases, alias order) and what `taken` holds
    // are the walk's; read longer than kStaleAfter ago, it comes `stale`, without its
    // listing, and the walk opens it again by name, keeping the descriptor and the
    // requests below it only when that is the same directory.  Every outcome leaves no
    // request for it in the pool.  After it no reader adds a request below it (readers ask
    // only for the subdirectories of the jobs the pool holds done), so that `below` is an
    // upper bound of what the pool will ever hold below it, short of the walk's own
    // requests.
    Taking Take(std::uint64_t parent, const char* name, DirectoryListing& listing, Taken& taken)
        TAVORN_EXCLUDES(lock_);
    // Forgets every request below the directory known as `parent` not yet being read,
    // and waits for those being read; what is done stays, and their number is returned.
    // After it the parent's descriptor may be closed.
    std::size_t ReleaseLevel(std::uint64_t parent) TAVORN_EXCLUDES(lock_);
    // Forgets everything asked for below the directory known as `parent`, which has left
    // the walk's path, and below that, waiting for what is being read.
    void ForgetLevel(std::uint64_t parent) TAVORN_EXCLUDES(lock_);
    // Forgets everything, waiting for the reads in progress, and closes what is held.
    void Drop() TAVORN_EXCLUDES(lock_);
    // Called on the walk's thread when an allocation of its own fails: forgets everything
    // as Drop does, and reads nothing from then on, so that the walk has the memory the
    // pool held.  0 when the pool held something, -1 when it had nothing to give back.
    int GiveBack() TAVORN_EXCLUDES(lock_);
    // The extensions of the archives the walk will open (".ZIP") and the bytes their scan
    // reads first: a reader asks the host to read those bytes of each such file of a
    // directory it has read (no more: the scan then reads from each header on, and a
    // longer hint makes the host read the members' data as well).  Set before the first
    // request.
    void ExpectArchives(const char* const* extensions, std::size_t count, std::size_t firstRead);
    // For tests of the pool's states: a function a reader calls with `context` and the
    // directory's name, without the lock, before each read.  Set before the first request.
    using ReadHook = void (*)(void* context, const char* name);
    void SetReadHook(ReadHook hook, void* context) {
        hook_ = hook;
        hookContext_ = context;
    }
    // How long a directory read ahead may wait for the walk, in nanoseconds from just
    // before its open: one read longer ago (the walk blocked writing to a slow pipe, or
    // was stopped) may have changed since, and the walk reads it again.  One second: no
    // one can see a line and change the tree within it, and it is twice the longest wait
    // of an ordinary run of the 200,000-file tree (a listing waits at most about as long
    // as the run so far: asked for at the top, it is taken when the walk gets there).  In
    // a longer run one that waits longer costs the walk a read of a directory just read,
    // a few microseconds; what was read below it is kept.
    static constexpr std::uint64_t kStaleAfter = 1000000000;

    // The most bytes the readers hold at once: the listings being read and done, and
    // their scratch.
    static constexpr std::size_t kMostBytes = 8u << 20;
    // The room a read must find in kMostBytes to be started: a read that runs out of it is
    // given up, its work lost.
    static constexpr std::size_t kReadRoom = 256u << 10;
    // The longest name read ahead (a longer one is read by the walk): a request holds its
    // name in place, with no memory of its own.
    static constexpr std::size_t kMostName = 255;
    // The stack of a reader thread: the directory reads keep their buffers on the heap.
    static constexpr std::size_t kReaderStack = 256u << 10;
    // The most entries of a directory whose scratch a reader keeps for the next.
    static constexpr std::size_t kReaderKeeps = 4096;
    // The ids of requests, apart from the walk's own serials; a request's id also tells
    // the order the requests came in.
    static constexpr std::uint64_t kRequestIds = std::uint64_t(1) << 63;
    // How long the lock spins before it sleeps, on two cores or more: longer than the lock
    // is ever held, shorter than a thread's time slice.
    static constexpr std::uint64_t kLockSpin = 50000;

  private:
    enum class State { kPending, kReading, kDone };
    // A job's key: its parent's id and its host name, held in place; a parent's jobs are
    // next to each other.
    struct Key {
        std::uint64_t first = 0; // the parent's id
        std::size_t length = 0;
        char name[kMostName + 1] = {}; // the name and a zero byte
        // The parent `parent`'s entry `entry` (at most kMostName bytes).
        Key(std::uint64_t parent, std::string_view entry) : first(parent), length(entry.size()) {
            entry.copy(name, entry.size());
        }
        // The name.
        std::string_view Name() const { return std::string_view(name, length); }
    };
    // Orders keys, and a key against a parent and a name.
    struct KeyLess {
        using is_transparent = void;
        static std::string_view NameOf(const Key& key) { return key.Name(); }
        static std::string_view NameOf(const std::pair<std::uint64_t, std::string_view>& key) {
            return key.second;
        }
        template <typename A, typename B> bool operator()(const A& a, const B& b) const {
            return a.first != b.first ? a.first < b.first : NameOf(a) < NameOf(b);
        }
    };
    // One directory asked for.
    struct Job {
        std::uint64_t id = 0; // from kRequestIds on, in the order asked
        std::size_t depth = 0;
        std::uint64_t opened = 0; // once read: the monotonic time just before its openat
        AheadPlace place;
        int parentFd = -1;
        dev_t parentDev = 0;
        const Key* key = nullptr; // where it is held: its parent and name
        State state = State::kPending;
        int fd = -1;
        struct stat st {};
        DirectoryListing listing;  // the reader's while it reads, then held done
        std::size_t bytes = 0;     // what the listing holds, once done
        std::size_t nextChild = 0; // once done: its first entry not yet asked for
        AheadPlace nextPlace;      // the place of that entry
    };
    using Jobs = std::map<Key, Job, KeyLess, SlabAllocator<std::pair<const Key, Job>>>;
    // Jobs in the walk's order by their place `Where`: the earliest, then the deepest,
    // then the first asked.
    template <AheadPlace Job::*Where> struct Earlier {
        bool operator()(const Job* a, const Job* b) const {
            if ((a->*Where).lo != (b->*Where).lo)
                return (a->*Where).lo < (b->*Where).lo;
            if (a->depth != b->depth)
                return a->depth > b->depth;
            return a->id < b->id;
        }
    };
    // What each reader starts with, made by Prepare and Grow.
    struct ReaderStart {
        ReadAhead* pool = nullptr;
        ListingScratch* scratch = nullptr; // the reader's from its start
    };

    // The reader threads' body.
    static void* RunReader(void* start);
    // Reads jobs with `scratch` until the pool stops.
    void Reader(ListingScratch& scratch) TAVORN_EXCLUDES(lock_);
    // Starts one more reader when a request waits and no reader is idle.
    void Grow() TAVORN_REQUIRES(lock_);
    // Wakes an idle reader for the pending requests, or starts one, unless enough are at
    // work.
    void WakeReader() TAVORN_REQUIRES(lock_);
    // The job to read next, or null.
    Job* Next() TAVORN_REQUIRES(lock_);
    // True when the readers' memory has no room for another read.
    bool Full() const {
        return heldBytes_.load(std::memory_order_relaxed) + kReadRoom > kMostBytes;
    }
    // Asks for the next subdirectories of the done jobs, the earliest first, while there
    // is room.  Readers add requests here only, below jobs held done: never below one the
    // walk has taken (Take's premise).
    void Refill() TAVORN_REQUIRES(lock_);
    // Files done job `job` among those with subdirectories to ask for, from its entry
    // `from` on.
    void FileNext(Job& job, std::size_t from) TAVORN_REQUIRES(lock_);
    // Adds a request when there is room; false when it cannot be held (a name too long,
    // no memory for its node).
    bool Add(std::uint64_t parent, std::size_t depth, int parentFd, dev_t parentDev,
             std::string_view name, AheadPlace place) TAVORN_REQUIRES(lock_);
    // The jobs whose parent is the directory known as `parent`, which are next to each
    // other.
    std::pair<Jobs::iterator, Jobs::iterator> Children(std::uint64_t parent) TAVORN_REQUIRES(lock_);
    // How many they are.
    std::size_t ChildCount(std::uint64_t parent) TAVORN_REQUIRES(lock_);
    // Waits until a read ends, the lock held by `hold` given back meanwhile.
    void WaitForRead(PoolHold& hold) TAVORN_REQUIRES(lock_);
    // Removes the jobs whose parent is `parent` (those done only with `done`) and every
    // job below them, after waiting for those being read.
    void RemoveBelow(std::uint64_t parent, bool done, PoolHold& hold) TAVORN_REQUIRES(lock_);
    // Removes job `job` and releases what it holds.
    void Remove(Job& job) TAVORN_REQUIRES(lock_);
    // Asks the host to read ahead the first bytes of the archives among the files of
    // `listing`, the directory `fd`.
    void ReadArchivesAhead(int fd, const DirectoryListing& listing) const;

    // Fixed once configured (the walk's thread, before any reader).
    std::size_t capacity_ = 0;
    std::size_t descriptors_ = 0; // the most the process holds: its levels and the pool's
    std::vector<std::string> archiveExtensions_; // upper case, with the dot
    std::size_t archiveAhead_ = 0;               // the bytes of each asked for
    ReadHook hook_ = nullptr;
    void* hookContext_ = nullptr;
    // The walk's alone.
    bool prepared_ = false; // the slabs and the tables below are made
    // Anywhere.
    std::atomic<std::size_t> threads_{0};   // the most readers (fewer once one cannot start)
    std::atomic<bool> spent_{false};        // given back for the walk's memory: nothing is read
    std::atomic<std::uint64_t> focusLo_{0}; // the place of the directory the walk is in
    std::atomic<std::uint64_t> focusWidth_{~std::uint64_t(0)};
    std::atomic<std::size_t> heldBytes_{0}; // the readers' memory, against kMostBytes
    // The pacing: its wake state the walk's alone (before any reader runs), its rounds
    // under the lock.
    ReadPacing pacing_;
    PoolLock lock_;
    // Under the lock.
    bool stopping_ TAVORN_GUARDED_BY(lock_) = false;
    bool dropping_ TAVORN_GUARDED_BY(lock_) = false; // Drop waits for the reads in progress
    std::uint64_t ids_ TAVORN_GUARDED_BY(lock_) = kRequestIds;
    FallibleArray<pthread_t> readers_ TAVORN_GUARDED_BY(lock_);  // room made by Prepare
    FallibleArray<ReaderStart> starts_ TAVORN_GUARDED_BY(lock_); // room made by Prepare
    FallibleArray<Job*> gathered_ TAVORN_GUARDED_BY(lock_);      // RemoveBelow's, likewise
    std::size_t idle_ TAVORN_GUARDED_BY(lock_) = 0;              // readers waiting for a job
    std::size_t reading_ TAVORN_GUARDED_BY(lock_) = 0;           // jobs being read
    std::size_t givenBackReaders_ TAVORN_GUARDED_BY(lock_) = 0;  // scratch given back
    bool walkWaits_ TAVORN_GUARDED_BY(lock_) = false;            // the walk waits for a read to end
    NodeSlab jobNodes_ TAVORN_GUARDED_BY(lock_);
    NodeSlab pendingNodes_ TAVORN_GUARDED_BY(lock_);
    NodeSlab unfinishedNodes_ TAVORN_GUARDED_BY(lock_);
    Jobs jobs_ TAVORN_GUARDED_BY(lock_);
    // By their own place.
    std::set<Job*, Earlier<&Job::place>, SlabAllocator<Job*>> pending_ TAVORN_GUARDED_BY(lock_);
    // Done, by their next's place.
    std::set<Job*, Earlier<&Job::nextPlace>, SlabAllocator<Job*>>
        unfinished_ TAVORN_GUARDED_BY(lock_);
    PoolSignal work_; // a job to read, or the pool stops
    PoolSignal done_; // a read has ended
};

} // namespace tavorn
