#include "wire/store_import_source.h"

namespace tolva {

// Until the binary packet reader is in place no packet can be read.
std::unique_ptr<PacketSource> MakePacketSource() { return nullptr; }

}  // namespace tolva
