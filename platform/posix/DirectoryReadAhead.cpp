// The read-ahead thread: it lists directories the walk has not reached yet, so that the
// walking thread finds most listings made when it enters them.
//
// The reader opens a directory relative to its parent's descriptor without following a
// link, notes its identity and reads it exactly as the walking thread would.  The
// walking thread still opens the directory itself when it enters it and uses the listing
// only when the identities agree and the listing is recent, so a directory replaced or
// changed meanwhile (say while the program waited for a key) is read afresh.
#include "platform/posix/DirectoryReadAhead.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace tavorn {

DirectoryReadAhead::~DirectoryReadAhead() {
    if (!started_)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    pthread_join(thread_, nullptr);
}

int DirectoryReadAhead::Start() {
    if (started_)
        return 0;
    // With one processor to run on, the two threads would take turns and the polling
    // would only cost: read everything on the walking thread.
#ifdef __linux__
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) < 2)
        return -1;
#endif
    if (sysconf(_SC_NPROCESSORS_ONLN) < 2)
        return -1;
    // The reader takes no signals: the program's handlers run on the walking thread, as
    // they would without a reader.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int rc = pthread_create(&thread_, nullptr, &DirectoryReadAhead::ThreadMain, this);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0)
        return -1;
    started_ = true;
    return 0;
}

namespace {

// How long a thread that waits for the other polls before it sleeps: a directory read
// takes some microseconds, a wake-up from sleep often longer, so short waits are spun.
constexpr int kSpinRounds = 4000;

// A hint to the processor that this is a polling loop.
inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

namespace {

// How old a listing may be and still be used: far longer than the walk takes to reach a
// directory it read ahead, far shorter than anyone takes to answer a prompt.
constexpr long long kFreshNanoseconds = 50 * 1000 * 1000;

long long NowNanoseconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

bool IsFresh(const ReadAheadSlot& slot) {
    return NowNanoseconds() - slot.readAt <= kFreshNanoseconds;
}

ReadAheadSlot* DirectoryReadAhead::Queue(int parentFd, const std::string& hostName,
                                         std::size_t depth, std::size_t index,
                                         std::vector<HostEntry>& listing) {
    std::unique_lock<std::mutex> lock(mutex_);
    ReadAheadSlot* slot;
    if (free_.empty()) {
        // New slots are made only until every level's window has been filled once.
        slots_.push_back(std::make_unique<ReadAheadSlot>());
        slot = slots_.back().get();
    } else {
        slot = free_.back();
        free_.pop_back();
    }
    slot->parentFd = parentFd;
    slot->hostName = hostName;
    slot->depth = depth;
    slot->index = index;
    slot->read = false;
    slot->entries.swap(listing);
    slot->stage.store(ReadAheadSlot::kQueued, std::memory_order_relaxed);
    queued_.push_back(slot);
    queuedCount_.store(queued_.size(), std::memory_order_relaxed);
    bool wake = readerAsleep_;
    lock.unlock();
    if (wake)
        wake_.notify_one();
    return slot;
}

int DirectoryReadAhead::Take(ReadAheadSlot* slot, std::vector<HostEntry>& listing, dev_t& dev,
                             ino_t& ino, bool* held) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (slot->stage.load(std::memory_order_relaxed) == ReadAheadSlot::kQueued) {
        for (std::size_t i = 0; i < queued_.size(); ++i)
            if (queued_[i] == slot) {
                queued_[i] = queued_.back();
                queued_.pop_back();
                break;
            }
        queuedCount_.store(queued_.size(), std::memory_order_relaxed);
        slot->stage.store(ReadAheadSlot::kFree, std::memory_order_relaxed);
    }
    // The reader holds the parent descriptor while it runs: wait for it to let go.
    // Meanwhile the walking thread reads queued directories itself, the one the walk
    // needs first first; nothing is queued while it waits, so this ends.
    while (slot->stage.load(std::memory_order_relaxed) == ReadAheadSlot::kRunning) {
        if (!queued_.empty()) {
            ReadAheadSlot* other = Pick(false);
            lock.unlock();
            ReadSlot(*other);
            lock.lock();
            other->stage.store(ReadAheadSlot::kDone, std::memory_order_relaxed);
            continue;
        }
        // Poll first, since the reader is busy on this very directory.
        lock.unlock();
        for (int i = 0; i < kSpinRounds; ++i) {
            if (slot->stage.load(std::memory_order_acquire) != ReadAheadSlot::kRunning)
                break;
            Relax();
        }
        lock.lock();
        takerAsleep_ = true;
        finished_.wait(lock, [slot] {
            return slot->stage.load(std::memory_order_relaxed) != ReadAheadSlot::kRunning;
        });
        takerAsleep_ = false;
    }
    int result = slot->stage.load(std::memory_order_relaxed) == ReadAheadSlot::kDone &&
                         slot->read && IsFresh(*slot)
                     ? 0
                     : -1;
    dev = slot->dev;
    ino = slot->ino;
    listing.swap(slot->entries);
    slot->parentFd = -1;
    if (held)
        *held = result == 0 && slot->chainLength != 0;
    if (held && *held) {
        slot->stage.store(ReadAheadSlot::kHeld, std::memory_order_relaxed);
    } else {
        slot->stage.store(ReadAheadSlot::kFree, std::memory_order_relaxed);
        free_.push_back(slot);
    }
    return result;
}

void DirectoryReadAhead::Release(ReadAheadSlot* slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    slot->stage.store(ReadAheadSlot::kFree, std::memory_order_relaxed);
    free_.push_back(slot);
}

ReadAheadSlot* DirectoryReadAhead::Pick(bool forReader) {
    // The walk needs the deepest level's directories first, in listing order.  The first
    // of them is left to the walking thread, which reads it itself when it gets there
    // rather than wait: the reader takes the second, so the two threads read different
    // directories at the same time.
    auto before = [this](std::size_t a, std::size_t b) {
        const ReadAheadSlot* x = queued_[a];
        const ReadAheadSlot* y = queued_[b];
        return x->depth > y->depth || (x->depth == y->depth && x->index < y->index);
    };
    std::size_t first = 0;
    std::size_t second = queued_.size();
    for (std::size_t i = 1; i < queued_.size(); ++i) {
        if (before(i, first)) {
            second = first;
            first = i;
        } else if (second == queued_.size() || before(i, second)) {
            second = i;
        }
    }
    std::size_t best = forReader && second < queued_.size() ? second : first;
    ReadAheadSlot* slot = queued_[best];
    queued_[best] = queued_.back();
    queued_.pop_back();
    queuedCount_.store(queued_.size(), std::memory_order_relaxed);
    slot->stage.store(ReadAheadSlot::kRunning, std::memory_order_relaxed);
    return slot;
}

void* DirectoryReadAhead::ThreadMain(void* self) {
    static_cast<DirectoryReadAhead*>(self)->Work();
    return nullptr;
}

void DirectoryReadAhead::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (queued_.empty() && !stop_) {
            // Idle: poll for a while, since the walk queues the next directories soon
            // after it enters one, then sleep.
            lock.unlock();
            for (int i = 0; i < kSpinRounds; ++i) {
                if (queuedCount_.load(std::memory_order_relaxed) != 0)
                    break;
                Relax();
            }
            lock.lock();
            readerAsleep_ = true;
            wake_.wait(lock, [this] { return stop_ || !queued_.empty(); });
            readerAsleep_ = false;
        }
        if (stop_)
            return;
        ReadAheadSlot* slot = Pick(true);
        lock.unlock();
        ReadSlot(*slot);
        lock.lock();
        // Release: the walking thread may see the stage change without the lock.
        slot->stage.store(ReadAheadSlot::kDone, std::memory_order_release);
        if (takerAsleep_)
            finished_.notify_all();
    }
}

namespace {

// Opens the directory `name` in the directory `at` as the walk does: never through a
// link.
int OpenBelow(int at, const char* name) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
    int fd;
    do
        fd = openat(at, name, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The first entry of `entries` the walk enters, or -1: a directory whose alias does not
// start with a dot.
long FirstSubdirectory(const std::vector<HostEntry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if ((entries[i].attrib & kAttrDirectory) && !entries[i].alias.empty() &&
            entries[i].alias[0] != '.')
            return static_cast<long>(i);
    return -1;
}

} // namespace

void DirectoryReadAhead::ReadSlot(ReadAheadSlot& slot) {
    slot.chainLength = 0;
    slot.readAt = NowNanoseconds();
    int fd = OpenBelow(slot.parentFd, slot.hostName.c_str());
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return;
    }
    slot.dev = st.st_dev;
    slot.ino = st.st_ino;
    ReadHostListing(fd, slot.entries);
    slot.read = true;
    // Down the first subdirectories, each opened from the one above.
    const std::vector<HostEntry>* above = &slot.entries;
    while (slot.chainLength < kReadAheadChain) {
        long index = FirstSubdirectory(*above);
        if (index < 0)
            break;
        int child = OpenBelow(fd, (*above)[static_cast<std::size_t>(index)].host.c_str());
        if (child < 0)
            break;
        if (fstat(child, &st) != 0) {
            close(child);
            break;
        }
        ReadAheadLink& link = slot.chain[slot.chainLength];
        link.index = static_cast<std::size_t>(index);
        link.dev = st.st_dev;
        link.ino = st.st_ino;
        ReadHostListing(child, link.entries);
        ++slot.chainLength;
        close(fd);
        fd = child;
        above = &link.entries;
    }
    close(fd);
}

} // namespace tavorn
