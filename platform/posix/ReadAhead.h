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

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavorn {

struct DirectoryListing;
struct ListingScratch;

// The pool's lock: a mutex that spins before it sleeps, since it is held for a few map
// operations at a time, and a thread that sleeps on it costs a wake-up (tens of
// microseconds, more on a virtual machine) to whoever gives it back.
class PoolLock {
  public:
    PoolLock() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~PoolLock() {
        pthread_mutex_destroy(&mutex_);
    }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;
    // Takes the lock: spins for up to `SetSpin`'s time while another thread holds it, then
    // sleeps.
    void lock();
    // Gives it back.
    void unlock() {
        pthread_mutex_unlock(&mutex_);
    }
    // The mutex, for PoolSignal.
    pthread_mutex_t* Native() {
        return &mutex_;
    }
    // How long lock() spins before it sleeps: nothing on one core, where spinning only
    // keeps the holder from running.
    void SetSpin(std::uint64_t nanoseconds) {
        spin_ = nanoseconds;
    }

  private:
    pthread_mutex_t mutex_;
    std::uint64_t spin_ = 0;
};

// A condition to wait for under the PoolLock.
class PoolSignal {
  public:
    PoolSignal() { pthread_cond_init(&cond_, nullptr); }
    ~PoolSignal() { pthread_cond_destroy(&cond_); }
    PoolSignal(const PoolSignal&) = delete;
    PoolSignal& operator=(const PoolSignal&) = delete;
    // Waits for a signal with `hold`'s lock given back meanwhile.
    void wait(std::unique_lock<PoolLock>& hold) {
        pthread_cond_wait(&cond_, hold.mutex()->Native());
    }
    // Wakes one waiter.
    void notify_one() { pthread_cond_signal(&cond_); }
    // Wakes every waiter.
    void notify_all() { pthread_cond_broadcast(&cond_); }

  private:
    pthread_cond_t cond_;
};

// A monotonic clock's reading, in nanoseconds: what times a directory read.
std::uint64_t MonotonicNanoseconds();

// Where a directory falls in the walk's order: the share [lo, lo + width) of the whole
// walk that its subtree takes.  The base takes all of it; the entry k of a directory of
// n entries takes the k-th n-th of its directory's share.  Shares too small to split
// again come out equal, and then the deeper is read first.
struct AheadPlace {
    std::uint64_t lo = 0;
    std::uint64_t width = ~std::uint64_t(0);
    // True when `place` is in this one's share.
    bool Holds(AheadPlace place) const {
        return place.lo >= lo && (width == 0 ? place.lo == lo : place.lo - lo < width);
    }
    // The place of entry `k` of `n` entries of the directory at this place.
    AheadPlace Entry(std::size_t k, std::size_t n) const {
        AheadPlace place;
        place.width = n > 0 ? width / n : width;
        place.lo = lo + place.width * k;
        return place;
    }
};

// The nodes of one node-based container, from chunks that are never given back until
// the slab goes: a node is taken and given back without the C library, and a chunk is
// asked for only by Reserve, which may fail, so that nothing that holds the pool's lock
// waits on the allocation-failure handler.
class NodeSlab {
  public:
    // Nodes of at most `block` bytes.
    explicit NodeSlab(std::size_t block) : block_((block + 15) / 16 * 16) {}
    ~NodeSlab();
    NodeSlab(const NodeSlab&) = delete;
    NodeSlab& operator=(const NodeSlab&) = delete;
    // Makes sure a node can be taken: 0, or -1 when the memory cannot be had.
    int Reserve();
    // A node of `bytes` bytes, which Reserve made sure of.
    void* Take(std::size_t bytes);
    // Gives a node back.
    void Give(void* node);

  private:
    static constexpr std::size_t kChunkNodes = 64;
    std::size_t block_;
    void* free_ = nullptr;   // the nodes given back, each holding the next
    void* chunks_ = nullptr; // the chunks, each holding the one before at its start
};

// The allocator of a container whose nodes come from a NodeSlab.
template <typename T> struct SlabAllocator {
    using value_type = T;
    NodeSlab* slab;
    explicit SlabAllocator(NodeSlab* from) : slab(from) {}
    template <typename U> SlabAllocator(const SlabAllocator<U>& other) : slab(other.slab) {}
    T* allocate(std::size_t n) { return static_cast<T*>(slab->Take(n * sizeof(T))); }
    void deallocate(T* node, std::size_t) { slab->Give(node); }
    template <typename U> bool operator==(const SlabAllocator<U>& other) const {
        return slab == other.slab;
    }
    template <typename U> bool operator!=(const SlabAllocator<U>& other) const {
        return slab != other.slab;
    }
};

// The pool of reader threads and the directories they read.
class ReadAhead {
  public:
    // No pool until Configure; it takes no memory before the first request, so that it
    // can be made before anything else.
    ReadAhead();
    // Stops the readers and closes what they hold.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Sets the pool this process is to use: `asked` readers when the user asked for a
    // number (0 for none, at most kMostReadAhead), all of them at work from the start;
    // else (Platform::kReadAheadByDefault) kDefaultReaders, asked from the start when the
    // process may run on `cores` of two or more (one fewer than the cores at work while
    // the disk is fast, from two to four), else once the walk's own reads show a slow
    // disk.  On two cores or more the lock spins before it sleeps.  Its capacity
    // is a part of the `budget` level descriptors, and there is no pool when that part
    // would be too small to be worth it.  Readers are started as requests wait for them.
    void Configure(std::size_t budget, std::size_t cores, long asked);
    // The cores this process may run on.
    static std::size_t UsableCores();
    // True when the pool reads anything at all.
    bool On() const { return threads_.load(std::memory_order_relaxed) > 0 && !spent_; }
    // True when the walk is to ask the pool for directories: from the start on two cores
    // or more, or when the environment asked for readers; else once the walk's own reads
    // have shown the disk to be slow (one core reads a warm cache fastest alone).
    bool Wanted() const { return awake_ && On(); }
    // Tells how long the walk's own read of a directory of `entries` entries took.
    void NoteOwnRead(std::uint64_t nanoseconds, std::size_t entries) {
        if (awake_ || !On())
            return;
        ++ownReads_;
        if (nanoseconds > kSlowRead + entries * kSlowEntry)
            ++slowReads_;
        // Slow reads that keep coming, not one the scheduler delayed.
        if (slowReads_ >= kSlowReads && slowReads_ * kSlowShare >= ownReads_) {
            awake_ = true;
            wantActive_ = threads_.load(std::memory_order_relaxed); // no reader runs yet
        }
    }
    // Makes what the requests are held in, once, before the walk's first request: 0, or
    // -1 when the memory for it cannot be had (then the pool reads nothing).
    int Prepare();
    // The most requests held at once (and so descriptors).
    std::size_t Capacity() const { return capacity_; }
    // The requests held, pending, being read or done.
    std::size_t Held();
    // Tells the pool where the walk is: the place of the directory it is in.  Past it the
    // readers go down into half the room only.  Set without the lock: a torn pair only
    // misplaces that line for a moment.
    void SetFocus(AheadPlace focus) {
        focusLo_.store(focus.lo, std::memory_order_relaxed);
        focusWidth_.store(focus.width, std::memory_order_relaxed);
    }
    // The walk's requests of one moment, under one taking of the lock; when it ends, a
    // reader is woken for what was asked.
    class Asking {
      public:
        // Takes `pool`'s lock.
        explicit Asking(ReadAhead& pool);
        // Fills the room the requests left, wakes a reader, and gives the lock back.
        ~Asking();
        Asking(const Asking&) = delete;
        Asking& operator=(const Asking&) = delete;
        // Asks for the directory `name` below `parentFd`, the directory known as
        // `parent` (at `depth` on the walk's path, on device `parentDev`), to be read;
        // `place` is its place in the walk.  The parent's descriptor must stay open until
        // ReleaseLevel(parent).  True when it is asked for (now or before), false when the
        // pool is full; `added` tells whether it was asked for by this call.
        bool Request(std::uint64_t parent, std::size_t depth, int parentFd, dev_t parentDev,
                     const char* name, AheadPlace place, bool& added);

      private:
        ReadAhead& pool_;
        std::unique_lock<PoolLock> hold_;
        bool added_ = false;
    };
    // What the walk takes of a directory read ahead, besides its listing.
    struct Taken {
        int fd = -1;           // the directory, open for reading
        struct stat st {};     // its status
        std::uint64_t id = 0;  // how the pool knows it
        std::size_t ahead = 0; // its first entry not yet asked for
        std::size_t below = 0; // the requests held whose parent it is
        bool known = false;    // it was asked for: now taken, or forgotten when not yet read
        bool stale = false;    // read longer than kStaleAfter ago: its listing is not given
    };
    // The directory `name` of the directory known as `parent`: waits while it is being
    // read; true with its listing (finished: aliases, alias order) and what `taken`
    // holds moved out, false when it was not read ahead (then nothing is held for it).
    // Read longer than kStaleAfter ago, it comes `stale`, without its listing: the walk
    // opens it again by name, and keeps the descriptor and the requests below it only
    // when that is the same directory.  Either way the pool holds that request no longer.
    bool Take(std::uint64_t parent, const char* name, DirectoryListing& listing, Taken& taken);
    // Forgets every request below the directory known as `parent` not yet being read,
    // and waits for those being read; what is done stays, and their number is returned.
    // After it the parent's descriptor may be closed.
    std::size_t ReleaseLevel(std::uint64_t parent);
    // Forgets everything asked for below the directory known as `parent`, which has left
    // the walk's path, and below that, waiting for what is being read.
    void ForgetLevel(std::uint64_t parent);
    // Forgets everything, waiting for the reads in progress, and closes what is held.
    void Drop();
    // Called on the walk's thread when an allocation of its own fails: forgets everything
    // as Drop does, and reads nothing from then on, so that the walk has the memory the
    // pool held.  0 when the pool held something, -1 when it had nothing to give back.
    int GiveBack();
    // The extensions of the archives the walk will open (".ZIP") and the bytes their scan
    // reads first: a reader asks the host to read those bytes of each such file of a
    // directory it has read (no more: the scan then reads from each header on, and a
    // longer hint makes the host read the members' data as well).  Set before the first
    // request.
    void ExpectArchives(const char* const* extensions, std::size_t count, std::size_t firstRead);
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
    // The ids of requests, apart from the walk's own serials.
    static constexpr std::uint64_t kRequestIds = std::uint64_t(1) << 63;
    // A read is slow when it takes more than kSlowRead and kSlowEntry an entry (a
    // directory in the cache takes a few microseconds, and a few an entry even when each
    // is a link whose status is asked); the pool wakes after kSlowReads of them, when at
    // least one read in kSlowShare was slow.
    static constexpr std::uint64_t kSlowRead = 50000;
    static constexpr std::uint64_t kSlowEntry = 5000;
    static constexpr unsigned kSlowReads = 4;
    static constexpr unsigned kSlowShare = 4;
    // On a fast disk an idle reader is woken for this many requests at once (waking a
    // thread costs about what reading a cached directory does).
    static constexpr std::size_t kWakeBatch = 16;
    // How long the lock spins before it sleeps, on two cores or more: longer than the lock
    // is ever held, shorter than a thread's time slice.
    static constexpr std::uint64_t kLockSpin = 50000;
    // The readers' reads are judged in rounds of kRound: every reader is put to work when
    // one in kSlowShare was slow, only a few again when fewer than one in kFastShare.
    static constexpr unsigned kRound = 32;
    static constexpr unsigned kFastShare = 16;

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
        std::uint64_t id = 0;
        std::size_t depth = 0;
        std::uint64_t age = 0;    // the order the requests came in
        std::uint64_t opened = 0; // once read: the monotonic time just before its openat
        AheadPlace place;
        int parentFd = -1;
        dev_t parentDev = 0;
        const Key* key = nullptr; // where it is held: its parent and name
        State state = State::kPending;
        int fd = -1;
        struct stat st {};
        DirectoryListing* listing = nullptr; // its own, in `room`, while the job is held
        std::size_t bytes = 0;               // what the listing holds, once done
        std::size_t nextChild = 0;           // once done: its first entry not yet asked for
        AheadPlace nextPlace;                // the place of that entry
    };
    using Jobs = std::map<Key, Job, KeyLess, SlabAllocator<std::pair<const Key, Job>>>;
    // Jobs in the walk's order by their place `Where`: the earliest, then the deepest,
    // then the oldest.
    template <AheadPlace Job::*Where> struct Earlier {
        bool operator()(const Job* a, const Job* b) const {
            if ((a->*Where).lo != (b->*Where).lo)
                return (a->*Where).lo < (b->*Where).lo;
            if (a->depth != b->depth)
                return a->depth > b->depth;
            return a->age < b->age;
        }
    };

    // The reader threads' body.
    static void* RunReader(void* self);
    // Reads jobs with `scratch` until the pool stops.
    void Reader(ListingScratch& scratch);

    // Starts one more reader when a request waits and no reader is idle; the lock is
    // held.
    void Grow();
    // Wakes an idle reader for the pending requests, or starts one, unless enough are at
    // work; the lock is held.
    void WakeReader();
    // Tells how long a reader's read of a directory of `entries` entries took: a slow
    // disk puts every reader to work, a fast one (again) only a few; the lock is held.
    void NoteRead(std::uint64_t nanoseconds, std::size_t entries);
    // The job to read next, or null; the lock is held.
    Job* Next();
    // True when the readers' memory has no room for another read.
    bool Full() const {
        return heldBytes_.load(std::memory_order_relaxed) + kReadRoom > kMostBytes;
    }
    // Asks for the next subdirectories of the done jobs, the earliest first, while there
    // is room; the lock is held.
    void Refill();
    // Files done job `job` among those with subdirectories to ask for, from its entry
    // `from` on; the lock is held.
    void FileNext(Job& job, std::size_t from);
    // Adds a request; the lock is held and there is room.  False when it cannot be held
    // (a name too long, no memory for its node).
    bool Add(std::uint64_t parent, std::size_t depth, int parentFd, dev_t parentDev,
             std::string_view name, AheadPlace place);
    // The jobs whose parent is the directory known as `parent`, which are next to each
    // other; the lock is held.
    std::pair<Jobs::iterator, Jobs::iterator> Children(std::uint64_t parent);
    // How many they are; the lock is held.
    std::size_t ChildCount(std::uint64_t parent);
    // Waits until a read ends, the lock held by `hold` given back meanwhile.
    void WaitForRead(std::unique_lock<PoolLock>& hold);
    // Removes the jobs whose parent is `parent` (those done only with `done`) and every
    // job below them, after waiting for those being read; the lock is held by `hold`.
    void RemoveBelow(std::uint64_t parent, bool done, std::unique_lock<PoolLock>& hold);
    // Removes job `job` and releases what it holds; the lock is held.
    void Remove(Job& job);
    // Asks the host to read ahead the first bytes of the archives among the files of
    // `listing`, the directory `fd`.
    void ReadArchivesAhead(int fd, const DirectoryListing& listing) const;

    std::atomic<std::size_t> threads_{0}; // the most readers (fewer once one cannot start)
    std::size_t capacity_ = 0;
    std::size_t descriptors_ = 0; // the most the process holds: its levels and the pool's
    bool stopping_ = false;
    bool dropping_ = false;  // Drop waits for the reads in progress: nothing new starts
    bool awake_ = false;     // the walk asks the pool (the walk's thread alone reads this)
    bool spent_ = false;     // given back for the walk's memory: nothing is read any more
    bool prepared_ = false;  // the slabs and the tables below are made
    unsigned slowReads_ = 0; // the walk's own reads found slow
    unsigned ownReads_ = 0;  // the walk's own reads timed
    std::uint64_t ids_ = kRequestIds;
    std::uint64_t ages_ = 0;
    std::vector<std::string> archiveExtensions_; // upper case, with the dot
    std::size_t archiveAhead_ = 0;               // the bytes of each asked for
    FallibleArray<pthread_t> readers_;           // room for every reader made by Prepare
    // What each reader starts with, made by Prepare.
    struct ReaderStart {
        ReadAhead* pool = nullptr;
        ListingScratch* scratch = nullptr; // the reader's from its start
    };
    FallibleArray<ReaderStart> starts_;
    FallibleArray<Job*> gathered_;          // RemoveBelow's jobs, room for all made by Prepare
    std::size_t idle_ = 0;                  // readers waiting for a job
    std::size_t fewActive_ = 1;             // the readers at work on a fast disk
    std::size_t wantActive_ = 1;            // the readers to be at work: few, or all on a slow disk
    unsigned readsInRound_ = 0;             // the readers' reads timed in this round
    unsigned slowInRound_ = 0;              // and those of them found slow
    std::size_t reading_ = 0;               // jobs being read
    std::size_t givenBackReaders_ = 0;      // readers whose scratch is given back (GiveBack)
    bool walkWaits_ = false;                // the walk's thread waits for a read to end
    std::atomic<std::uint64_t> focusLo_{0}; // the place of the directory the walk is in
    std::atomic<std::uint64_t> focusWidth_{~std::uint64_t(0)};
    NodeSlab jobNodes_;
    NodeSlab pendingNodes_;
    NodeSlab unfinishedNodes_;
    NodeSlab listingNodes_;
    Jobs jobs_;
    // By their own place.
    std::set<Job*, Earlier<&Job::place>, SlabAllocator<Job*>> pending_;
    // Done, by their next's place.
    std::set<Job*, Earlier<&Job::nextPlace>, SlabAllocator<Job*>> unfinished_;
    std::atomic<std::size_t> heldBytes_{0}; // the readers' memory, against kMostBytes
    PoolLock lock_;
    PoolSignal work_; // a job to read, or the pool stops
    PoolSignal done_; // a read has ended
};

} // namespace tavorn
