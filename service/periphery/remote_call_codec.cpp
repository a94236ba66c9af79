#include "service/periphery/remote_call_codec.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

namespace tolva {
namespace {

inline constexpr std::string_view kCallHeader = "TOLVA-CALL 1\n";
inline constexpr std::string_view kAnswerHeader = "TOLVA-ANSWER 1\n";
// 2^63 has 19 digits, so no valid integer or length needs more.
inline constexpr std::size_t kMaxDigits = 19;
inline constexpr std::size_t kInflateChunk = std::size_t{64} << 10;

void PutBytes(std::string& out, std::string_view bytes) {
  out += std::to_string(bytes.size());
  out.push_back(':');
  out += bytes;
}

void PutValue(std::string& out, const RemoteValue& v) {
  switch (v.kind) {
    case RemoteValue::Kind::kNull:
      out.push_back('N');
      break;
    case RemoteValue::Kind::kInteger:
      out.push_back('I');
      out += std::to_string(v.integer);
      break;
    case RemoteValue::Kind::kString:
      out.push_back('S');
      PutBytes(out, v.text);
      break;
    case RemoteValue::Kind::kException:
      out.push_back('E');
      PutBytes(out, v.text);
      break;
  }
}

// Bounded cursor over untrusted text: every read checks what is left first. Each value has
// exactly one spelling (no leading zeros, no "+", no "-0"), so a decoded text re-encodes to
// itself and two peers can never disagree about what a text says.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }

  [[nodiscard]] bool Take(char c) {
    if (pos_ == text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  [[nodiscard]] RemoteCodecStatus Expect(char c) {
    if (pos_ == text_.size()) return RemoteCodecStatus::kTruncated;
    return Take(c) ? RemoteCodecStatus::kOk : RemoteCodecStatus::kBadItem;
  }

  // Decimal digits, canonical (no leading zero unless the number is 0), at most `limit`.
  [[nodiscard]] RemoteCodecStatus Digits(std::uint64_t limit, std::uint64_t* out) {
    std::size_t start = pos_;
    std::uint64_t v = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (pos_ - start == kMaxDigits) return RemoteCodecStatus::kBadNumber;
      v = v * 10 + static_cast<std::uint64_t>(text_[pos_] - '0');
      ++pos_;
    }
    std::size_t n = pos_ - start;
    if (n == 0) return pos_ == text_.size() ? RemoteCodecStatus::kTruncated
                                            : RemoteCodecStatus::kBadNumber;
    if ((n > 1 && text_[start] == '0') || v > limit) return RemoteCodecStatus::kBadNumber;
    *out = v;
    return RemoteCodecStatus::kOk;
  }

  [[nodiscard]] RemoteCodecStatus Bytes(std::string* out) {
    std::uint64_t n = 0;
    if (auto s = Digits(std::numeric_limits<std::int64_t>::max(), &n); s != RemoteCodecStatus::kOk)
      return s;
    if (auto s = Expect(':'); s != RemoteCodecStatus::kOk) return s;
    // Compared with what is left, never added to the position: a huge length cannot wrap.
    if (n > text_.size() - pos_) return RemoteCodecStatus::kTruncated;
    out->assign(text_.substr(pos_, static_cast<std::size_t>(n)));
    pos_ += static_cast<std::size_t>(n);
    return RemoteCodecStatus::kOk;
  }

  [[nodiscard]] RemoteCodecStatus Value(RemoteValue* v) {
    if (pos_ == text_.size()) return RemoteCodecStatus::kTruncated;
    char type = text_[pos_++];
    switch (type) {
      case 'N':
        *v = RemoteValue::Null();
        return RemoteCodecStatus::kOk;
      case 'I': {
        bool negative = Take('-');
        std::uint64_t magnitude = 0;
        // The most negative value has one more unit of magnitude than the most positive.
        std::uint64_t limit = std::uint64_t{std::numeric_limits<std::int64_t>::max()} + negative;
        if (auto s = Digits(limit, &magnitude); s != RemoteCodecStatus::kOk) return s;
        if (negative && magnitude == 0) return RemoteCodecStatus::kBadNumber;
        *v = RemoteValue::Integer(negative ? static_cast<std::int64_t>(0 - magnitude)
                                           : static_cast<std::int64_t>(magnitude));
        return RemoteCodecStatus::kOk;
      }
      case 'S':
      case 'E':
        v->kind = type == 'S' ? RemoteValue::Kind::kString : RemoteValue::Kind::kException;
        v->integer = 0;
        return Bytes(&v->text);
      default:
        return RemoteCodecStatus::kBadValueType;
    }
  }

  [[nodiscard]] bool Header(std::string_view header) {
    if (!text_.starts_with(header)) return false;
    pos_ = header.size();
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

#define TOLVA_CODEC_TRY(expr)                                    \
  do {                                                           \
    if (auto s_ = (expr); s_ != RemoteCodecStatus::kOk) return s_; \
  } while (0)

}  // namespace

std::string_view to_string(RemoteCodecStatus status) {
  switch (status) {
    case RemoteCodecStatus::kOk:
      return "ok";
    case RemoteCodecStatus::kBadHeader:
      return "bad header";
    case RemoteCodecStatus::kTruncated:
      return "truncated";
    case RemoteCodecStatus::kBadNumber:
      return "bad number";
    case RemoteCodecStatus::kBadValueType:
      return "bad value type";
    case RemoteCodecStatus::kBadItem:
      return "bad item";
    case RemoteCodecStatus::kTrailingBytes:
      return "trailing bytes";
    case RemoteCodecStatus::kBadCompression:
      return "bad compression";
    case RemoteCodecStatus::kTooLarge:
      return "too large";
  }
  return "unknown";
}

std::string EncodeRemoteCall(const RemoteCall& call) {
  std::string out(kCallHeader);
  out.push_back('F');
  PutBytes(out, call.function);
  out.push_back('\n');
  for (const auto& [name, value] : call.params) {
    out.push_back('P');
    PutBytes(out, name);
    out.push_back('=');
    PutValue(out, value);
    out.push_back('\n');
  }
  return out;
}

std::string EncodeRemoteAnswer(const RemoteValue& value) {
  std::string out(kAnswerHeader);
  PutValue(out, value);
  out.push_back('\n');
  return out;
}

RemoteCodecStatus DecodeRemoteCall(std::string_view text, RemoteCall* call) {
  Reader r(text);
  if (!r.Header(kCallHeader)) return RemoteCodecStatus::kBadHeader;
  TOLVA_CODEC_TRY(r.Expect('F'));
  TOLVA_CODEC_TRY(r.Bytes(&call->function));
  TOLVA_CODEC_TRY(r.Expect('\n'));
  call->params.clear();
  while (!r.AtEnd()) {
    TOLVA_CODEC_TRY(r.Expect('P'));
    auto& [name, value] = call->params.emplace_back();
    TOLVA_CODEC_TRY(r.Bytes(&name));
    TOLVA_CODEC_TRY(r.Expect('='));
    TOLVA_CODEC_TRY(r.Value(&value));
    TOLVA_CODEC_TRY(r.Expect('\n'));
  }
  return RemoteCodecStatus::kOk;
}

RemoteCodecStatus DecodeRemoteAnswer(std::string_view text, RemoteValue* value) {
  Reader r(text);
  if (!r.Header(kAnswerHeader)) return RemoteCodecStatus::kBadHeader;
  TOLVA_CODEC_TRY(r.Value(value));
  TOLVA_CODEC_TRY(r.Expect('\n'));
  return r.AtEnd() ? RemoteCodecStatus::kOk : RemoteCodecStatus::kTrailingBytes;
}

std::string DeflateBody(std::string_view plain) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::string body(size, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(body.data()), &size,
                     reinterpret_cast<const Bytef*>(plain.data()),
                     static_cast<uLong>(plain.size()), Z_BEST_COMPRESSION);
  // compressBound is large enough by definition and the level is valid, so only memory
  // exhaustion can fail here: the same condition the allocation above would throw for.
  if (rc != Z_OK) throw std::bad_alloc();
  body.resize(size);
  return body;
}

RemoteCodecStatus InflateBody(std::string_view body, std::string* plain, std::size_t max_plain) {
  plain->clear();
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return RemoteCodecStatus::kBadCompression;
  // zlib's input pointer is not const-qualified but inflate never writes through it. The
  // size is cut to what uInt holds; a larger body is refused below anyway.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(body.size(), kMaxRemoteBodyBytes));
  RemoteCodecStatus status = body.size() > kMaxRemoteBodyBytes ? RemoteCodecStatus::kTooLarge
                                                               : RemoteCodecStatus::kOk;
  while (status == RemoteCodecStatus::kOk) {
    std::size_t used = plain->size();
    if (used == max_plain) {
      // Full: only a stream that is already complete may end here.
      Bytef probe;
      zs.next_out = &probe;
      zs.avail_out = 1;
      int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_STREAM_END && zs.avail_out == 1) break;
      status = rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR
                   ? RemoteCodecStatus::kTooLarge
                   : RemoteCodecStatus::kBadCompression;
      break;
    }
    // Grow by chunks rather than trusting any size the peer could claim: a small body that
    // inflates enormously stops at max_plain.
    std::size_t grow = std::min(kInflateChunk, max_plain - used);
    plain->resize(used + grow);
    zs.next_out = reinterpret_cast<Bytef*>(plain->data() + used);
    zs.avail_out = static_cast<uInt>(grow);
    int rc = inflate(&zs, Z_NO_FLUSH);
    plain->resize(used + grow - zs.avail_out);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) status = RemoteCodecStatus::kBadCompression;  // incl. Z_BUF_ERROR: truncated
  }
  // One stream exactly: bytes behind its end mean a body that is not what was sent.
  if (status == RemoteCodecStatus::kOk && zs.avail_in != 0) {
    status = RemoteCodecStatus::kBadCompression;
  }
  inflateEnd(&zs);
  if (status != RemoteCodecStatus::kOk) plain->clear();
  return status;
}

}  // namespace tolva
