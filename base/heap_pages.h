#ifndef TOLVA_BASE_HEAP_PAGES_H_
#define TOLVA_BASE_HEAP_PAGES_H_

#include <cstddef>

namespace tolva {

// Gives the memory of part of a heap block back to the system while the block stays
// allocated: the whole pages inside [from, from + bytes) go, except in the first
// kHeapBlockHead bytes of the block at `block`, where the heap keeps its bookkeeping once
// the block is freed. Those pages read as zeros afterwards, so only bytes that will not be
// read again may be given back. For buffers of megabytes that are read once, front to back.
inline constexpr std::size_t kHeapBlockHead = 64;
void ReleasePages(const void* block, const void* from, std::size_t bytes);

// Gives the calling thread's freed heap back to the system. malloc_trim returns the free
// pages inside a heap, but not the free end of a heap of a thread other than the main one,
// where a worker's freed buffers usually lie: that end is taken in blocks of halving size,
// their pages dropped and the blocks given back. A block the free end cannot hold comes
// from new, untouched memory and costs nothing but the call.
void ReturnThreadFreedHeap();

}  // namespace tolva

#endif  // TOLVA_BASE_HEAP_PAGES_H_
