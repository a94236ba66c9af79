/*
 * Rounds the range inward to whole pages, stays clear of the block's heap header, and lets madvise
 * drop those pages.
 */
#include "wire/component/released_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace tolva {

void ReleasePages(const void* block, const void* from, std::size_t bytes) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto head_end = reinterpret_cast<std::uintptr_t>(block) + kHeapBlockHead;
  const auto begin = std::max(reinterpret_cast<std::uintptr_t>(from), head_end);
  // Rounding up keeps a partly used first page.
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  // Rounding down keeps the partial last page.
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(from) + bytes) & ~(page - 1);
  // Only a hint: pages that stay resident are merely not given back.
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace tolva
