// Memory whose growth may fail without ending the program.
//
// The walk's own allocations either succeed or end the program through the
// allocation-failure handler.  A thread that reads beside the walk must never end it: it
// draws its memory from an allowance (MemoryAllowance), a share of one account that the
// pool of such threads keeps, and a growth that the allowance or the memory cannot give
// returns -1 with the memory as it was, so that the thread can leave its work to the walk.
// On a thread without an allowance (the walk's) a growth waits on the handler, as `new`
// does, and never returns -1.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace tavorn {

// A thread's way into an account of bytes held by several threads, which may hold so
// many at most.
class MemoryAllowance {
  public:
    // A share of `account`, which holds at most `most` bytes.
    MemoryAllowance(std::atomic<std::size_t>& account, std::size_t most)
        : account_(account), most_(most) {}
    // Takes `bytes` from the account: 0, or -1 (nothing taken) when it would hold more
    // than its most.
    int Take(std::size_t bytes) {
        const std::size_t before = account_.fetch_add(bytes, std::memory_order_relaxed);
        if (before + bytes > most_) {
            account_.fetch_sub(bytes, std::memory_order_relaxed);
            return -1;
        }
        return 0;
    }
    // Gives `bytes` back to the account.
    void Give(std::size_t bytes) { account_.fetch_sub(bytes, std::memory_order_relaxed); }

  private:
    std::atomic<std::size_t>& account_;
    std::size_t most_;
};

// The allowance of the calling thread, or null: set by a thread that reads beside the
// walk for as long as it runs.
inline MemoryAllowance*& ThreadAllowance() {
    static thread_local MemoryAllowance* allowance = nullptr;
    return allowance;
}

// The calling thread's allowance set to another for as long as the scope lasts.
class AllowanceScope {
  public:
    // Makes `allowance` (null for none) the thread's.
    explicit AllowanceScope(MemoryAllowance* allowance) : before_(ThreadAllowance()) {
        ThreadAllowance() = allowance;
    }
    // Puts the thread's own back.
    ~AllowanceScope() { ThreadAllowance() = before_; }
    AllowanceScope(const AllowanceScope&) = delete;
    AllowanceScope& operator=(const AllowanceScope&) = delete;

  private:
    MemoryAllowance* before_;
};

// The calling thread's growths made fallible, and counted by no account, for as long as
// the scope lasts: memory that bookkeeping may do without.
class UncountedScope {
  public:
    UncountedScope() : allowance_(account_, ~std::size_t(0)), scope_(&allowance_) {}
    UncountedScope(const UncountedScope&) = delete;
    UncountedScope& operator=(const UncountedScope&) = delete;

  private:
    std::atomic<std::size_t> account_{0};
    MemoryAllowance allowance_;
    AllowanceScope scope_;
};

// `old`, of `oldBytes` bytes, moved to `bytes` bytes of memory (its contents kept up to
// the smaller size); null, with `old` as it was, only on a thread with an allowance.
// The memory is the C library's: FreeBytes gives it back.
inline void* GrowBytes(void* old, std::size_t oldBytes, std::size_t bytes) {
    MemoryAllowance* allowance = ThreadAllowance();
    const std::size_t more = bytes > oldBytes ? bytes - oldBytes : 0;
    if (allowance && more > 0 && allowance->Take(more) != 0)
        return nullptr;
    for (;;) {
        void* grown = std::realloc(old, bytes > 0 ? bytes : 1);
        if (grown) {
            if (allowance && bytes < oldBytes)
                allowance->Give(oldBytes - bytes);
            return grown;
        }
        if (allowance) {
            allowance->Give(more);
            return nullptr;
        }
        // As operator new does: the handler frees memory or ends the program.
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            std::abort();
        handler();
    }
}

// Gives back the `bytes` bytes at `memory` (null for none), which GrowBytes made: to the
// calling thread's allowance too when it has one.
inline void FreeBytes(void* memory, std::size_t bytes) {
    if (!memory)
        return;
    std::free(memory);
    if (MemoryAllowance* allowance = ThreadAllowance())
        allowance->Give(bytes);
}

// A growable array of trivially copyable records, whose growth is 0 or -1 (-1 only on a
// thread with an allowance; the array is then as it was).  Its memory is given back to
// whichever thread frees it: a thread with an allowance frees only what it made.
template <typename T> class FallibleArray {
    static_assert(std::is_trivially_copyable<T>::value, "records are copied as bytes");

  public:
    FallibleArray() = default;
    ~FallibleArray() { Release(); }
    FallibleArray(const FallibleArray&) = delete;
    FallibleArray& operator=(const FallibleArray&) = delete;

    // The records, and how many there are.
    T* data() { return items_; }
    const T* data() const { return items_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // How many records fit before the array must grow.
    std::size_t capacity() const { return capacity_; }
    // The bytes of memory the array holds.
    std::size_t Bytes() const { return capacity_ * sizeof(T); }
    T& operator[](std::size_t i) { return items_[i]; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    T* begin() { return items_; }
    T* end() { return items_ + size_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + size_; }
    T& front() { return items_[0]; }
    T& back() { return items_[size_ - 1]; }
    const T& front() const { return items_[0]; }
    const T& back() const { return items_[size_ - 1]; }
    // Empties the array, keeping its memory.
    void clear() { size_ = 0; }
    // Removes the last record.
    void pop_back() { --size_; }
    // Makes room for `count` records in all.
    int Reserve(std::size_t count) {
        if (count <= capacity_)
            return 0;
        if (count > ~std::size_t(0) / sizeof(T))
            return -1;
        void* grown = GrowBytes(items_, capacity_ * sizeof(T), count * sizeof(T));
        if (!grown)
            return -1;
        items_ = static_cast<T*>(grown);
        capacity_ = count;
        return 0;
    }
    // Makes the array `count` records long, the new ones zero bytes.
    int Resize(std::size_t count) {
        if (Reserve(count) != 0)
            return -1;
        if (count > size_)
            std::memset(static_cast<void*>(items_ + size_), 0, (count - size_) * sizeof(T));
        size_ = count;
        return 0;
    }
    // Makes the array `count` records long, the new ones undefined: for records that are
    // written before they are read.
    int ResizeForOverwrite(std::size_t count) {
        if (Reserve(count) != 0)
            return -1;
        size_ = count;
        return 0;
    }
    // Appends `item`, growing by half when full.
    int PushBack(const T& item) {
        if (size_ == capacity_ && Reserve(capacity_ + capacity_ / 2 + 8) != 0)
            return -1;
        items_[size_++] = item;
        return 0;
    }
    // Gives the memory back.
    void Release() {
        FreeBytes(items_, capacity_ * sizeof(T));
        items_ = nullptr;
        size_ = capacity_ = 0;
    }
    // Exchanges the contents of two arrays.
    void swap(FallibleArray& other) {
        std::swap(items_, other.items_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

  private:
    T* items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace tavorn
