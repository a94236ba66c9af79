#include "host/freed_heap.h"

#include <malloc.h>

#include <cstddef>

namespace tolva {

void KeepFreedHeapMapped() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest value glibc accepts on 64-bit
  mallopt(M_TRIM_THRESHOLD, kFreedHeapBound);
}

void ReturnFreedHeapPastBound() {
  if (mallinfo2().fordblks > static_cast<std::size_t>(kFreedHeapBound)) malloc_trim(0);
}

}  // namespace tolva
