#ifndef TOLVA_WIRE_SYNLZ_SYNLZ_H_
#define TOLVA_WIRE_SYNLZ_SYNLZ_H_

// SynLZ: the byte compressor of the answer payload.
//
// A stream is a length head (the plain length n as one u16 when n < 32768, otherwise two u16:
// the low 15 bits with bit 15 set, then n >> 15), then groups of one u32 control word and up
// to 32 items. A control bit of 0 is a one-byte literal; 1 is a match token: a u16 holding a
// hash slot in bits 4..15 and the length minus 2 in bits 0..3 (lengths 3..17), or, when bits
// 0..3 are 0, followed by one byte holding the length minus 18 (lengths 18..273). A match
// names a slot of a 4096-entry hash table rather than a distance, so the decoder rebuilds the
// compressor's table as it goes, and every detail of the compressor below decides the bytes
// that peers receive: the compressor's output is part of the wire format.
//
// All functions are reentrant and their results depend on their arguments alone. The
// compressor's hash tables live on the caller's stack (32 KiB); the decompressor keeps one
// 16 KiB table per thread, made by the thread's first call and reused, unseen, by its next.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolva {

// The length head holds 15 + 16 bits, so a stream can describe at most 2^31 - 1 bytes.
inline constexpr std::size_t kSynLZMaxPlainLength = (std::size_t{1} << 31) - 1;

// The largest stream SynLZCompress writes for n input bytes: n + n/8 + 16. Literals cost
// one byte each plus one bit of a 4-byte control word per item, i.e. at most n + n/8 + 8.
constexpr std::size_t SynLZCompressBound(std::size_t n) { return n + n / 8 + 16; }

// Compresses src into dst and returns the number of bytes written, length head included
// (2 for an empty src). The output is deterministic: the same input always gives the same
// bytes. Returns 0, writing nothing, when src is longer than kSynLZMaxPlainLength or dst is
// shorter than SynLZCompressBound(src.size()); a call that meets both conditions cannot fail.
[[nodiscard]] std::size_t SynLZCompress(std::span<const std::uint8_t> src,
                                        std::span<std::uint8_t> dst);

// The plain length held in the length head of stream, or nullopt when stream is too short to
// hold its head (fewer than 2 bytes, or fewer than 4 when the first u16 has bit 15 set).
// Says nothing about whether the rest of the stream is sound.
[[nodiscard]] std::optional<std::size_t> SynLZStoredLength(std::span<const std::uint8_t> stream);

// What SynLZDecompress found. Streams come from peers, so each way a stream can break the
// format has its own code; values are stable.
enum class SynLZStatus : std::uint16_t {
  kOk = 0,
  kTruncatedHead = 1,     // fewer bytes than the length head needs
  kImpossibleLength = 2,  // the stored length is more than the stream's items could produce
  kDstTooSmall = 3,       // dst is shorter than the stored length
  kTruncatedItem = 4,     // the stream ends inside a control word or a match token
  kEmptySlot = 5,         // a match names a hash slot that no earlier position filled
  kOverrun = 6,           // the items produce more bytes than the stored length
  kShortOutput = 7,       // the stream ends before producing the stored length
};

// A fixed English text naming the status, e.g. "stream ends inside an item".
std::string_view to_string(SynLZStatus status);

// Decodes stream into dst. On kOk the first *SynLZStoredLength(stream) bytes of dst hold the
// plain data (nothing is written for a stored length of 0). Any other status means the stream
// is not one SynLZCompress could have written; dst may then hold partial output, but no byte
// outside the first stored-length bytes of dst is ever written and nothing outside stream is
// read. Bytes after the head of a stream whose stored length is 0 are ignored.
[[nodiscard]] SynLZStatus SynLZDecompress(std::span<const std::uint8_t> stream,
                                          std::span<std::uint8_t> dst);

}  // namespace tolva

#endif  // TOLVA_WIRE_SYNLZ_SYNLZ_H_
