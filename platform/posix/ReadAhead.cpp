// The pool of reader threads that read directories ahead of the walk: its jobs and its
// lock.  What is asked and when readers work is ReadPacing's, the order AheadPlace's, the
// read of one directory DirectoryListing's (ReadSubdirectory).
#include "platform/posix/ReadAhead.h"

#include "names/FileNameRules.h"
#include "platform/posix/DescriptorBudget.h"
#include "platform/posix/HostFailureNote.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <new>
#include <utility>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tavorn {

namespace {

// Readers by default, and the most the user may ask for: requests in flight keep a disk
// busy whatever the number of cores (a cold disk reads 5 times faster with 64 than with
// one).
constexpr std::size_t kDefaultReaders = 64;
constexpr std::size_t kMostReaders = 256;
// The most requests held at once, and the fewest worth a pool.
constexpr std::size_t kMostRequests = 4096;
constexpr std::size_t kFewestRequests = 8;

} // namespace

ReadAhead::ReadAhead()
    : jobNodes_(TreeNodeBytes<std::pair<const Key, Job>>()), pendingNodes_(TreeNodeBytes<Job*>()),
      unfinishedNodes_(TreeNodeBytes<Job*>()),
      jobs_(KeyLess(), SlabAllocator<std::pair<const Key, Job>>(&jobNodes_)),
      pending_(Earlier<&Job::place>(), SlabAllocator<Job*>(&pendingNodes_)),
      unfinished_(Earlier<&Job::nextPlace>(), SlabAllocator<Job*>(&unfinishedNodes_)) {}

void ReadAhead::Configure(std::size_t budget, std::size_t cores, long asked) {
    std::size_t readers = kDefaultReaders;
    if (asked >= 0)
        readers = static_cast<std::size_t>(asked) < kMostReaders ? static_cast<std::size_t>(asked)
                                                                 : kMostReaders;
    // Half the descriptors for the walk's levels, half for what is read ahead.
    std::size_t capacity = budget / 2 < kMostRequests ? budget / 2 : kMostRequests;
    if (capacity < kFewestRequests || readers == 0)
        capacity = readers = 0;
    threads_ = readers;
    capacity_ = capacity;
    descriptors_ = budget;
    lock_.SetSpin(cores > 1 ? kLockSpin : 0);
    pacing_.Configure(readers, cores, asked >= 0);
}

std::size_t ReadAhead::UsableCores() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
#endif
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<std::size_t>(n) : 1;
}

ReadAhead::~ReadAhead() {
    {
        PoolHold hold(lock_);
        stopping_ = true;
    }
    // No reader is made after stopping_: once they are joined, this thread is the only one.
    work_.NotifyAll();
    for (pthread_t reader : readers_)
        pthread_join(reader, nullptr);
    while (!jobs_.empty())
        Remove(jobs_.begin()->second);
    for (ReaderStart& start : starts_)
        if (start.scratch)
            ScratchDeleter()(start.scratch);
}

int ReadAhead::Prepare() {
    if (prepared_)
        return spent_ ? -1 : 0;
    prepared_ = true;
    PoolHold hold(lock_); // no reader runs yet: taken for the analysis
    // All the room the lock's holders may need, made before the lock is first taken:
    // while it is held nothing waits on the allocation-failure handler.  The walk alone
    // needs none of it, so that it may fail.
    const std::size_t readers = threads_.load(std::memory_order_relaxed);
    UncountedScope fallible;
    if (gathered_.Reserve(capacity_) != 0 || readers_.Reserve(readers) != 0 ||
        starts_.Resize(readers) != 0) {
        spent_ = true;
        return -1;
    }
#ifdef __GLIBC__
    // Under a limit of the address space every thread allocates from the one heap: a heap
    // of a thread's own takes 64 MiB of address space at once, which the walk may need.
    // Without one, a heap a thread is faster (the threads do not wait for each other).
    struct rlimit space;
    struct rlimit data;
    if ((getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) ||
        (getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY))
        mallopt(M_ARENA_MAX, 1);
#endif
    return 0;
}

void ReadAhead::Grow() {
    const std::size_t most = threads_.load(std::memory_order_relaxed);
    if (readers_.size() >= most || stopping_)
        return;
    // Before the first reader: the table grows once, while nothing waits for it.  The
    // levels and the pool together hold no more than the budget, besides the standard
    // streams and the reserve.
    if (readers_.empty())
        GrowDescriptorTable(descriptors_ + 8);
    // The readers take no signal: the walk's thread alone handles them (the keyboard's
    // handlers expect a stop to break its own wait).
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    // Its scratch first, which counts against the readers' memory; a small stack, since
    // its buffers are on the heap.
    ReaderStart& start = starts_[readers_.size()];
    start.pool = this;
    if (!start.scratch) {
        MemoryAllowance allowance(heldBytes_, kMostBytes);
        AllowanceScope scope(&allowance);
        start.scratch = NewListingScratch().release();
    }
    pthread_attr_t attr;
    pthread_t reader;
    bool made = false;
    if (start.scratch && pthread_attr_init(&attr) == 0) {
        pthread_attr_setstacksize(&attr, kReaderStack);
        made = pthread_create(&reader, &attr, RunReader, &start) == 0;
        pthread_attr_destroy(&attr);
    }
    if (made) {
        readers_.PushBack(reader); // within the room Prepare made
    } else {
        // No more threads to be had: what there is reads.
        threads_.store(readers_.size(), std::memory_order_relaxed);
        pacing_.CapReaders(readers_.size());
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void ReadAhead::WakeReader() {
    if (!pacing_.WantsReader(readers_.size() - idle_, pending_.size()))
        return;
    if (idle_ > 0)
        work_.NotifyOne();
    else
        Grow();
}

void* ReadAhead::RunReader(void* start) {
    ReaderStart& mine = *static_cast<ReaderStart*>(start);
    // Every allocation of this thread may fail, within the readers' memory.
    MemoryAllowance allowance(mine.pool->heldBytes_, kMostBytes);
    AllowanceScope scope(&allowance);
    mine.pool->Reader(*mine.scratch);
    return nullptr;
}

std::size_t ReadAhead::Held() {
    PoolHold hold(lock_);
    return jobs_.size();
}

std::size_t ReadAhead::HeldBelow(std::uint64_t parent) {
    PoolHold hold(lock_);
    return ChildCount(parent);
}

bool ReadAhead::Add(std::uint64_t parent, std::size_t depth, int parentFd, dev_t parentDev,
                    std::string_view name, AheadPlace place) {
    // Every node it takes, made sure of first.
    if (name.size() > kMostName || jobNodes_.Reserve() != 0 || pendingNodes_.Reserve() != 0 ||
        unfinishedNodes_.Reserve() != 0)
        return false;
    auto it = jobs_
                  .emplace(std::piecewise_construct, std::forward_as_tuple(parent, name),
                           std::forward_as_tuple())
                  .first;
    Job& job = it->second;
    job.key = &it->first;
    job.id = ++ids_;
    job.depth = depth;
    job.place = place;
    job.parentFd = parentFd;
    job.parentDev = parentDev;
    pending_.insert(&job);
    return true;
}

ReadAhead::Asking::Asking(ReadAhead& pool) : pool_(pool), hold_(pool.lock_) {}

ReadAhead::Asking::~Asking() {
    // The room past the focus may have changed with it.
    pool_.Refill();
    if (added_)
        pool_.WakeReader();
}

bool ReadAhead::Asking::Request(std::uint64_t parent, std::size_t depth, int parentFd,
                                dev_t parentDev, const char* name, AheadPlace place, bool& added) {
    ReadAhead& pool = pool_;
    added = false;
    if (!pool.On() || pool.stopping_ || pool.dropping_)
        return false;
    if (pool.jobs_.find(std::make_pair(parent, std::string_view(name))) != pool.jobs_.end())
        return true; // a reader asked for it already
    if (pool.jobs_.size() >= pool.capacity_ ||
        !pool.Add(parent, depth, parentFd, parentDev, name, place))
        return false;
    added_ = added = true;
    return true;
}

ReadAhead::Job* ReadAhead::Next() {
    // No new read without room for it in the readers' memory: the walk takes what is
    // done first.
    if (Full() || pending_.empty() || dropping_)
        return nullptr;
    return *pending_.begin();
}

void ReadAhead::FileNext(Job& job, std::size_t from) {
    const FallibleArray<ListedEntry>& entries = job.listing.entries;
    while (from < entries.size() && !(entries[from].place & ListedEntry::kDirectoryBit))
        ++from;
    job.nextChild = from;
    // Without a node for it, the walk asks for its subdirectories when it takes it.
    if (from < entries.size() && unfinishedNodes_.Reserve() == 0) {
        job.nextPlace = job.place.Entry(from, entries.size());
        unfinished_.insert(&job);
    }
}

void ReadAhead::Refill() {
    if (dropping_)
        return;
    bool added = false;
    AheadPlace focus;
    focus.lo = focusLo_.load(std::memory_order_relaxed);
    focus.width = focusWidth_.load(std::memory_order_relaxed);
    while (jobs_.size() < capacity_ && !unfinished_.empty()) {
        Job& job = **unfinished_.begin();
        // Past the directory the walk is in, only into half the room: the rest is kept for
        // what the walk enters first, which the readers have not all found yet.
        if (jobs_.size() >= capacity_ / 2 && !focus.Holds(job.nextPlace))
            break;
        const ListedEntry& entry = job.listing.entries[job.nextChild];
        if (!Add(job.id, job.depth + 1, job.fd, job.st.st_dev, job.listing.HostName(entry),
                 job.nextPlace)) {
            if (job.listing.HostName(entry).size() <= kMostName)
                break; // no memory for it: asked for again as room frees
            // A name too long to be held: the walk reads that one.
        } else {
            added = true;
        }
        unfinished_.erase(unfinished_.begin());
        FileNext(job, job.nextChild + 1);
    }
    if (added)
        WakeReader();
}

void ReadAhead::Reader(ListingScratch& scratch) {
    PoolHold hold(lock_);
    bool givenBack = false;
    for (;;) {
        Job* job = nullptr;
        while (!stopping_ && !(job = Next())) {
            if (spent_ && !givenBack) {
                // The walk wants the memory: this reader reads no more.
                TrimListingScratch(scratch, true);
                givenBack = true;
                ++givenBackReaders_;
                if (walkWaits_)
                    done_.NotifyAll();
            }
            ++idle_;
            work_.Wait(hold);
            --idle_;
        }
        if (stopping_)
            return;
        pending_.erase(job);
        job->state = State::kReading;
        ++reading_;
        const int parentFd = job->parentFd;
        const dev_t parentDev = job->parentDev;
        const char* name = job->key->name;        // held while it is being read
        DirectoryListing& listing = job->listing; // this reader's while it reads
        // More to read than readers on it: one more.
        if (!pending_.empty())
            WakeReader();
        hold.Unlock();
        if (hook_)
            hook_(hookContext_, name);
        int fd = -1;
        struct stat st;
        std::uint64_t began = 0;
        const bool ok =
            ReadSubdirectory(parentFd, name, parentDev, scratch, listing, fd, st, began) == 0;
        // What a large directory made the scratch hold is not kept: many readers would
        // hold most of the readers' memory that way.
        if (listing.entries.size() > kReaderKeeps || !ok)
            TrimListingScratch(scratch, false);
        const std::uint64_t took = MonotonicNanoseconds() - began;
        ClearHostFailure(); // this thread's notes are not the walk's
        if (ok)
            ReadArchivesAhead(fd, listing);
        hold.Lock();
        --reading_;
        pacing_.NoteRead(took, ok ? listing.entries.size() : 0);
        if (!ok) {
            Remove(*job);
        } else {
            job->fd = fd;
            job->opened = began;
            job->st = st;
            job->state = State::kDone;
            job->bytes = listing.Bytes();
            // Down the tree ahead of the walk, as far as there is room.
            FileNext(*job, 0);
            Refill();
        }
        if (walkWaits_)
            done_.NotifyAll(); // the walk's thread is the one that waits for a read
    }
}

ReadAhead::Taking ReadAhead::Take(std::uint64_t parent, const char* name, DirectoryListing& listing,
                                  Taken& taken) {
    PoolHold hold(lock_);
    for (;;) {
        auto it = jobs_.find(std::make_pair(parent, std::string_view(name)));
        if (it == jobs_.end())
            return Taking::kNotAsked;
        Job& job = it->second;
        if (job.state == State::kReading) {
            WaitForRead(hold); // nearly there: waiting beats reading it again
            continue;
        }
        if (job.state == State::kPending) {
            Remove(job);
            return Taking::kForgotten;
        }
        // Read before the walk waited (a write that blocked, a stop): its listing and
        // status are not used, and the walk opens it again by name.
        taken.stale = MonotonicNanoseconds() - job.opened > kStaleAfter;
        taken.fd = job.fd;
        job.fd = -1; // the walk's now, and so are the requests below it
        taken.st = job.st;
        taken.id = job.id;
        taken.ahead = taken.stale ? 0 : job.nextChild;
        taken.below = ChildCount(job.id);
        const bool wasFull = Full();
        if (!taken.stale)
            listing.Swap(job.listing);
        Remove(job);
        // The walk asks for the rest of this one's subdirectories itself; others get the
        // room.
        Refill();
        if (wasFull && !Full() && !pending_.empty())
            work_.NotifyAll(); // the readers may go on
        return Taking::kTaken;
    }
}

std::pair<ReadAhead::Jobs::iterator, ReadAhead::Jobs::iterator>
ReadAhead::Children(std::uint64_t parent) {
    return {jobs_.lower_bound(std::make_pair(parent, std::string_view())),
            jobs_.lower_bound(std::make_pair(parent + 1, std::string_view()))};
}

std::size_t ReadAhead::ChildCount(std::uint64_t parent) {
    auto [first, end] = Children(parent);
    return static_cast<std::size_t>(std::distance(first, end));
}

void ReadAhead::WaitForRead(PoolHold& hold) {
    walkWaits_ = true;
    done_.Wait(hold);
    walkWaits_ = false;
}

void ReadAhead::RemoveBelow(std::uint64_t parent, bool done, PoolHold& hold) {
    for (;;) {
        // The jobs below `parent`, and everything below those.
        // Room for every job the pool holds, made by Prepare.
        FallibleArray<Job*>& set = gathered_;
        set.clear();
        for (auto [it, end] = Children(parent); it != end; ++it)
            if (done || it->second.state != State::kDone)
                set.PushBack(&it->second);
        if (set.empty())
            return;
        bool reading = false;
        for (std::size_t at = 0; at < set.size(); ++at) {
            reading = reading || set[at]->state == State::kReading;
            for (auto [it, end] = Children(set[at]->id); it != end; ++it)
                set.PushBack(&it->second);
        }
        if (!reading) {
            for (std::size_t k = set.size(); k-- > 0;)
                Remove(*set[k]);
            Refill();
            return;
        }
        WaitForRead(hold);
    }
}

std::size_t ReadAhead::ReleaseLevel(std::uint64_t parent) {
    PoolHold hold(lock_);
    if (jobs_.empty())
        return 0;
    RemoveBelow(parent, false, hold);
    return ChildCount(parent);
}

void ReadAhead::ForgetLevel(std::uint64_t parent) {
    PoolHold hold(lock_);
    if (!jobs_.empty())
        RemoveBelow(parent, true, hold);
}

void ReadAhead::Drop() {
    PoolHold hold(lock_);
    // Nothing new is started while the readers finish what they hold.
    dropping_ = true;
    while (reading_ > 0) {
        WaitForRead(hold);
    }
    while (!jobs_.empty())
        Remove(jobs_.begin()->second);
    dropping_ = false;
}

void ReadAhead::Remove(Job& job) {
    if (job.fd >= 0)
        close(job.fd);
    if (job.state == State::kPending)
        pending_.erase(&job);
    if (job.state == State::kDone) {
        unfinished_.erase(&job);
        // What its listing holds now (the walk's old one, when it was taken) is no
        // thread's allowance: its reader's share is given back as a whole.
        AllowanceScope none(nullptr);
        job.listing.Release();
        heldBytes_.fetch_sub(job.bytes, std::memory_order_relaxed);
    }
    jobs_.erase(jobs_.find(*job.key));
}

int ReadAhead::GiveBack() {
    if (!On() || !prepared_)
        return -1;
    PoolHold hold(lock_);
    spent_ = true; // On() false: the walk asks nothing more
    dropping_ = true;
    while (reading_ > 0)
        WaitForRead(hold);
    const bool held = !jobs_.empty() || heldBytes_.load(std::memory_order_relaxed) > 0;
    while (!jobs_.empty())
        Remove(jobs_.begin()->second);
    // Every reader gives back its scratch, and then sleeps: nothing is asked of it from
    // now on.
    work_.NotifyAll();
    while (givenBackReaders_ < readers_.size())
        WaitForRead(hold);
    return held ? 0 : -1;
}

void ReadAhead::ExpectArchives(const char* const* extensions, std::size_t count,
                               std::size_t firstRead) {
    archiveExtensions_.assign(extensions, extensions + count);
    archiveAhead_ = firstRead;
}

void ReadAhead::ReadArchivesAhead(int fd, const DirectoryListing& listing) const {
    if (archiveExtensions_.empty() || archiveAhead_ == 0)
        return;
    for (const ListedEntry& entry : listing.entries) {
        if (entry.place & ListedEntry::kDirectoryBit)
            continue;
        std::string_view name = listing.HostName(entry);
        const std::size_t n = name.size();
        if (n < 5 || name[n - 4] != '.')
            continue;
        bool archive = false;
        for (const std::string& ext : archiveExtensions_)
            archive = archive || EqualIgnoringAsciiCase(name.substr(n - 4), ext);
        if (!archive)
            continue;
        // A hint: the scan that follows reads these bytes from the cache.  Only a regular
        // file is opened (never a device slipped in under the name).
        struct stat st;
        if (fstatat(fd, listing.HostNameText(entry), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        int file = openat(fd, listing.HostNameText(entry),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file < 0)
            continue;
        posix_fadvise(file, 0, static_cast<off_t>(archiveAhead_), POSIX_FADV_WILLNEED);
        close(file);
    }
}

} // namespace tavorn
