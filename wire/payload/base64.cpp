/*
 * Base64 encoding and decoding with the standard alphabet, using a reverse lookup table built at
 * compile time for decoding. Base64EncodeTwice produces the encoding of an encoding without
 * holding the whole inner text. It encodes the payload slice by slice into a pending buffer and
 * passes the outer encoder only multiples of 3 characters, until the last slice flushes the rest.
 */
#include "wire/payload/base64.h"

#include <array>
#include <cstdint>

namespace tolva {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

// Every byte outside the alphabet maps to kInvalid, '=' included, so the decoder has to treat
// padding separately.
constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = MakeDecodeTable();

}  // namespace

std::string Base64EncodeText(std::string_view bytes) {
  std::string out;
  Base64EncodeText(bytes, out);
  return out;
}

void Base64EncodeText(std::string_view bytes, std::string& out) {
  const std::size_t head = out.size();
  // Room for whole 4-character groups: for example, 4 bytes take (4 + 2) / 3 × 4 = 8 characters.
  out.resize(head + (bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t n = bytes.size();
  char* o = out.data() + head;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // Missing input bytes count as zero. One leftover byte gives two characters plus "==", and two
  // give three characters plus "=".
  if (std::size_t rest = n - i; rest > 0) {
    std::uint32_t v = in[i] << 16;
    if (rest == 2) v |= in[i + 1] << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

void Base64EncodeTwice(std::string_view head, std::string_view bytes, std::string& out) {
  // The inner encoding goes in slices of whole 3-byte groups; whatever of it does not fill
  // an outer group yet (at most 2 characters) waits for the next slice.
  constexpr std::size_t kSliceBytes = 3 * 4096;
  const std::size_t inner = (bytes.size() + 2) / 3 * 4;
  out.reserve(out.size() + (head.size() + inner + 2) / 3 * 4);
  std::string pending(head);
  for (std::size_t at = 0;; at += kSliceBytes) {
    // With empty `bytes`, the first pass is already the last one, and only `head` is encoded.
    const bool last = at + kSliceBytes >= bytes.size();
    if (at < bytes.size()) Base64EncodeText(bytes.substr(at, kSliceBytes), pending);
    // Before the last slice, the outer encoder gets only multiples of 3 characters, so its groups
    // line up with a single pass. For example, a 1-character head plus a 16384-character slice
    // passes 16383 characters and keeps 2 waiting.
    const std::size_t whole = last ? pending.size() : pending.size() / 3 * 3;
    Base64EncodeText(std::string_view(pending).substr(0, whole), out);
    pending.erase(0, whole);
    if (last) return;
  }
}

std::string Base64DecodeText(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return {};
  std::size_t pad = 0;
  // For example, "Zg==" gives pad 2 and an output of 4 / 4 × 3 − 2 = 1 byte.
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.resize(text.size() / 4 * 3 - pad);
  char* o = out.data();
  const std::size_t groups = text.size() / 4;
  for (std::size_t g = 0; g < groups; ++g) {
    const bool last = g + 1 == groups;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto c = static_cast<unsigned char>(text[g * 4 + k]);
      std::uint8_t d = kDecode[c];
      // '=' is accepted only in the last group, at positions k ≥ 4 − pad. In "Z=g=", pad is 1, so
      // the '=' at k = 1 is refused.
      if (d == kInvalid) {
        // Padding is allowed only as the last one or two characters of the text.
        if (!(c == '=' && last && k >= 4 - pad)) return {};
        d = 0;
      }
      v = (v << 6) | d;
    }
    *o++ = static_cast<char>(v >> 16);
    // The last group writes one byte when pad is 2 and two bytes when pad is 1.
    if (!last || pad < 2) *o++ = static_cast<char>((v >> 8) & 0xFF);
    if (!last || pad < 1) *o++ = static_cast<char>(v & 0xFF);
  }
  return out;
}

}  // namespace tolva
