// tolva-keld: the TOLVA Keld Server. The whole program lives in the host layer.
#include "host/run_server.h"

int main(int argc, char** argv) { return tolva::ProgramMain(argc, argv); }
