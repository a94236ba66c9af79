// Any bytes as a data packet into a fresh store and a fresh client dataset never crash,
// read or write out of bounds or reserve memory in proportion to a count in the packet.
// What loads exports again, and that export loads and exports to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "wire/dataset/client_dataset.h"
#include "wire/dataset/ds_base.h"
#include "wire/dataset/store_export.h"
#include "wire/dataset/store_import.h"

namespace {

using tolva::PacketResult;

std::vector<std::uint8_t> Export(tolva::DSBase& store, PacketResult& r) {
  tolva::PacketArray packet;
  r = tolva::StreamDataPacket(store, packet);
  return std::vector<std::uint8_t>(packet.data(), packet.data() + packet.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  tolva::DSBase store;
  if (tolva::AcceptDataPacket(store, bytes, true) == PacketResult::kOk) {
    PacketResult r;
    const std::vector<std::uint8_t> first = Export(store, r);
    if (r == PacketResult::kOk) {
      tolva::DSBase again;
      if (tolva::AcceptDataPacket(again, std::span<const std::uint8_t>(first), true) !=
          PacketResult::kOk) {
        std::abort();  // the store's own packet must load
      }
      if (Export(again, r) != first || r != PacketResult::kOk) std::abort();
    }
  }
  // The same bytes through the dataset: every field of every row as text and as a value.
  try {
    tolva::TClientDataSet ds;
    ds.SetData(bytes);
    for (ds.First(); !ds.Eof(); ds.Next()) {
      for (std::size_t i = 0; i < ds.FieldCount(); ++i) {
        (void)ds.Fields(i).AsString();
        (void)ds.Fields(i).AsVariant();
      }
    }
  } catch (const tolva::Error&) {
  }
  return 0;
}
