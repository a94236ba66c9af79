#ifndef TOLVA_WIRE_COMPONENT_RELEASED_PAGES_H_
#define TOLVA_WIRE_COMPONENT_RELEASED_PAGES_H_

#include <cstddef>

namespace tolva {

// Gives the memory of part of a heap block back to the system while the block stays
// allocated: the whole pages inside [from, from + bytes) go, except in the first
// kHeapBlockHead bytes of the block at `block`, where the heap keeps its bookkeeping once
// the block is freed. Those pages read as zeros afterwards, so only bytes that will not be
// read again may be given back. For buffers of megabytes that are read once, front to back.
inline constexpr std::size_t kHeapBlockHead = 64;
void ReleasePages(const void* block, const void* from, std::size_t bytes);

}  // namespace tolva

#endif  // TOLVA_WIRE_COMPONENT_RELEASED_PAGES_H_
