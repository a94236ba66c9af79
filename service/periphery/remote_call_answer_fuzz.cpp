// Decoding a remote server's answer never reads or writes out of bounds, and the decoders are
// strict: whatever decodes re-encodes to exactly the input. The input is tried both as a
// plain answer text and as a compressed body, and as a call text (the server's side).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/periphery/remote_call_codec.h"

namespace {

// Small enough that libFuzzer finds the limit, large enough for real answers in the corpus.
constexpr std::size_t kFuzzMaxPlain = std::size_t{1} << 20;

void CheckAnswer(std::string_view text) {
  tolva::RemoteValue value;
  if (tolva::DecodeRemoteAnswer(text, &value) == tolva::RemoteCodecStatus::kOk &&
      tolva::EncodeRemoteAnswer(value) != text) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckAnswer(input);
  std::string plain;
  if (tolva::InflateBody(input, &plain, kFuzzMaxPlain) == tolva::RemoteCodecStatus::kOk) {
    if (plain.size() > kFuzzMaxPlain) std::abort();
    CheckAnswer(plain);
  }
  tolva::RemoteCall call;
  if (tolva::DecodeRemoteCall(input, &call) == tolva::RemoteCodecStatus::kOk &&
      tolva::EncodeRemoteCall(call) != input) {
    std::abort();
  }
  return 0;
}
