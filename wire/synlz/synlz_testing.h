#ifndef TOLVA_WIRE_SYNLZ_SYNLZ_TESTING_H_
#define TOLVA_WIRE_SYNLZ_SYNLZ_TESTING_H_

// Helpers shared by the SynLZ tests and fuzz targets (header-only; not for the library):
// text shaped like the payload, and the decoder written out one item and one byte at a time
// for the fast decoder to be held against.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "wire/synlz/synlz.h"

namespace tolva {

// n bytes of text shaped like the payload: property lines, indented hex rows and Thai bytes,
// CR LF line ends.
inline std::vector<std::uint8_t> SynLZTestText(std::size_t n, std::mt19937& rng) {
  static const char* const kLines[] = {"object TClientDataSet", "  Active = True",
                                       "    FieldName = 'hn'", "    Size = 9", "  end",
                                       "    Origin = '\xBB\xC3\xD0\xCA\xA7\xA4\xEC'"};
  std::string text;
  while (text.size() < n) {
    if (rng() % 3 == 0) {
      text += kLines[rng() % std::size(kLines)];
    } else {
      text += "    ";
      for (int i = 0; i < 64; ++i) text += "0123456789ABCDEF"[rng() % (i % 8 == 0 ? 16 : 3)];
    }
    text += "\r\n";
  }
  text.resize(n);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The plain decoder checks the same conditions in the same order as SynLZDecompress, so the
// two must agree on the status of every stream and on the plain bytes of every stream they
// accept.
struct SynLZReferenceResult {
  SynLZStatus status;
  std::vector<std::uint8_t> plain;  // what was written before the decoder stopped
};

// Decodes stream as SynLZDecompress would into a buffer of dst_size bytes.
inline SynLZReferenceResult SynLZReferenceDecompress(std::span<const std::uint8_t> s,
                                                     std::size_t dst_size) {
  SynLZReferenceResult r{SynLZStatus::kOk, {}};
  std::vector<std::uint8_t>& out = r.plain;
  auto done = [&](SynLZStatus status) {
    r.status = status;
    return r;
  };
  auto u16 = [&](std::size_t at) -> std::size_t { return s[at] | s[at + 1] << 8; };

  if (s.size() < 2) return done(SynLZStatus::kTruncatedHead);
  std::size_t n = u16(0);
  std::size_t i = 2;
  if (n & 0x8000) {
    if (s.size() < 4) return done(SynLZStatus::kTruncatedHead);
    n = (n & 0x7FFF) | u16(2) << 15;
    i = 4;
  }
  if (n == 0) return done(SynLZStatus::kOk);
  if (n > (s.size() - i) * 91) return done(SynLZStatus::kImpossibleLength);
  if (dst_size < n) return done(SynLZStatus::kDstTooSmall);

  std::vector<long> slot(4096, -1);  // the position each slot holds, -1 for none
  long hashed = -1;                  // the last position entered
  auto enter = [&](long q) {
    const std::uint32_t v = out[q] | out[q + 1] << 8 | out[q + 2] << 16;
    slot[(v ^ (v >> 12)) & 0xFFF] = q;
  };
  auto ended = [&] { return done(out.size() == n ? SynLZStatus::kOk : SynLZStatus::kShortOutput); };

  while (i < s.size()) {
    if (s.size() - i < 4) return done(SynLZStatus::kTruncatedItem);
    const std::uint32_t control = static_cast<std::uint32_t>(u16(i) | u16(i + 2) << 16);
    i += 4;
    for (int bit = 0; bit < 32; ++bit) {
      if (i == s.size()) return ended();
      if ((control >> bit & 1) == 0) {
        if (out.size() == n) return done(SynLZStatus::kOverrun);
        out.push_back(s[i++]);
        // A position enters the table once its three bytes are out.
        if (hashed < static_cast<long>(out.size()) - 3) enter(++hashed);
        continue;
      }
      if (s.size() - i < 2) return done(SynLZStatus::kTruncatedItem);
      const std::size_t token = u16(i);
      i += 2;
      std::size_t length = (token & 15) + 2;
      if (length == 2) {
        if (i == s.size()) return done(SynLZStatus::kTruncatedItem);
        length = s[i++] + 18;
      }
      const long source = slot[token >> 4];
      if (source < 0) return done(SynLZStatus::kEmptySlot);
      if (n - out.size() < length) return done(SynLZStatus::kOverrun);
      const long start = static_cast<long>(out.size());
      for (std::size_t k = 0; k < length; ++k) out.push_back(out[source + k]);
      // Every position up to the start of the match now has its three bytes; those inside
      // the match stay out of the table.
      while (hashed < start) enter(++hashed);
      hashed = static_cast<long>(out.size()) - 1;
    }
  }
  return ended();
}

}  // namespace tolva

#endif  // TOLVA_WIRE_SYNLZ_SYNLZ_TESTING_H_
