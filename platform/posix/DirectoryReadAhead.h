// Directory listings read ahead of the walk on a second thread.
#pragma once

#include "platform/posix/PosixPlatform.h"

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavorn {

// How many directories the reader lists below each directory it reads, following the
// first subdirectory down: the walk enters that one as soon as it has entered the one
// above.
constexpr std::size_t kReadAheadChain = 3;

// A directory listed below a slot's directory: the first subdirectory of the one above.
struct ReadAheadLink {
    std::size_t index = 0; // its entry in the listing above
    dev_t dev = 0;         // identity of the directory that was read
    ino_t ino = 0;
    std::vector<HostEntry> entries; // its listing, sorted by alias
};

// One directory handed to the reader: where it hangs and, once read, its listing.
struct ReadAheadSlot {
    enum Stage { kFree, kQueued, kRunning, kDone, kHeld };
    std::atomic<int> stage{kFree}; // changed under the lock; read without it while waiting
    int parentFd = -1;     // the descriptor of the level it hangs in; open until taken back
    std::string hostName;  // its name in that level
    std::size_t depth = 0; // the position of that level on the descent path
    std::size_t index = 0; // its position in that level's listing
    bool read = false;     // its listing was read (else the directory could not be opened)
    long long readAt = 0;  // when the reading began, in nanoseconds of the monotonic clock
    dev_t dev = 0;         // identity of the directory that was read
    ino_t ino = 0;
    std::vector<HostEntry> entries; // its listing, sorted by alias
    ReadAheadLink chain[kReadAheadChain]; // the first subdirectories below, in descent
    std::size_t chainLength = 0;
};

// Whether what was read for `slot` is recent enough to stand for reading it now.  Older
// listings are read again: the program may have waited meanwhile (for a key, or for its
// output to drain) while the tree changed.
bool IsFresh(const ReadAheadSlot& slot);

// A reader thread that opens and lists directories the walk will enter soon.  Every
// slot is handed out and taken back by the walking thread; the reader only ever works on
// a queued slot, and the walking thread keeps the slot's parent descriptor open until it
// has taken the slot back.
class DirectoryReadAhead {
  public:
    DirectoryReadAhead() = default;
    // Stops the reader after the directory it is reading.
    ~DirectoryReadAhead();
    DirectoryReadAhead(const DirectoryReadAhead&) = delete;
    DirectoryReadAhead& operator=(const DirectoryReadAhead&) = delete;

    // Starts the reader; -1 when no thread can be made (the walk then reads everything
    // itself).
    int Start();
    // Queues the directory `hostName` of the level open as `parentFd`, which sits at
    // `depth` on the descent path, entry `index` of its listing; `listing` lends the
    // slot a spare listing to fill.  Returns the slot.
    ReadAheadSlot* Queue(int parentFd, const std::string& hostName, std::size_t depth,
                         std::size_t index, std::vector<HostEntry>& listing);
    // Takes `slot` back: a queued one is withdrawn unread, a running one waited for.
    // Its listing is swapped into `listing` (for reuse when not read) and its identity
    // copied out; 0 when the listing was read, -1 otherwise.  Given `held`, a slot with
    // a chain read below it stays the caller's until Release (*held is set; the chain
    // is then the caller's to read); else the slot is free again.
    int Take(ReadAheadSlot* slot, std::vector<HostEntry>& listing, dev_t& dev, ino_t& ino,
             bool* held = nullptr);
    // Frees a slot that Take left held.
    void Release(ReadAheadSlot* slot);

  private:
    static void* ThreadMain(void* self);
    // Takes the queued slot to read next off the queue, marked running; the reader's
    // choice or (forReader false) the walking thread's.  The lock must be held and a
    // slot queued.
    ReadAheadSlot* Pick(bool forReader);
    // The reader's loop: the next queued slot, read, until told to stop.
    void Work();
    // Opens and lists the directory of a running slot, and the chain below it.
    static void ReadSlot(ReadAheadSlot& slot);

    std::mutex mutex_;                  // guards everything below but the slots' listings
    std::condition_variable wake_;      // a slot was queued, or stop_ set
    std::condition_variable finished_;  // a running slot is done
    std::vector<std::unique_ptr<ReadAheadSlot>> slots_; // every slot ever made
    std::vector<ReadAheadSlot*> free_;
    std::vector<ReadAheadSlot*> queued_;
    std::atomic<std::size_t> queuedCount_{0}; // queued_.size(), for the reader's idle wait
    bool readerAsleep_ = false;         // the reader waits on wake_
    bool takerAsleep_ = false;          // the walking thread waits on finished_
    bool stop_ = false;
    bool started_ = false;
    pthread_t thread_{};
};

} // namespace tavorn
