#include "bus/message_fields.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "base/error.h"

namespace tolva {
namespace {

inline constexpr std::size_t kCitizenIdLength = 13;
inline constexpr std::size_t kGuidBytes = 16;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void FillRandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal may interrupt the call before the pool is read; anything else is fatal.
      if (errno == EINTR) continue;
      throw Error(std::string("getrandom failed: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string ExtractColonField(std::string_view text, int n) {
  return std::string(ColonFieldView(text, n));
}

std::string_view ColonFieldView(std::string_view text, int n) {
  return FindColonField(text, n).value_or(kMissingField);
}

std::optional<std::string_view> FindColonField(std::string_view text, int n) {
  if (text.empty() || n < 1 || n > kMaxColonFields) return std::nullopt;
  if (static_cast<std::size_t>(n) >= text.size()) return std::nullopt;
  // Reaching field n takes n - 1 colons after a leading one is dropped, so a text with
  // fewer colons comes out missing from the loop: no count over the whole text (an answer
  // item's Base64 part, read twice per item) is needed up front.
  if (text.front() == ':') text.remove_prefix(1);

  for (int field = 1;; ++field) {
    std::size_t colon = text.find(':');
    if (field == n) return text.substr(0, colon);
    if (colon == std::string_view::npos) return std::nullopt;
    text.remove_prefix(colon + 1);
  }
}

bool CheckCitizenId(std::string_view text) {
  std::string t;
  t.reserve(text.size());
  std::size_t blanks = 0;
  for (char c : text) {
    if (c == '-') continue;
    if (c == ' ') ++blanks;
    t.push_back(c);
  }
  if (t.size() - blanks != kCitizenIdLength) return false;

  int sum = 0;
  for (std::size_t i = 0; i + 1 < kCitizenIdLength; ++i) {
    if (!IsDigit(t[i])) return false;
    sum += (t[i] - '0') * static_cast<int>(kCitizenIdLength + 1 - (i + 1));
  }
  // 11 - (sum mod 11) lies in 1..11; its last decimal digit is the check character.
  int check = 11 - sum % 11;
  return t[kCitizenIdLength - 1] == static_cast<char>('0' + check % 10);
}

std::string NewGuidText() {
  std::array<std::uint8_t, kGuidBytes> b;
  FillRandom(b);
  // RFC 4122 section 4.4: version 4 in the high nibble of the third group, variant 10xx in
  // the fourth; the text is written in byte order so both sit where readers look for them.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(38);
  out.push_back('{');
  for (std::size_t i = 0; i < kGuidBytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  out.push_back('}');
  return out;
}

}  // namespace tolva
