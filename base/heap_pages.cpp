/*
 * Returns heap memory to the kernel through madvise. ReleasePages rounds a range inward to whole
 * pages and spares the block's head. ReturnThreadFreedHeap trims, then drains a heap's free end in
 * blocks of 64 MB down to 1 MB.
 */
#include "base/heap_pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace tolva {

void ReleasePages(const void* block, const void* from, std::size_t bytes) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto head_end = reinterpret_cast<std::uintptr_t>(block) + kHeapBlockHead;
  const auto begin = std::max(reinterpret_cast<std::uintptr_t>(from), head_end);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  // Start rounds up and end rounds down. With 4096-byte pages, block = from = 0x10000 and bytes =
  // 10000, head_end is 0x10040, first is 0x11000 and last is 0x12000: one page goes.
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(from) + bytes) & ~(page - 1);
  // Only a hint: pages that stay resident are merely not given back.
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void ReturnThreadFreedHeap() {
  malloc_trim(0);
  // Nothing of a thread's heap is larger than 64 MB.
  constexpr std::size_t kLargest = std::size_t{64} << 20;
  constexpr std::size_t kSmallest = std::size_t{1} << 20;
  std::array<void*, 7> taken{};
  std::size_t n = 0;
  // Sizes 64, 32, 16, 8, 4, 2 and 1 MB make seven blocks, one for each slot of `taken`.
  for (std::size_t block = kLargest; block >= kSmallest && n < taken.size(); block /= 2) {
    void* p = std::malloc(block);
    if (p == nullptr) break;
    ReleasePages(p, p, block);
    taken[n++] = p;
  }
  // Freed only after all are taken, so that each malloc lands in a region no earlier block holds.
  for (std::size_t i = 0; i < n; ++i) std::free(taken[i]);
}

}  // namespace tolva
