#ifndef TOLVA_WIRE_SYNLZ_INTERNAL_SYNLZ_SLOT_TABLE_H_
#define TOLVA_WIRE_SYNLZ_INTERNAL_SYNLZ_SLOT_TABLE_H_

// Internal: the decompressor's table of hash slots. Not for callers outside
// wire/synlz_*.cpp; use wire/synlz/synlz.h.
//
// A slot holds the output position that last hashed to it, or nothing. Telling "nothing"
// apart is what lets the decoder refuse a stream that names a slot no position filled, and
// a table cleared at every call pays for that with 16 KiB of stores, more than decoding a
// short stream costs. This table is kept from call to call instead and needs no clearing:
// each call takes a base above every entry of the calls before it, and a slot holds
// base + position. An entry below the current base is one this call never wrote, and
// entry - base, taken modulo 2^32, then lands at or above the call's plain length, where no
// position written so far can be.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "wire/synlz/synlz.h"
#include "wire/synlz/internal/synlz_format.h"

namespace tolva::synlz {

static_assert(kSynLZMaxPlainLength < std::numeric_limits<std::uint32_t>::max());

class SlotTable {
 public:
  // One slot past those a token can name: stores that must go somewhere but must not count
  // go here.
  static constexpr std::uint32_t kSpareSlot = kSlotCount;

  // first_base: where the bases start; only tests move it, to reach their end sooner.
  explicit SlotTable(std::uint32_t first_base = 1) : next_base_(first_base) { entries_.fill(0); }

  SlotTable(const SlotTable&) = delete;
  SlotTable& operator=(const SlotTable&) = delete;

  // Starts a call that writes n <= kSynLZMaxPlainLength positions and returns its base.
  // Once the bases run out (after 4 GiB of output) the table is cleared and they start
  // again at 1, which keeps the cleared entry 0 below every base.
  std::uint32_t BeginCall(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max() - next_base_) {
      entries_.fill(0);
      next_base_ = 1;
    }
    const std::uint32_t base = next_base_;
    next_base_ += static_cast<std::uint32_t>(n);
    return base;
  }

  // Enters position q of the call with this base into slot.
  void Set(std::uint32_t base, std::uint32_t slot, std::size_t q) {
    entries_[slot] = base + static_cast<std::uint32_t>(q);
  }

  // The position slot holds for the call with this base. For a slot the call has not
  // filled, the result is at least the call's n, above every position it can have written.
  std::size_t Get(std::uint32_t base, std::uint32_t slot) const {
    return static_cast<std::uint32_t>(entries_[slot] - base);
  }

 private:
  std::uint32_t next_base_;
  std::array<std::uint32_t, kSlotCount + 1> entries_;
};

}  // namespace tolva::synlz

#endif  // TOLVA_WIRE_SYNLZ_INTERNAL_SYNLZ_SLOT_TABLE_H_
