// Compressing any bytes stays within the bound, and decompressing (as a bare stream and
// through the packed-text envelope) gives the input back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/synlz/synlz.h"
#include "wire/synlz/synlz_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> plain(data, size);
  // Sized to exactly the bound, the least SynLZCompress accepts.
  std::vector<std::uint8_t> stream(tolva::SynLZCompressBound(size));
  const std::size_t written = tolva::SynLZCompress(plain, stream);
  // A 0 here means SynLZCompress refused a buffer of exactly the bound.
  if (written == 0 || written > stream.size()) std::abort();
  stream.resize(written);

  // Exactly the input size, so a decoder writing past the plain length is caught by the
  // sanitizers.
  std::vector<std::uint8_t> back(size);
  if (tolva::SynLZDecompress(stream, back) != tolva::SynLZStatus::kOk) std::abort();
  if (!std::equal(back.begin(), back.end(), plain.begin(), plain.end())) std::abort();

  const std::string_view original(reinterpret_cast<const char*>(data), size);
  std::string text(original);
  std::string result;
  // Empty input skips Pack, yet unpacking it still yields "synlz", so the check below holds for it
  // as well.
  tolva::SynLZPackText(text, true, result);
  tolva::SynLZPackText(text, false, result);
  if (result != tolva::kSynLZEncodingName) std::abort();
  if (text != original) std::abort();
  return 0;
}
