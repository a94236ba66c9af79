// The SynLZ decompressor. Streams arrive from peers, so every read is bounded by the end of
// the stream and every write by the stored length; a stream that breaks the format stops
// with its own status and never touches memory outside the two buffers.
//
// Three loops share one cursor. The fast loops run while the stream and the output have
// room for the widest stride they take, a whole group or a step, so they check the stream
// once per group or step instead of once per item and copy in fixed-size chunks. Whatever
// they cannot take in their stride (the last bytes of either buffer, an empty slot, a match
// that would overrun) they leave, untouched, to the careful loop, which checks every item
// and names what is wrong.
//
// On text most items are a few bytes long, and two costs dominate: every literal's position
// is hashed into the table, and a load that covers bytes from several stores still on their
// way to the cache waits for all of them. The fast loops therefore hash literals from the
// stream rather than from the output, read the last few bytes they wrote one at a time (a
// match at a short distance, the bytes a waiting position needs), and never load past what
// a match needs. The table is the thread's own and outlives the call
// (internal/synlz_slot_table.h), so a call on a short stream does not clear 16 KiB first.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "wire/synlz/synlz.h"
#include "wire/synlz/internal/synlz_format.h"
#include "wire/synlz/internal/synlz_slot_table.h"

namespace tolva {
namespace {

using namespace synlz;

// A literal's position can enter the table only once its three bytes are out, so hashing
// trails the end of the output by this much in a run of literals.
inline constexpr std::size_t kHashLag = 3;

// The stop bit above a control word's 32 item bits: as the bits shift out, a control value
// of exactly this means the group is done.
inline constexpr std::uint64_t kGroupDone = std::uint64_t{1};
inline constexpr std::uint64_t kStopBit = std::uint64_t{1} << kItemsPerGroup;

// The fast loops copy literals and matches in fixed 16-byte chunks, whatever their length
// (most items of text are shorter); the bytes they write past an item are rewritten by the
// items that follow.
inline constexpr std::size_t kChunk = 16;

// Entering a run of literals reads up to this many stream bytes past the run's end; the
// token after the run lies within them.
inline constexpr std::size_t kReadPastRun = 7;
static_assert(kReadPastRun >= kLongTokenSize);

// The room one fast step needs in the stream: a control word, a chunk of literals and what
// entering them reads past their end, the token included. A run longer than a chunk needs a
// second one.
inline constexpr std::size_t kFastStreamRoom = kControlWordSize + kChunk + kReadPastRun;
inline constexpr std::size_t kLongRunStreamRoom = kFastStreamRoom + kChunk;

// The room a whole group needs in the stream: its control word, 32 items of at most a long
// token each, and past them the two chunks a run of literals copies (more than entering a
// run reads past its end). Where a group has it,
// no item inside checks the stream, and every run (at most 32 literals) is copied as two
// chunks without asking how long it is.
inline constexpr std::size_t kGroupStreamRoom =
    kControlWordSize + kItemsPerGroup * kLongTokenSize + 2 * kChunk;
static_assert(2 * kChunk >= kReadPastRun);

struct Head {
  std::size_t length;
  std::size_t size;
};

std::optional<Head> ReadLengthHead(std::span<const std::uint8_t> stream) {
  if (stream.size() < kShortHeadSize) return std::nullopt;
  const std::uint16_t first = DecodeFixed16(stream.data());
  if ((first & kLongHeadFlag) == 0) return Head{first, kShortHeadSize};
  if (stream.size() < kLongHeadSize) return std::nullopt;
  const std::size_t high = DecodeFixed16(stream.data() + 2);
  return Head{(first & ~kLongHeadFlag) | (high << 15), kLongHeadSize};
}

// The hash slot of the three bytes at p, from a word whose fourth byte is read but unused.
inline std::uint32_t SlotAt(const std::uint8_t* p) {
  const std::uint32_t w = DecodeFixed32(p);
  return (w ^ (w >> kSlotBits)) & kSlotMask;
}

// The slot of the three bytes at p, reading only those three.
inline std::uint32_t SlotAtEnd(const std::uint8_t* p) {
  return SlotOf(p[0] | (p[1] << 8) | (p[2] << 16));
}

// Where one call stands: at an item boundary, between the two loops.
struct Cursor {
  const std::uint8_t* in;
  std::size_t len = 0;     // bytes written so far
  std::size_t hashed = 0;  // the next output position to enter into the table
  // The item bits of the group not yet taken, with the stop bit above them; kGroupDone when
  // the next item starts with a control word.
  std::uint64_t control = kGroupDone;
};

// Copies a match of length bytes from out - distance to out, as if byte by byte from front
// to back, so that a source that overlaps the destination repeats the bytes just written.
// Writes fewer than length + kChunk bytes. distance >= kHashLag: a slot only ever holds a
// position whose three bytes were out before the current item began.
//
// A load of bytes that stores still in flight wrote only partly must wait for them to
// reach the cache, so no load here reaches past the bytes the match needs: most matches of
// text are shorter than a chunk, and a second chunk read at once would, at distances of 16
// to 31, overlap the first chunk's own store.
inline void CopyMatchFast(std::uint8_t* out, std::size_t distance, std::size_t length) {
  const std::uint8_t* from = out - distance;
  if (distance >= kChunk) [[likely]] {
    // Each chunk read lies entirely before the chunk being written.
    std::memcpy(out, from, kChunk);
    if (length > kChunk) [[unlikely]] {
      for (std::size_t k = kChunk; k < length; k += kChunk) {
        std::memcpy(out + k, from + k, kChunk);
      }
    }
  } else {
    // The bytes just written repeat, so they are moved one by one; most of these matches
    // are short.
    constexpr std::size_t kShortMatch = 8;
#pragma GCC unroll 8
    for (std::size_t k = 0; k < kShortMatch; ++k) out[k] = from[k];
    for (std::size_t k = kShortMatch; k < length; ++k) out[k] = from[k];
  }
}

#if defined(__SSE2__)
// Literal positions are entered eight at a time: their slots are computed side by side.
inline constexpr std::size_t kSlotLanes = 8;

// For a block of count <= 8 positions, the least slot each lane may take: the lanes past
// count are raised to the spare slot, where their stores do no harm.
struct LaneFloors {
  alignas(16) std::int16_t lanes[kSlotLanes + 1][kSlotLanes];
};
constexpr LaneFloors MakeLaneFloors() {
  LaneFloors f{};
  for (std::size_t count = 0; count <= kSlotLanes; ++count) {
    for (std::size_t k = 0; k < kSlotLanes; ++k) {
      f.lanes[count][k] = k < count ? 0 : static_cast<std::int16_t>(SlotTable::kSpareSlot);
    }
  }
  return f;
}
inline constexpr LaneFloors kLaneFloors = MakeLaneFloors();

// The slots of the eight positions whose bytes start at bytes; reads bytes[0] to bytes[9].
// With the u16 w(p) = b0 + 256 * b1, the slot of p is (w(p) XOR w(p + 1) >> 4) AND 0xFFF,
// and three loads one byte apart hold w of the even and of the odd positions.
inline __m128i EightSlots(const std::uint8_t* bytes) {
  const __m128i mask = _mm_set1_epi16(static_cast<short>(kSlotMask));
  const __m128i w0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
  const __m128i w1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 1));
  const __m128i w2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 2));
  const __m128i even = _mm_and_si128(_mm_xor_si128(w0, _mm_srli_epi16(w1, 4)), mask);
  const __m128i odd = _mm_and_si128(_mm_xor_si128(w1, _mm_srli_epi16(w2, 4)), mask);
  return _mm_unpacklo_epi16(even, odd);
}

// Enters the eight lanes of slots as positions at to at + 7, in that order, so that the
// last position wins a slot that several share.
[[gnu::always_inline]] inline void EnterEight(SlotTable& table, const std::uint32_t base,
                                              const __m128i slots, const std::size_t at) {
  table.Set(base, _mm_extract_epi16(slots, 0), at);
  table.Set(base, _mm_extract_epi16(slots, 1), at + 1);
  table.Set(base, _mm_extract_epi16(slots, 2), at + 2);
  table.Set(base, _mm_extract_epi16(slots, 3), at + 3);
  table.Set(base, _mm_extract_epi16(slots, 4), at + 4);
  table.Set(base, _mm_extract_epi16(slots, 5), at + 5);
  table.Set(base, _mm_extract_epi16(slots, 6), at + 6);
  table.Set(base, _mm_extract_epi16(slots, 7), at + 7);
}
#endif

// Enters count >= 1 positions, at and those after it, whose bytes (three each) are in the
// stream from bytes on. Reads bytes[0] to bytes[count + 8], so up to kReadPastRun bytes past
// the last byte of the positions.
[[gnu::always_inline]] inline void EnterFromStream(SlotTable& table, const std::uint32_t base,
                                                   const std::uint8_t* bytes, std::size_t at,
                                                   std::size_t count) {
#if defined(__SSE2__)
  // The last block takes eight lanes too: sending the unused ones to the spare slot costs
  // less than a loop that stops at count, whose exit the branch predictor cannot know.
  while (count > kSlotLanes) [[unlikely]] {
    EnterEight(table, base, EightSlots(bytes), at);
    bytes += kSlotLanes;
    at += kSlotLanes;
    count -= kSlotLanes;
  }
  const __m128i floors =
      _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneFloors.lanes[count]));
  EnterEight(table, base, _mm_max_epi16(EightSlots(bytes), floors), at);
#else
  for (std::size_t k = 0; k < count; ++k) table.Set(base, SlotAt(bytes + k), at + k);
#endif
}

// Enters the positions of a run of literals, copied from the stream at literals to the
// output at literals_at, as their three bytes become complete, up to len. They are hashed
// from the stream rather than from the output: a word load of bytes just stored would stall.
// Two positions left from a group that ended in literals straddle its control word and are
// hashed from the output a byte at a time. Reads the stream up to kReadPastRun bytes past
// the run.
[[gnu::always_inline]] inline void EnterLiterals(SlotTable& table, const std::uint32_t base,
                                                 const std::uint8_t* const dst,
                                                 const std::uint8_t* const literals,
                                                 const std::size_t literals_at,
                                                 const std::size_t len, std::size_t& hashed) {
  if (hashed + kHashLag > len) return;
  if (hashed < literals_at) [[unlikely]] {
    for (; hashed < literals_at && hashed + kHashLag <= len; ++hashed) {
      table.Set(base, SlotAtEnd(dst + hashed), hashed);
    }
  }
  const std::size_t complete = len + 1 - kHashLag;  // the first without three bytes out
  if (hashed < complete) {
    EnterFromStream(table, base, literals + (hashed - literals_at), hashed, complete - hashed);
    hashed = complete;
  }
}

// Takes the match whose token is at in, if its slot is filled and it ends at or before
// len_stop; otherwise returns false and leaves everything as it was, for the careful loop.
// The stream has room for a long token, and run_before literals right before it.
[[gnu::always_inline]] inline bool TakeMatch(const std::uint8_t*& in, std::size_t& len,
                                             std::size_t& hashed, std::uint8_t* const dst,
                                             const std::size_t len_stop, SlotTable& table,
                                             const std::uint32_t base,
                                             const std::size_t run_before) {
  // Token, then the length byte of a long one.
  const std::uint8_t* const at_token = in;
  const std::uint32_t token = DecodeFixed16(in);
  std::size_t length = (token & kShortLengthMask) + kShortLengthBias;
  std::size_t token_size = kShortTokenSize;
  if (length == kShortLengthBias) [[unlikely]] {
    length = in[kShortTokenSize] + kLongLengthBias;
    token_size = kLongTokenSize;
  }
  // The source is read from the table before this match's own positions enter it.
  const std::uint32_t slot = token >> 4;
  const std::size_t source = table.Get(base, slot);
  if (source >= len || len + length > len_stop) [[unlikely]] {
    return false;
  }
  in += token_size;
  CopyMatchFast(dst + len, len - source, length);

  // The one or two positions before the match that waited for its first two bytes. Those
  // of the output are read one by one: wider loads of bytes this fresh would stall. Where
  // the waiting positions are literals right before the token, the stream has them. A
  // filled slot means some position has three bytes out, so len >= 3 here.
  if (hashed != len) {
    const std::uint32_t waiting = len - hashed <= run_before ? DecodeFixed16(at_token - 2)
                                                             : dst[len - 2] | dst[len - 1] << 8;
    const std::uint32_t bytes = waiting | dst[source] << 16 |
                                static_cast<std::uint32_t>(dst[source + 1]) << 24;
    const std::uint32_t slots = bytes ^ (bytes >> kSlotBits);
    const std::uint32_t before_last = slots & kSlotMask;
    const std::uint32_t last = (slots >> 8) & kSlotMask;
    // When only the last one waits, the other store goes to its slot and is overwritten.
    table.Set(base, hashed + 2 <= len ? before_last : last, len - 2);
    table.Set(base, last, len - 1);
  }
  // The start repeats the three bytes at the source, which hashed to this very slot; the
  // positions inside the match are skipped as the compressor skipped them.
  table.Set(base, slot, len);
  len += length;
  hashed = len;
  return true;
}

// Takes whole groups while the stream has room for the widest one (kGroupStreamRoom) and
// the output for the literals that start them, so that no item inside checks the stream;
// returns at the first group without that room, or at an item that needs care.
void DecodeGroups(Cursor& c, const std::uint8_t* const in_end, std::uint8_t* const dst,
                  const std::size_t n, SlotTable& table, const std::uint32_t base) {
  if (c.control != kGroupDone || n < 2 * kChunk) return;
  // The output length up to which a run of literals may start or a match may end: the two
  // chunks of the run that follows still fit.
  const std::size_t len_stop = n - 2 * kChunk;

  const std::uint8_t* in = c.in;
  std::size_t len = c.len;
  std::size_t hashed = c.hashed;
  for (;;) {
    if (static_cast<std::size_t>(in_end - in) < kGroupStreamRoom || len > len_stop) break;
    std::uint64_t control = DecodeFixed32(in) | kStopBit;
    in += kControlWordSize;
    do {
      unsigned run = 0;
      if ((control & 1) == 0) {
        // Literals: the zero bits below the next match bit.
        const std::uint8_t* const literals = in;
        const std::size_t literals_at = len;
        run = static_cast<unsigned>(std::countr_zero(control));
        std::memcpy(dst + len, in, kChunk);
        std::memcpy(dst + len + kChunk, in + kChunk, kChunk);
        in += run;
        len += run;
        control >>= run;
        EnterLiterals(table, base, dst, literals, literals_at, len, hashed);
        if (control == kGroupDone) break;
      }
      if (!TakeMatch(in, len, hashed, dst, len_stop, table, base, run)) [[unlikely]] {
        c = Cursor{in, len, hashed, control};
        return;
      }
      control >>= 1;
    } while (control != kGroupDone);
  }
  c = Cursor{in, len, hashed, kGroupDone};
}

// Takes whole steps (a run of literals, then a match or the end of the group) while the
// stream and the output have room for the widest one, and returns at an item boundary as
// soon as the next item needs care: the careful loop decides what that item means.
void DecodeSteps(Cursor& c, const std::uint8_t* const in_end, std::uint8_t* const dst,
                 const std::size_t n, SlotTable& table, const std::uint32_t base) {
  if (static_cast<std::size_t>(in_end - c.in) < kFastStreamRoom || n < kChunk) return;
  // The last place where a step may start in the stream, and the output length up to which
  // a chunk may be written: a group may start there, and a match may end there, which leaves
  // room for the literals of the next step; so only a new group checks the output.
  const std::uint8_t* const in_stop = in_end - kFastStreamRoom;
  const std::size_t len_stop = n - kChunk;

  const std::uint8_t* in = c.in;
  std::size_t len = c.len;
  std::size_t hashed = c.hashed;
  std::uint64_t control = c.control;
  while (in <= in_stop) {
    if (control == kGroupDone) {
      if (len > len_stop) break;
      control = DecodeFixed32(in) | kStopBit;
      in += kControlWordSize;
    }

    unsigned run = 0;
    if ((control & 1) == 0) {
      // Literals: the zero bits below the next match bit, copied a chunk at a time whatever
      // their number.
      const std::uint8_t* const literals = in;
      const std::size_t literals_at = len;
      run = static_cast<unsigned>(std::countr_zero(control));
      std::memcpy(dst + len, in, kChunk);
      if (run > kChunk) [[unlikely]] {
        if (static_cast<std::size_t>(in_end - in) < kLongRunStreamRoom || n - len < 2 * kChunk) {
          break;
        }
        std::memcpy(dst + len + kChunk, in + kChunk, kChunk);
      }
      in += run;
      len += run;
      control >>= run;
      EnterLiterals(table, base, dst, literals, literals_at, len, hashed);
      if (control == kGroupDone) continue;
    }

    if (!TakeMatch(in, len, hashed, dst, len_stop, table, base, run)) [[unlikely]] {
      break;
    }
    control >>= 1;
  }
  c = Cursor{in, len, hashed, control};
}

// Takes the items one by one, checking each against both ends, from where the fast loops
// stopped to the end of the stream.
SynLZStatus DecodeCareful(Cursor& c, const std::uint8_t* const in_end, std::uint8_t* const dst,
                          const std::size_t n, SlotTable& table, const std::uint32_t base) {
  const std::uint8_t* in = c.in;
  std::size_t len = c.len;
  std::size_t hashed = c.hashed;
  std::uint64_t control = c.control;
  for (;;) {
    if (control == kGroupDone) {
      // A stream may end right after a group (its item count was a multiple of 32).
      if (in == in_end) break;
      if (static_cast<std::size_t>(in_end - in) < kControlWordSize) [[unlikely]] {
        return SynLZStatus::kTruncatedItem;
      }
      control = DecodeFixed32(in) | kStopBit;
      in += kControlWordSize;
    }
    if (in == in_end) break;

    // Literals, as far as the input goes.
    if (const int zeros = std::countr_zero(control); zeros > 0) {
      const std::size_t run =
          std::min(static_cast<std::size_t>(zeros), static_cast<std::size_t>(in_end - in));
      if (n - len < run) [[unlikely]] return SynLZStatus::kOverrun;
      std::memcpy(dst + len, in, run);
      in += run;
      len += run;
      control >>= run;
      for (; hashed + kHashLag <= len; ++hashed) table.Set(base, SlotAtEnd(dst + hashed), hashed);
      continue;  // the next bit is a match, the stop bit, or the input has ended
    }

    // Match.
    if (static_cast<std::size_t>(in_end - in) < kShortTokenSize) [[unlikely]] {
      return SynLZStatus::kTruncatedItem;
    }
    const std::uint16_t token = DecodeFixed16(in);
    in += kShortTokenSize;
    std::size_t length = (token & kShortLengthMask) + kShortLengthBias;
    if (length == kShortLengthBias) {
      if (in == in_end) [[unlikely]] return SynLZStatus::kTruncatedItem;
      length = *in++ + kLongLengthBias;
    }
    const std::uint32_t slot = token >> 4;
    const std::size_t source = table.Get(base, slot);
    if (source >= len) [[unlikely]] return SynLZStatus::kEmptySlot;
    if (n - len < length) [[unlikely]] return SynLZStatus::kOverrun;
    std::uint8_t* const out = dst + len;
    const std::uint8_t* const from = dst + source;
    if (len - source >= length) {
      std::memcpy(out, from, length);
    } else {
      for (std::size_t k = 0; k < length; ++k) out[k] = from[k];
    }
    for (; hashed < len; ++hashed) table.Set(base, SlotAtEnd(dst + hashed), hashed);
    table.Set(base, slot, len);
    len += length;
    hashed = len;
    control >>= 1;
  }
  c = Cursor{in, len, hashed, control};
  return len == n ? SynLZStatus::kOk : SynLZStatus::kShortOutput;
}

// The calling thread's table, made on its first call; null if there was no memory for it.
SlotTable* ThreadSlotTable() {
  thread_local const std::unique_ptr<SlotTable> table(new (std::nothrow) SlotTable);
  return table.get();
}

SynLZStatus DecodeItems(const std::uint8_t* in, const std::uint8_t* const in_end,
                        std::uint8_t* const dst, const std::size_t n, SlotTable& table) {
  const std::uint32_t base = table.BeginCall(n);
  Cursor c{in};
  DecodeGroups(c, in_end, dst, n, table, base);
  DecodeSteps(c, in_end, dst, n, table, base);
  return DecodeCareful(c, in_end, dst, n, table, base);
}

// The thread had no memory for a table of its own: one made for this call alone.
[[gnu::cold, gnu::noinline]] SynLZStatus DecodeItemsAlone(const std::uint8_t* in,
                                                          const std::uint8_t* const in_end,
                                                          std::uint8_t* const dst,
                                                          const std::size_t n) {
  SlotTable own;
  return DecodeItems(in, in_end, dst, n, own);
}

SynLZStatus DecompressValidated(const std::uint8_t* in, const std::uint8_t* const in_end,
                                std::uint8_t* const dst, const std::size_t n) {
  if (SlotTable* table = ThreadSlotTable()) [[likely]] {
    return DecodeItems(in, in_end, dst, n, *table);
  }
  return DecodeItemsAlone(in, in_end, dst, n);
}

}  // namespace

std::optional<std::size_t> SynLZStoredLength(std::span<const std::uint8_t> stream) {
  const std::optional<Head> head = ReadLengthHead(stream);
  if (!head) return std::nullopt;
  return head->length;
}

SynLZStatus SynLZDecompress(std::span<const std::uint8_t> stream, std::span<std::uint8_t> dst) {
  const std::optional<Head> head = ReadLengthHead(stream);
  if (!head) return SynLZStatus::kTruncatedHead;
  const std::size_t n = head->length;
  if (n == 0) return SynLZStatus::kOk;
  const std::size_t body = stream.size() - head->size;
  if (n > body * kMaxExpansion) return SynLZStatus::kImpossibleLength;
  if (dst.size() < n) return SynLZStatus::kDstTooSmall;
  return DecompressValidated(stream.data() + head->size, stream.data() + stream.size(),
                             dst.data(), n);
}

std::string_view to_string(SynLZStatus status) {
  switch (status) {
    case SynLZStatus::kOk:
      return "ok";
    case SynLZStatus::kTruncatedHead:
      return "stream too short for its length head";
    case SynLZStatus::kImpossibleLength:
      return "stored length larger than the stream can produce";
    case SynLZStatus::kDstTooSmall:
      return "output buffer shorter than the stored length";
    case SynLZStatus::kTruncatedItem:
      return "stream ends inside an item";
    case SynLZStatus::kEmptySlot:
      return "match names an empty hash slot";
    case SynLZStatus::kOverrun:
      return "stream produces more than its stored length";
    case SynLZStatus::kShortOutput:
      return "stream ends before its stored length";
  }
  return "unknown SynLZ status";
}

}  // namespace tolva
