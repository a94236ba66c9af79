#include "service/password.h"

#include <gcrypt.h>
#include <string.h>  // explicit_bzero

#include <algorithm>
#include <array>
#include <mutex>
#include <span>

namespace tolva {
namespace {

inline constexpr std::size_t kBlockSize = 8;                // IDEA: 64-bit blocks
inline constexpr std::size_t kKeySize = 16;                 // IDEA: 128-bit key
inline constexpr std::size_t kDigestSize = 20;              // SHA-1
inline constexpr std::size_t kKeyBufferSize = 32;           // digest + twelve 0xFF bytes
inline constexpr std::size_t kHeaderSize = kKeyBufferSize;  // the check value leads the text

using Block = std::array<unsigned char, kBlockSize>;
using KeyBuffer = std::array<unsigned char, kKeyBufferSize>;

void InitGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

KeyBuffer MakeKeyBuffer(std::string_view phrase) {
  static_assert(kDigestSize <= kKeyBufferSize && kKeySize <= kDigestSize);
  KeyBuffer buffer;
  buffer.fill(0xFF);
  gcry_md_hash_buffer(GCRY_MD_SHA1, buffer.data(), phrase.data(), phrase.size());
  return buffer;
}

// IDEA-CBC as the stored password uses it: the chain starts at IV, runs on from call to
// call, and a final partial block is XORed with the encryption of the chain value.
class IdeaCbc {
 public:
  explicit IdeaCbc(const KeyBuffer& key_buffer) {
    InitGcrypt();
    if (gcry_cipher_open(&hd_, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 0) != 0) {
      throw PasswordError("IDEA cipher is not available");
    }
    if (gcry_cipher_setkey(hd_, key_buffer.data(), kKeySize) != 0) {
      gcry_cipher_close(hd_);
      throw PasswordError("IDEA key rejected");
    }
    Block ones;
    ones.fill(0xFF);
    iv_ = Encrypt(ones);
    chain_ = iv_;
  }
  IdeaCbc(const IdeaCbc&) = delete;
  IdeaCbc& operator=(const IdeaCbc&) = delete;
  ~IdeaCbc() {
    gcry_cipher_close(hd_);  // wipes the key schedule
    explicit_bzero(iv_.data(), iv_.size());
    explicit_bzero(chain_.data(), chain_.size());
  }

  void Reset() { chain_ = iv_; }

  void EncryptCbc(std::span<unsigned char> data) {
    std::size_t i = 0;
    for (; i + kBlockSize <= data.size(); i += kBlockSize) {
      Block b;
      for (std::size_t k = 0; k < kBlockSize; ++k) b[k] = data[i + k] ^ chain_[k];
      chain_ = Encrypt(b);
      std::copy(chain_.begin(), chain_.end(), data.begin() + i);
    }
    XorTail(data.subspan(i));
  }

  void DecryptCbc(std::span<unsigned char> data) {
    std::size_t i = 0;
    for (; i + kBlockSize <= data.size(); i += kBlockSize) {
      Block c;
      std::copy_n(data.begin() + i, kBlockSize, c.begin());
      const Block p = Decrypt(c);
      for (std::size_t k = 0; k < kBlockSize; ++k) data[i + k] = p[k] ^ chain_[k];
      chain_ = c;
    }
    XorTail(data.subspan(i));
  }

 private:
  // The partial last block, the same in both directions; the chain stays where it is.
  void XorTail(std::span<unsigned char> tail) {
    if (tail.empty()) return;
    const Block pad = Encrypt(chain_);
    for (std::size_t k = 0; k < tail.size(); ++k) tail[k] ^= pad[k];
  }

  Block Encrypt(const Block& in) {
    Block out;
    gcry_cipher_encrypt(hd_, out.data(), out.size(), in.data(), in.size());
    return out;
  }

  Block Decrypt(const Block& in) {
    Block out;
    gcry_cipher_decrypt(hd_, out.data(), out.size(), in.data(), in.size());
    return out;
  }

  gcry_cipher_hd_t hd_ = nullptr;
  Block iv_{};
  Block chain_{};
};

std::span<unsigned char> Bytes(std::string& s) {
  return {reinterpret_cast<unsigned char*>(s.data()), s.size()};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string DecryptText(std::string_view hex, std::string_view phrase) {
  KeyBuffer key_buffer = MakeKeyBuffer(phrase);
  IdeaCbc cipher(key_buffer);
  explicit_bzero(key_buffer.data(), key_buffer.size());
  std::string bytes = HexText(hex, false);
  std::string out = bytes.substr(std::min(kHeaderSize, bytes.size()));
  // The cipher pack decrypts in 8192-byte chunks with the chain running on; every chunk but
  // the last is a whole number of blocks, so one run over the rest is the same.
  cipher.DecryptCbc(Bytes(out));
  explicit_bzero(bytes.data(), bytes.size());
  return out;
}

std::string EncryptText(std::string_view password, std::string_view phrase) {
  KeyBuffer key_buffer = MakeKeyBuffer(phrase);
  IdeaCbc cipher(key_buffer);
  std::string stored(reinterpret_cast<const char*>(key_buffer.data()), key_buffer.size());
  explicit_bzero(key_buffer.data(), key_buffer.size());
  cipher.EncryptCbc(Bytes(stored));
  cipher.Reset();
  std::string body(password);
  cipher.EncryptCbc(Bytes(body));
  stored += body;
  return HexText(stored, true);
}

std::string HexText(std::string_view text, bool encode) {
  std::string out;
  if (encode) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out.reserve(text.size() * 2);
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      out += kDigits[c >> 4];
      out += kDigits[c & 0x0F];
    }
    return out;
  }
  out.reserve(text.size() / 2 + 1);
  do {
    const std::string_view piece = text.substr(0, 2);
    out.push_back(static_cast<char>(HexToInt(piece) & 0xFF));
    text.remove_prefix(piece.size());
  } while (!text.empty());
  return out;
}

std::int32_t HexToInt(std::string_view text) {
  const std::string s =
      text.find('$') == std::string_view::npos ? "$" + std::string(text) : std::string(text);
  std::size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  const bool negative = s[i] == '-';
  if (s[i] == '-' || s[i] == '+') ++i;
  // A "$" anywhere but here is no digit of either base, so the text is not a number.
  if (i >= s.size() || s[i] != '$' || ++i == s.size()) return 0;
  std::uint32_t value = 0;
  for (; i < s.size(); ++i) {
    const int d = HexDigit(s[i]);
    if (d < 0 || value > 0x0FFFFFFFu) return 0;  // not a digit, or past 32 bits
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

}  // namespace tolva
