#ifndef TOLVA_BASE_CODING_H_
#define TOLVA_BASE_CODING_H_

// Fixed-width loads and stores of unsigned numbers at any address. Every multi-byte number
// in the system's formats (data packets, the component stream, SynLZ) is little-endian and
// unaligned, whatever the host: that byte order is stated here, once. Encode writes to
// `dst`, Decode reads from `src`; each compiles to one mov on x86.

#include <bit>
#include <cstdint>
#include <cstring>

namespace tolva {

namespace coding_internal {
template <typename Uint>
constexpr Uint ToLittleEndian(Uint v) {
  if constexpr (std::endian::native == std::endian::little || sizeof v == 1) {
    return v;
  } else if constexpr (sizeof v == 2) {
    return __builtin_bswap16(v);
  } else if constexpr (sizeof v == 4) {
    return __builtin_bswap32(v);
  } else {
    return __builtin_bswap64(v);
  }
}

template <typename Uint>
inline void Encode(void* dst, Uint v) {
  v = ToLittleEndian(v);
  std::memcpy(dst, &v, sizeof v);
}

template <typename Uint>
inline Uint Decode(const void* src) {
  Uint v;
  std::memcpy(&v, src, sizeof v);
  return ToLittleEndian(v);  // the swap is its own inverse
}
}  // namespace coding_internal

inline void EncodeFixed16(void* dst, std::uint16_t value) { coding_internal::Encode(dst, value); }
inline void EncodeFixed32(void* dst, std::uint32_t value) { coding_internal::Encode(dst, value); }
inline void EncodeFixed64(void* dst, std::uint64_t value) { coding_internal::Encode(dst, value); }

inline std::uint16_t DecodeFixed16(const void* src) {
  return coding_internal::Decode<std::uint16_t>(src);
}
inline std::uint32_t DecodeFixed32(const void* src) {
  return coding_internal::Decode<std::uint32_t>(src);
}
inline std::uint64_t DecodeFixed64(const void* src) {
  return coding_internal::Decode<std::uint64_t>(src);
}

}  // namespace tolva

#endif  // TOLVA_BASE_CODING_H_
