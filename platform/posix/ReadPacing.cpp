// The read-ahead's pacing.
#include "platform/posix/ReadPacing.h"

namespace tavorn {

void ReadPacing::Configure(std::size_t readers, std::size_t cores, bool asked) {
    *this = ReadPacing();
    readers_ = readers;
    // Two cores or more: the readers read a warm cache beside the walk; on one, the walk
    // alone reads it fastest, and the pool waits for a slow disk.  Asked for: a slow disk
    // is the reason, or a test.
    awake_ = cores >= 2 || asked;
    // One fewer than the cores, so that the walk's thread has one, but at least two and at
    // most kFewReaders: on a cached tree more only contend for the lock and run further
    // ahead of the walk for nothing.
    const std::size_t few = cores > 3 ? cores - 1 : 2;
    fewActive_ = cores < 2 ? 1 : few < kFewReaders ? few : kFewReaders;
    if (fewActive_ > readers)
        fewActive_ = readers;
    wantActive_ = asked ? readers : fewActive_;
}

void ReadPacing::NoteOwnRead(std::uint64_t nanoseconds, std::size_t entries) {
    if (awake_ || readers_ == 0)
        return;
    ++ownReads_;
    if (Slow(nanoseconds, entries))
        ++slowOwnReads_;
    // Slow reads that keep coming, not one the scheduler delayed.
    if (slowOwnReads_ >= kSlowReads && slowOwnReads_ * kSlowShare >= ownReads_) {
        awake_ = true;
        wantActive_ = readers_;
    }
}

void ReadPacing::NoteRead(std::uint64_t nanoseconds, std::size_t entries) {
    if (Slow(nanoseconds, entries))
        ++slowInRound_;
    if (++readsInRound_ < kRound)
        return;
    // A slow disk shows in many reads, a busy machine in a few.
    if (slowInRound_ * kSlowShare >= kRound)
        wantActive_ = readers_;
    else if (slowInRound_ * kFastShare < kRound)
        wantActive_ = fewActive_;
    readsInRound_ = slowInRound_ = 0;
}

bool ReadPacing::WantsReader(std::size_t working, std::size_t pending) const {
    if (working >= wantActive_)
        return false;
    // On a fast disk a reader at work goes on with what is pending; one more is woken only
    // for a batch.
    return working == 0 || wantActive_ != fewActive_ || pending >= kWakeBatch;
}

void ReadPacing::CapReaders(std::size_t readers) {
    readers_ = readers;
    if (wantActive_ > readers)
        wantActive_ = readers;
    if (fewActive_ > readers)
        fewActive_ = readers;
}

} // namespace tavorn
