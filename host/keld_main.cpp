// tolva-keld: the TOLVA Keld Server. The whole program lives in the host layer.
#include "host/freed_heap.h"
#include "host/run_server.h"

int main(int argc, char** argv) {
  tolva::KeepFreedHeapMapped();
  return tolva::ProgramMain(argc, argv);
}
