#ifndef TOLVA_WIRE_SYNLZ_SYNLZ_PACK_H_
#define TOLVA_WIRE_SYNLZ_SYNLZ_PACK_H_

// The SynLZ envelope of the answer payload: the component text of a table, compressed and
// framed by two checksums, before Base64.
//
//   offset 0  u32  SynLZChecksum of the plain data
//   offset 4  u32  SynLZChecksum of the SynLZ stream (bytes 8 to the end)
//   offset 8       the SynLZ stream of the plain data (wire/synlz/synlz.h)
//
// The envelope of empty data is empty: not even the checksums are written. All functions
// are pure and reentrant.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tolva {

// The text SynLZPackText puts into its result on success: the name of the encoding.
inline constexpr std::string_view kSynLZEncodingName = "synlz";

// A 32-bit checksum in wrapping arithmetic: s1 sums the complete little-endian u32 words of
// data and s2 sums s1 after each word; 1 to 3 remaining bytes are added to s1 as one
// little-endian value, then s2 += s1 once more, and the result is (s2 << 16) ^ s1.
// An empty input gives 0; "abc" gives 0x62026261.
[[nodiscard]] std::uint32_t SynLZChecksum(std::span<const std::uint8_t> data);
[[nodiscard]] std::uint32_t SynLZChecksum(std::string_view data);

// Packs or unpacks data in place.
//
// compress = true: data becomes its envelope and result becomes "synlz". Empty data stays
// empty. Cannot fail, except that data longer than 2^31 - 1 bytes (more than the length head
// can hold) raises tolva::Error with data unchanged.
//
// compress = false: data holds an envelope from a peer (untrusted). On success data becomes
// the plain bytes and result "synlz"; empty data stays empty and also gives "synlz". On
// failure result is empty and data keeps its packed content: when data is 8 bytes or
// shorter, when either checksum does not match, or when the stream is not one the
// compressor could have written (see SynLZStatus). The output is never larger than 91 times
// the packed size, so a forged length head cannot make this allocate more than that.
void SynLZPackText(std::string& data, bool compress, std::string& result);

}  // namespace tolva

#endif  // TOLVA_WIRE_SYNLZ_SYNLZ_PACK_H_
