// The pool of reader threads that read directories ahead of the walk.
#include "platform/posix/ReadAhead.h"

#include "names/FileNameRules.h"
#include "platform/posix/PosixPlatform.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <utility>

namespace tavorn {

namespace {

// Readers by default, and the most the environment may ask for: requests in flight keep
// a disk busy whatever the number of cores (a cold disk reads 5 times faster with 64 than
// with one).
constexpr std::size_t kDefaultReaders = 64;
constexpr std::size_t kMostReaders = Platform::kMostReadAhead;
// The most requests held at once, and the fewest worth a pool.
constexpr std::size_t kMostRequests = 4096;
constexpr std::size_t kFewestRequests = 8;
// The most readers at work while the disk is fast.
constexpr std::size_t kFewReaders = 4;

// Lets the other thread of this core run while this one spins.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Makes the process's descriptor table hold `count` descriptors while the process has one
// thread.  The kernel grows the table by doubling as descriptors are opened, and in a
// process of several threads each growth waits for a grace period (4 to 30 ms on Linux)
// while every thread that opens a file waits too: a pool that comes to hold thousands of
// descriptors would stall all its readers that way about six times.
void GrowDescriptorTable(std::size_t count) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur != RLIM_INFINITY && count >= limit.rlim_cur)
        count = static_cast<std::size_t>(limit.rlim_cur) - 1;
    // The lowest free descriptor from `count` on, as a copy of any descriptor open.
    for (int fd = 0; fd < 3; ++fd) {
        int high = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(count));
        if (high >= 0) {
            close(high);
            return;
        }
        if (errno != EBADF)
            return;
    }
}

} // namespace

void PoolLock::lock() {
    if (pthread_mutex_trylock(&mutex_) == 0)
        return;
    if (spin_ > 0) {
        const std::uint64_t began = MonotonicNanoseconds();
        do {
            for (int i = 0; i < 16; ++i)
                CpuRelax();
            if (pthread_mutex_trylock(&mutex_) == 0)
                return;
        } while (MonotonicNanoseconds() - began < spin_);
    }
    pthread_mutex_lock(&mutex_);
}

void ReadAhead::Configure(std::size_t budget, std::size_t cores, long asked) {
    std::size_t readers = kDefaultReaders;
    // Two cores or more: the readers read a warm cache beside the walk; on one, the walk
    // alone reads it fastest, and the pool waits for a slow disk.
    awake_ = cores >= 2;
    if (asked >= 0) {
        readers = static_cast<std::size_t>(asked) < kMostReaders ? static_cast<std::size_t>(asked)
                                                                 : kMostReaders;
        awake_ = true; // asked for: read ahead from the start
    }
    // Half the descriptors for the walk's levels, half for what is read ahead.
    std::size_t capacity = budget / 2 < kMostRequests ? budget / 2 : kMostRequests;
    if (capacity < kFewestRequests || readers == 0)
        capacity = readers = 0;
    threads_ = readers;
    capacity_ = capacity;
    descriptors_ = budget;
    lock_.SetSpin(cores > 1 ? kLockSpin : 0);
    // One fewer than the cores, so that the walk's thread has one, but at least two and at
    // most kFewReaders: on a cached tree more only contend for the lock and run further
    // ahead of the walk for nothing.
    const std::size_t few = cores > 3 ? cores - 1 : 2;
    fewActive_ = cores < 2 ? 1 : few < kFewReaders ? few : kFewReaders;
    if (fewActive_ > threads_)
        fewActive_ = threads_;
    // Asked for by the user: a slow disk is the reason, or a test.
    wantActive_ = asked >= 0 ? threads_ : fewActive_;
}

std::uint64_t MonotonicNanoseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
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
        std::lock_guard<PoolLock> hold(lock_);
        stopping_ = true;
    }
    work_.notify_all();
    for (pthread_t reader : readers_)
        pthread_join(reader, nullptr);
    while (!jobs_.empty())
        Remove(jobs_.begin()->second);
}

void ReadAhead::Grow() {
    if (readers_.size() >= threads_ || stopping_)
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
    pthread_t reader;
    if (pthread_create(&reader, nullptr, RunReader, this) == 0)
        readers_.push_back(reader);
    else
        threads_ = readers_.size(); // no more threads to be had: what there is reads
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void ReadAhead::WakeReader() {
    const std::size_t working = readers_.size() - idle_;
    if (working >= wantActive_)
        return;
    // On a fast disk a reader at work goes on with what is pending; one more is woken only
    // for a batch.
    if (working > 0 && wantActive_ == fewActive_ && pending_.size() < kWakeBatch)
        return;
    if (idle_ > 0)
        work_.notify_one();
    else
        Grow();
}

void ReadAhead::NoteRead(std::uint64_t nanoseconds, std::size_t entries) {
    if (nanoseconds > kSlowRead + entries * kSlowEntry)
        ++slowInRound_;
    if (++readsInRound_ < kRound)
        return;
    // A slow disk shows in many reads, a busy machine in a few.
    if (slowInRound_ * kSlowShare >= kRound)
        wantActive_ = threads_;
    else if (slowInRound_ * kFastShare < kRound)
        wantActive_ = fewActive_;
    readsInRound_ = slowInRound_ = 0;
}

void* ReadAhead::RunReader(void* self) {
    static_cast<ReadAhead*>(self)->Reader();
    return nullptr;
}

std::size_t ReadAhead::Held() {
    std::lock_guard<PoolLock> hold(lock_);
    return jobs_.size();
}

void ReadAhead::Add(std::uint64_t parent, std::size_t depth, int parentFd, dev_t parentDev,
                    std::string_view name, AheadPlace place) {
    auto it = jobs_.emplace(Key(parent, std::string(name)), Job()).first;
    Job& job = it->second;
    job.key = &it->first;
    job.id = ++ids_;
    job.depth = depth;
    job.age = ++ages_;
    job.place = place;
    job.parentFd = parentFd;
    job.parentDev = parentDev;
    pending_.insert(&job);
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
    if (pool.jobs_.size() >= pool.capacity_)
        return false;
    pool.Add(parent, depth, parentFd, parentDev, name, place);
    added_ = added = true;
    return true;
}

ReadAhead::Job* ReadAhead::Next() {
    // No new read while the listings done hold their most: the walk takes them first.
    if (doneBytes_ > kMostBytes || pending_.empty() || dropping_)
        return nullptr;
    return *pending_.begin();
}

void ReadAhead::FileNext(Job& job, std::size_t from) {
    const std::vector<ListedEntry>& entries = job.listing->entries;
    while (from < entries.size() && !(entries[from].place & ListedEntry::kDirectoryBit))
        ++from;
    job.nextChild = from;
    if (from < entries.size()) {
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
        unfinished_.erase(unfinished_.begin());
        const ListedEntry& entry = job.listing->entries[job.nextChild];
        Add(job.id, job.depth + 1, job.fd, job.st.st_dev, job.listing->HostName(entry),
            job.nextPlace);
        added = true;
        FileNext(job, job.nextChild + 1);
    }
    if (added)
        WakeReader();
}

void ReadAhead::Reader() {
    OwnScratch scratch = NewListingScratch();
    std::unique_lock<PoolLock> hold(lock_);
    for (;;) {
        Job* job = nullptr;
        while (!stopping_ && !(job = Next())) {
            ++idle_;
            work_.wait(hold);
            --idle_;
        }
        if (stopping_)
            return;
        pending_.erase(job);
        job->state = State::kReading;
        ++reading_;
        const int parentFd = job->parentFd;
        const dev_t parentDev = job->parentDev;
        const char* name = job->key->second.c_str(); // held while it is being read
        // More to read than readers on it: one more.
        if (!pending_.empty())
            WakeReader();
        hold.unlock();
        const std::uint64_t began = MonotonicNanoseconds();
        // As the walk opens a subdirectory: never through a link.  A file system mounted
        // here (another device) is left to the walk, which decides whether to enter it.
        int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        struct stat st;
        bool ok = fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == parentDev;
        auto listing = std::make_unique<DirectoryListing>();
        if (ok)
            ok = ReadListingByHostName(fd, *listing,
                                       st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0,
                                       *scratch) == 0;
        if (ok)
            FinishListing(*listing, *scratch);
        if (!ok && fd >= 0) {
            close(fd);
            fd = -1;
        }
        const std::uint64_t took = MonotonicNanoseconds() - began;
        ClearHostFailure(); // this thread's notes are not the walk's
        if (ok)
            ReadArchivesAhead(fd, *listing);
        hold.lock();
        --reading_;
        NoteRead(took, ok ? listing->entries.size() : 0);
        if (!ok) {
            Remove(*job);
        } else {
            job->fd = fd;
            job->opened = began;
            job->st = st;
            job->listing = std::move(listing);
            job->state = State::kDone;
            job->bytes = BytesOf(*job->listing);
            doneBytes_ += job->bytes;
            // Down the tree ahead of the walk, as far as there is room.
            FileNext(*job, 0);
            Refill();
        }
        if (walkWaits_)
            done_.notify_all(); // the walk's thread is the one that waits for a read
    }
}

bool ReadAhead::Take(std::uint64_t parent, const char* name, DirectoryListing& listing,
                     Taken& taken) {
    std::unique_lock<PoolLock> hold(lock_);
    for (;;) {
        auto it = jobs_.find(std::make_pair(parent, std::string_view(name)));
        if (it == jobs_.end())
            return false;
        Job& job = it->second;
        taken.known = true;
        if (job.state == State::kReading) {
            WaitForRead(hold); // nearly there: waiting beats reading it again
            continue;
        }
        if (job.state == State::kPending) {
            Remove(job);
            return false;
        }
        const bool wasFull = doneBytes_ > kMostBytes;
        // Read before the walk waited (a write that blocked, a stop): its listing and
        // status are not used, and the walk opens it again by name.
        taken.stale = MonotonicNanoseconds() - job.opened > kStaleAfter;
        taken.fd = job.fd;
        job.fd = -1; // the walk's now, and so are the requests below it
        taken.st = job.st;
        taken.id = job.id;
        taken.ahead = taken.stale ? 0 : job.nextChild;
        taken.below = ChildCount(job.id);
        if (!taken.stale)
            listing.Swap(*job.listing);
        Remove(job);
        // The walk asks for the rest of this one's subdirectories itself; others get the
        // room.
        Refill();
        if (wasFull && doneBytes_ <= kMostBytes && !pending_.empty())
            work_.notify_all(); // the readers may go on
        return true;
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

void ReadAhead::WaitForRead(std::unique_lock<PoolLock>& hold) {
    walkWaits_ = true;
    done_.wait(hold);
    walkWaits_ = false;
}

void ReadAhead::RemoveBelow(std::uint64_t parent, bool done, std::unique_lock<PoolLock>& hold) {
    for (;;) {
        // The jobs below `parent`, and everything below those.
        std::vector<Job*> set;
        for (auto [it, end] = Children(parent); it != end; ++it)
            if (done || it->second.state != State::kDone)
                set.push_back(&it->second);
        if (set.empty())
            return;
        bool reading = false;
        for (std::size_t at = 0; at < set.size(); ++at) {
            reading = reading || set[at]->state == State::kReading;
            for (auto [it, end] = Children(set[at]->id); it != end; ++it)
                set.push_back(&it->second);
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
    std::unique_lock<PoolLock> hold(lock_);
    if (jobs_.empty())
        return 0;
    RemoveBelow(parent, false, hold);
    return ChildCount(parent);
}

void ReadAhead::ForgetLevel(std::uint64_t parent) {
    std::unique_lock<PoolLock> hold(lock_);
    if (!jobs_.empty())
        RemoveBelow(parent, true, hold);
}

void ReadAhead::Drop() {
    std::unique_lock<PoolLock> hold(lock_);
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
        doneBytes_ -= job.bytes;
    }
    jobs_.erase(jobs_.find(*job.key));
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

std::size_t ReadAhead::BytesOf(const DirectoryListing& listing) {
    return listing.names.Capacity() + listing.entries.capacity() * sizeof(ListedEntry);
}

} // namespace tavorn
