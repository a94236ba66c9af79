// The envelope around a SynLZ stream: two checksums in front, so that a peer can tell a
// damaged payload before and after decompressing it.
#include "wire/synlz/synlz_pack.h"

#include <cstring>
#include <memory>

#include "base/error.h"
#include "wire/synlz/synlz.h"
#include "wire/synlz/internal/synlz_format.h"

namespace tolva {
namespace {

// u32 checksum of the plain data, then u32 checksum of the stream.
inline constexpr std::size_t kPlainSumOffset = 0;
inline constexpr std::size_t kStreamSumOffset = 4;
inline constexpr std::size_t kEnvelopeHeadSize = 4 + 4;

std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void Pack(std::string& data) {
  const std::span<const std::uint8_t> plain = Bytes(data);
  if (plain.size() > kSynLZMaxPlainLength) {
    throw Error("SynLZ: text of " + std::to_string(plain.size()) + " bytes is too long to pack");
  }
  // Compress straight into the envelope, then fill in the two checksums in front of it. The
  // buffer holds the worst case, an eighth more than the text; left uninitialised, only the
  // pages the stream fills become resident (a table's text packs to a small part of it).
  const std::size_t bound = kEnvelopeHeadSize + SynLZCompressBound(plain.size());
  const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[bound]);
  const std::span<std::uint8_t> stream(out.get() + kEnvelopeHeadSize, bound - kEnvelopeHeadSize);
  const std::size_t written = SynLZCompress(plain, stream);
  EncodeFixed32(out.get() + kPlainSumOffset, SynLZChecksum(plain));
  EncodeFixed32(out.get() + kStreamSumOffset, SynLZChecksum(stream.first(written)));
  // The text goes before its envelope is copied out at its exact size.
  std::string().swap(data);
  data.assign(reinterpret_cast<const char*>(out.get()), kEnvelopeHeadSize + written);
}

// Returns false, leaving data alone, for anything that is not a sound envelope.
bool Unpack(std::string& data) {
  if (data.size() <= kEnvelopeHeadSize) return false;
  const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
  const std::span<const std::uint8_t> stream(in + kEnvelopeHeadSize,
                                             data.size() - kEnvelopeHeadSize);
  // The stream checksum is checked first: it is cheap and catches most damage before any
  // decoding or allocation.
  if (SynLZChecksum(stream) != DecodeFixed32(in + kStreamSumOffset)) return false;
  const std::optional<std::size_t> length = SynLZStoredLength(stream);
  if (!length) return false;
  // Refuse a length no stream of this size can produce before allocating for it.
  if (*length > stream.size() * synlz::kMaxExpansion) return false;
  std::string plain(*length, '\0');
  // A stored length of 0 has nothing to decode, and its plain checksum is not looked at.
  if (*length != 0) {
    auto* out = reinterpret_cast<std::uint8_t*>(plain.data());
    if (SynLZDecompress(stream, {out, plain.size()}) != SynLZStatus::kOk) return false;
    if (SynLZChecksum(plain) != DecodeFixed32(in + kPlainSumOffset)) return false;
  }
  data.swap(plain);
  return true;
}

}  // namespace

std::uint32_t SynLZChecksum(std::span<const std::uint8_t> data) {
  std::uint32_t s1 = 0;
  std::uint32_t s2 = 0;
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  for (; left >= 4; p += 4, left -= 4) {
    s1 += DecodeFixed32(p);
    s2 += s1;
  }
  // The last 1 to 3 bytes count towards s1 only.
  std::uint32_t rest = 0;
  for (std::size_t k = 0; k < left; ++k) rest |= static_cast<std::uint32_t>(p[k]) << (8 * k);
  s1 += rest;
  s2 += s1;
  return (s2 << 16) ^ s1;
}

std::uint32_t SynLZChecksum(std::string_view data) { return SynLZChecksum(Bytes(data)); }

void SynLZPackText(std::string& data, bool compress, std::string& result) {
  if (data.empty()) {
    result = kSynLZEncodingName;
    return;
  }
  if (compress) {
    Pack(data);
    result = kSynLZEncodingName;
    return;
  }
  result.clear();
  if (Unpack(data)) result = kSynLZEncodingName;
}

}  // namespace tolva
