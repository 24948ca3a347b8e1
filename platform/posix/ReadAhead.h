// Directories read ahead of the walk by a pool of reader threads, so that a cold disk has
// many requests in flight instead of one.
//
// The walk asks for the subdirectories it will enter next: those still to come of each
// level of its path (LevelChain::RequestAhead).  A reader opens one relative to its
// parent's descriptor, checks it, reads it sorted by host name (ReadListingByHostName)
// and asks for its own subdirectories in turn, so that the readers go down the tree ahead
// of the walk.  The deepest requests are read first, and of those the oldest: the order
// the walk will want them in, near enough.  The walk takes a result when it enters that
// directory (Take), with its descriptor, so that each directory is opened once in all,
// and gives it its aliases itself.  Whatever a reader could not do (a refused open, a
// file system mounted there, out of descriptors, a read that failed) is left to the walk,
// which does it as if nothing had been read ahead: the read-ahead changes when a
// directory is read, never what is listed.
//
// Every directory is known by an id: a level of the walk by its own, a directory read
// ahead by the id of its request, which the level keeps when the walk takes it.  Bounds:
// at most `Capacity` requests at once, pending, being read or done, each done one holding
// one descriptor and its listing, and no new read started while the listings done hold
// more than kMostBytes.  Drop forgets everything (the prompt asks for it, so that nothing
// read before the user answered is shown after), and ReleaseLevel lets go of a parent
// before the walk closes its descriptor.
#pragma once

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavorn {

struct DirectoryListing;

// The pool of reader threads and the directories they read.
class ReadAhead {
  public:
    // No pool until Configure; it takes no memory before the first request, so that it
    // can be made before anything else.
    ReadAhead() = default;
    // Stops the readers and closes what they hold.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Sets the pool this process is to use: TAVORN_READAHEAD readers when that is set (0
    // for none), else kDefaultReaders when the process may run on two cores or more and
    // none on one; its capacity a part of the `budget` level descriptors, and no pool
    // when that part would be too small to be worth it.  The readers start at the first
    // request.
    void Configure(std::size_t budget);
    // True when the pool reads anything at all.
    bool On() const { return threads_ > 0; }
    // True when the walk is to ask the pool for directories: from the start when the
    // environment asked for readers, else once the walk's own reads have shown the disk
    // to be slow (a warm cache is read fastest by the walk alone).
    bool Wanted() const { return awake_; }
    // Tells how long the walk's own read of a directory of `entries` entries took.
    void NoteOwnRead(std::uint64_t nanoseconds, std::size_t entries) {
        if (awake_ || threads_ == 0)
            return;
        ++ownReads_;
        if (nanoseconds > kSlowRead + entries * kSlowEntry)
            ++slowReads_;
        // Slow reads that keep coming, not one the scheduler delayed.
        if (slowReads_ >= kSlowReads && slowReads_ * kSlowShare >= ownReads_)
            awake_ = true;
    }
    // The most requests held at once (and so descriptors).
    std::size_t Capacity() const { return capacity_; }
    // The requests held, pending, being read or done.
    std::size_t Held();
    // Asks for the directory `name` below `parentFd`, the directory known as `parent`
    // (at `depth` on the walk's path, on device `parentDev`), to be read; the parent's
    // descriptor must stay open until ReleaseLevel(parent).  True when it is asked for
    // (now or before), false when the pool is full.
    bool Request(std::uint64_t parent, std::size_t depth, int parentFd, dev_t parentDev,
                 const char* name);
    // The directory `name` of the directory known as `parent`: waits while it is being
    // read; true with its descriptor, status, listing (sorted by host name, without
    // aliases) and id moved out, false when it was not read ahead (then nothing is held
    // for it).
    bool Take(std::uint64_t parent, const char* name, int& fd, struct stat& st,
              DirectoryListing& listing, std::uint64_t& id);
    // Forgets every request below the directory known as `parent` not yet being read,
    // and waits for those being read; what is done stays.  After it the parent's
    // descriptor may be closed.
    void ReleaseLevel(std::uint64_t parent);
    // Forgets everything asked for below the directory known as `parent`, which has left
    // the walk's path, and below that, waiting for what is being read.
    void ForgetLevel(std::uint64_t parent);
    // Forgets everything, waiting for the reads in progress, and closes what is held.
    void Drop();
    // The extensions of the archives the walk will open (".ZIP"): a reader asks the host
    // to read the first kArchiveAhead bytes of each such file of a directory it has read.
    // Set before the first request.
    void ExpectArchives(const char* const* extensions, std::size_t count);
    // The bytes of an archive asked for ahead.
    static constexpr long kArchiveAhead = 1 << 20;

    // The most bytes of listings held done at once.
    static constexpr std::size_t kMostBytes = 8u << 20;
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

  private:
    enum class State { kPending, kReading, kDone };
    // One directory asked for.
    struct Job {
        std::uint64_t id = 0;
        std::uint64_t parent = 0;
        std::size_t depth = 0;
        std::uint64_t age = 0; // the order the requests came in
        int parentFd = -1;
        dev_t parentDev = 0;
        std::string name;
        State state = State::kPending;
        int fd = -1;
        struct stat st {};
        std::unique_ptr<DirectoryListing> listing;
        std::size_t bytes = 0; // what the listing holds, once done
    };

    // The reader threads' body.
    static void* RunReader(void* self);
    // Reads jobs until the pool stops.
    void Reader();
    // Starts the readers; false when none could be started.
    bool Start();
    // The job to read next (the deepest, then the oldest), or null; the lock is held.
    Job* Next();
    // Adds a request; the lock is held and there is room.
    void Add(std::uint64_t parent, std::size_t depth, int parentFd, dev_t parentDev,
             std::string name);
    // The job `name` below `parent`, or jobs_.size(); the lock is held.
    std::size_t Find(std::uint64_t parent, const char* name) const;
    // Removes the jobs whose parent is `parent` (those done only with `done`) and every
    // job below them, after waiting for those being read; the lock is held by `hold`.
    void RemoveBelow(std::uint64_t parent, bool done, std::unique_lock<std::mutex>& hold);
    // Removes job `k` and releases what it holds; the lock is held.
    void Remove(std::size_t k);
    // The bytes a listing holds.
    static std::size_t BytesOf(const DirectoryListing& listing);
    // Asks the host to read ahead the first bytes of the archives among the files of
    // `listing`, the directory `fd`.
    void ReadArchivesAhead(int fd, const DirectoryListing& listing) const;

    std::size_t threads_ = 0;
    std::size_t capacity_ = 0;
    bool started_ = false;
    bool stopping_ = false;
    bool awake_ = false;     // the walk asks the pool (the walk's thread alone reads this)
    unsigned slowReads_ = 0; // the walk's own reads found slow
    unsigned ownReads_ = 0;  // the walk's own reads timed
    std::uint64_t ids_ = kRequestIds;
    std::uint64_t ages_ = 0;
    std::vector<std::string> archiveExtensions_; // upper case, with the dot
    std::vector<pthread_t> readers_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::size_t doneBytes_ = 0;
    std::mutex lock_;
    std::condition_variable work_; // a job to read, or the pool stops
    std::condition_variable done_; // a read has ended
};

} // namespace tavorn
