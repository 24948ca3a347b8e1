// The pool of reader threads that read directories ahead of the walk.
#include "platform/posix/ReadAhead.h"

#include "names/FileNameRules.h"
#include "platform/posix/PosixPlatform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace tavorn {

namespace {

// Readers by default, and the most the environment may ask for: requests in flight keep
// a disk busy whatever the number of cores.
constexpr std::size_t kDefaultReaders = 16;
constexpr std::size_t kMostReaders = 256;
// The most requests held at once, and the fewest worth a pool.
constexpr std::size_t kMostRequests = 1024;
constexpr std::size_t kFewestRequests = 8;

} // namespace

void ReadAhead::Configure(std::size_t budget) {
    std::size_t readers = kDefaultReaders;
    if (const char* asked = std::getenv("TAVORN_READAHEAD")) {
        char* end = nullptr;
        unsigned long n = std::strtoul(asked, &end, 10);
        readers = end != asked && *end == 0 ? (n < kMostReaders ? n : kMostReaders) : 0;
        awake_ = true; // asked for: read ahead from the start
    }
    // One core too: the gain of a slow disk comes from requests in flight, not from cores,
    // and the pool sleeps while the disk is fast.
    // Half the descriptors for the walk's levels, half for what is read ahead.
    std::size_t capacity = budget / 2 < kMostRequests ? budget / 2 : kMostRequests;
    if (capacity < kFewestRequests || readers == 0)
        capacity = readers = 0;
    threads_ = readers;
    capacity_ = capacity;
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    work_.notify_all();
    for (pthread_t reader : readers_)
        pthread_join(reader, nullptr);
    for (std::size_t k = jobs_.size(); k-- > 0;)
        Remove(k);
}

bool ReadAhead::Start() {
    started_ = true;
    // The readers take no signal: the walk's thread alone handles them (the keyboard's
    // handlers expect a stop to break its own wait).
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    for (std::size_t k = 0; k < threads_; ++k) {
        pthread_t reader;
        if (pthread_create(&reader, nullptr, RunReader, this) != 0)
            break;
        readers_.push_back(reader);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    threads_ = readers_.size();
    return threads_ > 0;
}

void* ReadAhead::RunReader(void* self) {
    static_cast<ReadAhead*>(self)->Reader();
    return nullptr;
}

std::size_t ReadAhead::Held() {
    std::lock_guard<std::mutex> hold(lock_);
    return jobs_.size();
}

std::size_t ReadAhead::Find(std::uint64_t parent, const char* name) const {
    std::size_t k = 0;
    while (k < jobs_.size() && !(jobs_[k]->parent == parent && jobs_[k]->name == name))
        ++k;
    return k;
}

void ReadAhead::Add(std::uint64_t parent, std::size_t depth, int parentFd, dev_t parentDev,
                    std::string name) {
    auto job = std::make_unique<Job>();
    job->id = ++ids_;
    job->parent = parent;
    job->depth = depth;
    job->age = ++ages_;
    job->parentFd = parentFd;
    job->parentDev = parentDev;
    job->name = std::move(name);
    jobs_.push_back(std::move(job));
}

bool ReadAhead::Request(std::uint64_t parent, std::size_t depth, int parentFd, dev_t parentDev,
                        const char* name) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!On() || stopping_ || (!started_ && !Start()))
        return false;
    if (Find(parent, name) != jobs_.size())
        return true; // a reader asked for it already
    if (jobs_.size() >= capacity_)
        return false;
    Add(parent, depth, parentFd, parentDev, name);
    hold.unlock();
    work_.notify_one();
    return true;
}

ReadAhead::Job* ReadAhead::Next() {
    // No new read while the listings done hold their most: the walk takes them first.
    if (doneBytes_ > kMostBytes)
        return nullptr;
    Job* best = nullptr;
    for (const auto& j : jobs_)
        if (j->state == State::kPending &&
            (!best || j->depth > best->depth || (j->depth == best->depth && j->age < best->age)))
            best = j.get();
    return best;
}

void ReadAhead::Reader() {
    OwnScratch scratch = NewListingScratch();
    std::vector<std::string> below; // the subdirectories of the directory just read
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        Job* job = nullptr;
        while (!stopping_ && !(job = Next()))
            work_.wait(hold);
        if (stopping_)
            return;
        job->state = State::kReading;
        const int parentFd = job->parentFd;
        const dev_t parentDev = job->parentDev;
        const std::string name = job->name;
        hold.unlock();
        // As the walk opens a subdirectory: never through a link.  A file system mounted
        // here (another device) is left to the walk, which decides whether to enter it.
        int fd = openat(parentFd, name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        struct stat st;
        bool ok = fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == parentDev;
        auto listing = std::make_unique<DirectoryListing>();
        if (ok)
            ok = ReadListingByHostName(fd, *listing,
                                       st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0,
                                       *scratch) == 0;
        if (!ok && fd >= 0) {
            close(fd);
            fd = -1;
        }
        ClearHostFailure(); // this thread's notes are not the walk's
        if (ok)
            ReadArchivesAhead(fd, *listing);
        below.clear();
        if (ok)
            for (const ListedEntry& entry : listing->entries)
                if (entry.place & ListedEntry::kDirectoryBit)
                    below.emplace_back(listing->HostName(entry));
        hold.lock();
        if (!ok) {
            for (std::size_t k = 0; k < jobs_.size(); ++k)
                if (jobs_[k].get() == job) {
                    jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(k));
                    break;
                }
        } else {
            job->fd = fd;
            job->st = st;
            job->listing = std::move(listing);
            job->state = State::kDone;
            job->bytes = BytesOf(*job->listing);
            doneBytes_ += job->bytes;
            // Down the tree ahead of the walk, as far as there is room.  This reader goes on
            // with the first; one more is woken for the rest.
            std::size_t added = 0;
            for (std::string& sub : below) {
                if (jobs_.size() >= capacity_)
                    break;
                Add(job->id, job->depth + 1, fd, st.st_dev, std::move(sub));
                ++added;
            }
            if (added > 1)
                work_.notify_one();
        }
        done_.notify_one(); // the walk's thread is the one that waits for a read
    }
}

bool ReadAhead::Take(std::uint64_t parent, const char* name, int& fd, struct stat& st,
                     DirectoryListing& listing, std::uint64_t& id) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        std::size_t k = Find(parent, name);
        if (k == jobs_.size())
            return false;
        Job& job = *jobs_[k];
        if (job.state == State::kReading) {
            done_.wait(hold); // nearly there: waiting beats reading it again
            continue;
        }
        if (job.state == State::kPending) {
            Remove(k);
            return false;
        }
        fd = job.fd;
        job.fd = -1; // the walk's now, and so are the requests below it
        st = job.st;
        id = job.id;
        listing.Swap(*job.listing);
        const bool wasFull = doneBytes_ > kMostBytes;
        Remove(k);
        hold.unlock();
        if (wasFull && doneBytes_ <= kMostBytes)
            work_.notify_all(); // the readers may go on
        return true;
    }
}

void ReadAhead::RemoveBelow(std::uint64_t parent, bool done, std::unique_lock<std::mutex>& hold) {
    bool any = false;
    for (const auto& j : jobs_)
        any = any || j->parent == parent;
    if (!any)
        return;
    for (;;) {
        // The jobs below `parent`, and everything below those.
        std::vector<std::uint64_t> set;
        for (const auto& j : jobs_)
            if (j->parent == parent && (done || j->state != State::kDone))
                set.push_back(j->id);
        for (std::size_t at = 0; at < set.size(); ++at)
            for (const auto& j : jobs_)
                if (j->parent == set[at])
                    set.push_back(j->id);
        bool reading = false;
        for (const auto& j : jobs_)
            for (std::uint64_t id : set)
                reading = reading || (j->id == id && j->state == State::kReading);
        if (!reading) {
            for (std::size_t k = jobs_.size(); k-- > 0;)
                for (std::uint64_t id : set)
                    if (jobs_[k]->id == id) {
                        Remove(k);
                        break;
                    }
            return;
        }
        done_.wait(hold);
    }
}

void ReadAhead::ReleaseLevel(std::uint64_t parent) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!jobs_.empty())
        RemoveBelow(parent, false, hold);
}

void ReadAhead::ForgetLevel(std::uint64_t parent) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!jobs_.empty())
        RemoveBelow(parent, true, hold);
}

void ReadAhead::Drop() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        bool reading = false;
        for (const auto& j : jobs_)
            reading = reading || j->state == State::kReading;
        if (!reading)
            break;
        done_.wait(hold);
    }
    for (std::size_t k = jobs_.size(); k-- > 0;)
        Remove(k);
}

void ReadAhead::Remove(std::size_t k) {
    Job& job = *jobs_[k];
    if (job.fd >= 0)
        close(job.fd);
    if (job.state == State::kDone)
        doneBytes_ -= job.bytes;
    jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(k));
}

void ReadAhead::ExpectArchives(const char* const* extensions, std::size_t count) {
    archiveExtensions_.assign(extensions, extensions + count);
}

void ReadAhead::ReadArchivesAhead(int fd, const DirectoryListing& listing) const {
    if (archiveExtensions_.empty())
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
            archive = archive || (AsciiUpperChar(name[n - 3]) == ext[1] &&
                                  AsciiUpperChar(name[n - 2]) == ext[2] &&
                                  AsciiUpperChar(name[n - 1]) == ext[3]);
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
        posix_fadvise(file, 0, kArchiveAhead, POSIX_FADV_WILLNEED);
        close(file);
    }
}

std::size_t ReadAhead::BytesOf(const DirectoryListing& listing) {
    return listing.names.Capacity() + listing.entries.capacity() * sizeof(ListedEntry);
}

} // namespace tavorn
