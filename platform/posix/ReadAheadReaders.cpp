// The pool's reader threads: how one is started (Grow) or woken (WakeReader), and what it
// does (Reader): it takes the earliest pending job under the lock, reads the directory
// without it (ReadSubdirectory, then the archive hints), and files the result under the
// lock again, asking for what lies below it.  The jobs themselves are ReadAhead.cpp's.
#include "platform/posix/ReadAhead.h"

#include "platform/posix/DescriptorBudget.h"
#include "platform/posix/HostFailureNote.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavorn {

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
    // A reader that is looking for work takes it without being woken.
    if (spinning_ > 0)
        return;
    if (idle_ > 0)
        work_.NotifyOne(lock_);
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

void ReadAhead::Reader(ListingScratch& scratch) {
    PoolHold hold(lock_);
    bool givenBack = false;
    bool timeCpu = false; // the last read was long enough to have been blocked
    for (;;) {
        Job* job = nullptr;
        // Once after each read, a reader out of work looks for more for a while before
        // it sleeps: a sleeper costs whoever asks a wake-up, a call of its own.  One at a
        // time: more would only take the cores from the walk (a pool has many readers
        // on a slow disk).
        bool looked = !spinWaits_;
        while (!stopping_ && !(job = Next())) {
            if (spent_ && !givenBack) {
                // The walk wants the memory: this reader reads no more.
                TrimListingScratch(scratch, true);
                givenBack = true;
                ++givenBackReaders_;
                if (walkWaits_)
                    done_.NotifyAll(lock_);
            }
            if (!looked && !givenBack && spinning_ == 0) {
                looked = true;
                ++spinning_;
                const std::uint64_t asked = asked_.load(std::memory_order_relaxed);
                hold.Unlock();
                SpinWhile([&] { return asked_.load(std::memory_order_relaxed) == asked; });
                hold.Lock();
                --spinning_;
                continue;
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
        // Into the room of a listing the walk is done with, where there is one: made on
        // some thread, given back on another, it costs a call of the allocator on each.
        if (spares_ > 0)
            listing.Swap(spare_[--spares_]);
        // More to read than readers on it: one more.
        if (!pending_.empty())
            WakeReader();
        hold.Unlock();
        if (hook_)
            hook_(hookContext_, name);
        int fd = -1;
        struct stat st;
        std::uint64_t began = 0;
        const std::uint64_t ran = timeCpu ? ThreadCpuNanoseconds() : 0;
        const bool ok =
            ReadSubdirectory(parentFd, name, parentDev, scratch, listing, fd, st, began) == 0;
        // What a large directory made the scratch hold is not kept: many readers would
        // hold most of the readers' memory that way.
        if (listing.entries.size() > kReaderKeeps || !ok)
            TrimListingScratch(scratch, false);
        const std::uint64_t took = MonotonicNanoseconds() - began;
        const std::uint64_t onCore =
            timeCpu ? ThreadCpuNanoseconds() - ran : ReadPacing::kNoCpuTime;
        timeCpu = ReadPacing::MayHaveBlocked(took);
        ClearHostFailure(); // this thread's notes are not the walk's
        // Its first subdirectory found before the lock is taken again: the lock is held as
        // briefly as it can be.
        std::size_t firstChild = 0;
        if (ok) {
            archiveHints_.Hint(fd, listing);
            const FallibleArray<ListedEntry>& entries = listing.entries;
            while (firstChild < entries.size() &&
                   !(entries[firstChild].place & ListedEntry::kDirectoryBit))
                ++firstChild;
        }
        hold.Lock();
        --reading_;
        pacing_.NoteRead(took, onCore);
        if (!ok) {
            Remove(*job);
        } else {
            job->fd = fd;
            job->opened = began;
            job->st = st;
            job->state = State::kDone;
            job->bytes = listing.Bytes();
            // Down the tree ahead of the walk, as far as there is room.
            FileNext(*job, firstChild);
            Refill();
        }
        readsEnded_.fetch_add(1, std::memory_order_release);
        if (walkWaits_)
            done_.NotifyAll(lock_); // the walk's thread is the one that waits for a read
    }
}

} // namespace tavorn
