// The read-ahead's node slabs.
#include "platform/posix/NodeSlab.h"

#include "names/FallibleArray.h"

#include <cstdlib>

namespace tavorn {

void* GrowUncounted(void* old, std::size_t oldBytes, std::size_t bytes) {
    UncountedScope fallible;
    return GrowBytes(old, oldBytes, bytes);
}

NodeSlab::~NodeSlab() {
    while (chunks_) {
        void* before = *static_cast<void**>(chunks_);
        std::free(chunks_);
        chunks_ = before;
    }
}

int NodeSlab::Reserve() {
    if (free_)
        return 0;
    // A chunk: a link to the chunk before, then its nodes, each 16-byte aligned.
    const std::size_t head = 16;
    void* chunk = GrowUncounted(nullptr, 0, head + kChunkNodes * block_);
    if (!chunk)
        return -1;
    *static_cast<void**>(chunk) = chunks_;
    chunks_ = chunk;
    char* nodes = static_cast<char*>(chunk) + head;
    for (std::size_t k = kChunkNodes; k-- > 0;)
        Give(nodes + k * block_);
    return 0;
}

void* NodeSlab::Take(std::size_t bytes) {
    // Only the containers the slab was made for, and only after Reserve.
    if (bytes > block_ || !free_)
        std::abort();
    void* node = free_;
    free_ = *static_cast<void**>(node);
    return node;
}

void NodeSlab::Give(void* node) {
    *static_cast<void**>(node) = free_;
    free_ = node;
}

} // namespace tavorn
