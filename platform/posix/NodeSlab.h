// The nodes of the read-ahead's maps and sets: taken and given back without the C
// library while the pool's lock is held, from chunks that are only asked for by Reserve,
// which may fail, so that nothing that holds the lock waits on the allocation-failure
// handler.
#pragma once

#include <cstddef>

namespace tavorn {

// The nodes of one node-based container, from chunks that are never given back until
// the slab goes.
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

// The bytes a node of a tree of values of `T` takes at most: the value and the tree's
// links (a colour and three pointers in the C++ libraries at hand), rounded up.
template <typename T> constexpr std::size_t TreeNodeBytes() {
    return sizeof(T) + 8 * sizeof(void*);
}

// A growth that may fail and that no account counts: the bookkeeping of the read-ahead.
void* GrowUncounted(void* old, std::size_t oldBytes, std::size_t bytes);

} // namespace tavorn
