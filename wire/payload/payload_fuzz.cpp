// Any text as an answer payload, and the same text as the component text inside one: it
// loads into a client dataset or raises a tolva::Error, with no crash, no read outside the
// input and no other exception. What loads is printed and written back to a payload, which
// must not fail either.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/dataset/client_dataset.h"
#include "wire/dataset/dataset_stream.h"
#include "wire/payload/payload.h"
#include "wire/payload/payload_table.h"

namespace {

void UseLoaded(tolva::TClientDataSet& dataset) {
  (void)tolva::TableToJson(dataset, tolva::PayloadMessage{});
  const std::string again = tolva::DataSetToPayload(dataset);
  tolva::TClientDataSet back;
  tolva::PayloadToDataSet(again, back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The whole chain: random bytes rarely pass the checksums, so the layers behind them are
  // reached through the second call, which starts at the component text.
  try {
    tolva::TClientDataSet dataset;
    tolva::PayloadToDataSet(text, dataset);
    UseLoaded(dataset);
  } catch (const tolva::Error&) {
  }
  try {
    tolva::TClientDataSet dataset;
    tolva::ReadComponentText(text, dataset);
    UseLoaded(dataset);
  } catch (const tolva::Error&) {
  }
  return 0;
}
