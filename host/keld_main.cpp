// tolva-keld: the TOLVA Keld Server. The whole program lives in the host layer.
#include <malloc.h>

#include "bus/bus_activity.h"
#include "host/run_server.h"

namespace {
constexpr int kFreedHeapBound = 64 << 20;
}  // namespace

int main(int argc, char** argv) {
  // Every answered table builds a data packet of up to several MB and frees it again.
  // Keeping freed heap mapped instead of returning it to the kernel spares the next packet a
  // page fault per 4 KB (about 1,000 faults, 10-15 ms, for a 4 MB packet); the price is up to
  // 64 MB of freed heap staying resident.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest value glibc accepts on 64-bit
  mallopt(M_TRIM_THRESHOLD, kFreedHeapBound);
  // That threshold holds for each arena on its own, and every send thread may leave its own
  // arena holding an answer's worth of freed heap. Once no work is left and the arenas
  // together keep more than the bound, all of it goes back; below it, the next request
  // finds its pages mapped.
  tolva::bus::SetIdleHandler([] {
    if (mallinfo2().fordblks > kFreedHeapBound) malloc_trim(0);
  });
  return tolva::ProgramMain(argc, argv);
}
