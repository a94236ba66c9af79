// Any bytes, taken as a SynLZ stream and as the stream of a packed text, decode without
// reading or writing outside their buffers, and both ways agree on success and content.
// The decoder also agrees with the plain one-item-at-a-time decoder on the status and, on
// success, on every byte: the fast paths refuse exactly what the format refuses.
//
// Stored lengths above 256 MiB are skipped so that a forged head cannot make one run
// allocate gigabytes. The decoder itself refuses any length above 91 times the stream's
// size, so the buffer here is cut to that too, and the cap only matters for huge inputs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire/synlz/synlz.h"
#include "wire/synlz/internal/synlz_format.h"
#include "wire/synlz/synlz_pack.h"
#include "wire/synlz/synlz_testing.h"

namespace {

constexpr std::size_t kMaxFuzzLength = std::size_t{256} << 20;

void PutU32(std::string& s, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(v >> 8 * k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> stream(data, size);
  const std::optional<std::size_t> length = tolva::SynLZStoredLength(stream);
  if (!length || *length > kMaxFuzzLength) return 0;

  // Exactly the stored length, so the sanitizers see a write past it; but no more than the
  // stream could produce, which the decoder refuses before looking at dst.
  std::vector<std::uint8_t> plain(std::min(*length, size * tolva::synlz::kMaxExpansion));
  const tolva::SynLZStatus status = tolva::SynLZDecompress(stream, plain);
  const tolva::SynLZReferenceResult reference =
      tolva::SynLZReferenceDecompress(stream, plain.size());
  if (status != reference.status) std::abort();
  if (status == tolva::SynLZStatus::kOk &&
      !std::equal(reference.plain.begin(), reference.plain.end(), plain.begin())) {
    std::abort();
  }

  // The same stream inside an envelope with a correct stream checksum, so that unpacking
  // reaches the decoder instead of stopping at the checksum.
  std::string packed;
  PutU32(packed, tolva::SynLZChecksum(plain));
  PutU32(packed, tolva::SynLZChecksum(stream));
  packed.append(reinterpret_cast<const char*>(data), size);
  const std::string original = packed;
  std::string result;
  tolva::SynLZPackText(packed, false, result);
  const bool unpacked = result == tolva::kSynLZEncodingName;
  if (unpacked != (status == tolva::SynLZStatus::kOk)) std::abort();
  if (!unpacked && packed != original) std::abort();
  if (unpacked && packed != std::string(plain.begin(), plain.end())) std::abort();
  return 0;
}
