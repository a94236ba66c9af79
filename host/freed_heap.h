#ifndef TOLVA_HOST_FREED_HEAP_H_
#define TOLVA_HOST_FREED_HEAP_H_

namespace tolva {

// Every answered table builds a data packet of up to several MB and frees it again.
// Keeping freed heap mapped instead of returning it to the kernel spares the next packet a
// page fault per 4 KB (about 1,000 faults, 10-15 ms, for a 4 MB packet); the price is up to
// kFreedHeapBound of freed heap staying resident.
inline constexpr int kFreedHeapBound = 64 << 20;

// Sets the allocator so: large blocks from the heap, freed heap kept up to the bound. Call
// once at the start of the process, before any thread.
void KeepFreedHeapMapped();

// The bound holds for each arena on its own, and every send thread may leave its own arena
// holding an answer's worth of freed heap. Called once no bus work is left: when the arenas
// together keep more than the bound, all of it goes back; below it, the next request finds
// its pages mapped.
void ReturnFreedHeapPastBound();

}  // namespace tolva

#endif  // TOLVA_HOST_FREED_HEAP_H_
