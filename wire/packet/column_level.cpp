#include "wire/packet/column_level.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolva {

std::string_view ColumnDescriptor::Name() const {
  // strnlen: a descriptor that lost its zero still yields at most 31 bytes.
  return {name, ::strnlen(name, kMaxColumnNameLength)};
}

ColumnDescriptor MakeColumnDescriptor(std::string_view name, std::uint32_t type,
                                      std::uint16_t attributes) {
  ColumnDescriptor d;
  std::size_t n = std::min(name.size(), kMaxColumnNameLength);
  std::memcpy(d.name, name.data(), n);
  d.type = type;
  d.attributes = attributes;
  return d;
}

PacketResult RecordList::Append(const ColumnDescriptor& record) {
  try {
    records_.push_back(record);
  } catch (const std::bad_alloc&) {
    return PacketResult::kOutOfMemory;
  }
  return PacketResult::kOk;
}

void RecordList::Reserve(std::size_t count) {
  try {
    records_.reserve(count);
  } catch (const std::bad_alloc&) {
  }
}

const ColumnDescriptor* RecordList::At(std::size_t index) const {
  if (index == 0 || index > records_.size()) return nullptr;
  return &records_[index - 1];
}

PacketResult ColumnLevels::OpenNestingLevel(std::uint16_t expected, std::uint16_t position,
                                            std::size_t parent, std::size_t& index) {
  if (levels_.size() >= kMaxLevels) return PacketResult::kNotApplicable;
  try {
    ColumnLevel& level = levels_.emplace_back();
    level.expected = expected;
    level.position = position;
    level.parent = parent;
    // A packet's counts are untrusted: reserve a little and let the list grow with what is
    // actually read.
    level.descriptors.Reserve(std::min<std::size_t>(expected, 64));
  } catch (const std::bad_alloc&) {
    return PacketResult::kOutOfMemory;
  }
  index = levels_.size() - 1;
  return PacketResult::kOk;
}

namespace {

std::uint32_t ClassOf(const ColumnDescriptor& d) { return TypeClass(d.type); }
bool IsStructured(std::uint32_t c) { return c == kClassAdt || c == kClassArray; }

// The slots of an array's element: the element itself, plus what hangs below it when it is
// an ADT or another array.
std::uint64_t ElementSpan(std::span<const ColumnDescriptor> d,
                          const std::vector<std::uint32_t>& spans, std::size_t array) {
  std::size_t element = array + 1;
  return IsStructured(ClassOf(d[element])) ? 1 + std::uint64_t{spans[element]} : 1;
}

}  // namespace

PacketResult CountFieldSlots(std::span<const ColumnDescriptor> d, std::vector<std::uint32_t>& spans,
                             std::size_t& slot_count) {
  const std::size_t n = d.size();
  spans.assign(n, 0);
  std::uint64_t total = n;
  // In a well-formed level every descriptor is the direct child of at most one ADT, so the
  // walks below visit at most n children in all; more means overlapping claims, and a
  // hostile packet could otherwise make the walk quadratic.
  std::size_t children_visited = 0;
  // From the last descriptor back, so that every child's span is known before its parent's.
  for (std::size_t i = n; i-- > 0;) {
    const std::uint32_t cls = ClassOf(d[i]);
    const std::uint32_t size = TypeSize(d[i].type);
    std::uint64_t span = 1;
    if (cls == kClassAdt) {
      // An ADT's span is its children and, for structured children, theirs in turn.
      span = 0;
      std::size_t j = i + 1;
      for (std::uint32_t child = 0; child < size; ++child) {
        if (j >= n || ++children_visited > n) return PacketResult::kInvalidFieldType;
        const std::uint32_t child_cls = ClassOf(d[j]);
        const std::uint32_t child_size = TypeSize(d[j].type);
        span += 1;
        if (IsStructured(child_cls)) span += spans[j];
        // Skip the child's own descriptors: an ADT's children, an array's element.
        if (child_cls == kClassAdt)
          j += 1 + std::size_t{child_size};
        else if (child_cls == kClassArray)
          j += 1 + spans[j] / child_size;
        else
          j += 1;
      }
    } else if (cls == kClassArray) {
      // k copies of the element's slots, of which the descriptors give only one: the level
      // gains k - 1 copies. An array needs an element and at least one copy of it.
      if (size == 0 || i + 1 >= n) return PacketResult::kInvalidFieldType;
      std::uint64_t e = ElementSpan(d, spans, i);
      span = size * e;
      total += span - e;
    } else if (cls == kClassNested) {
      // Its columns are slots of its own level, not of this one.
      span = size == 0 ? 1 : 0;
    }
    if (span > kMaxFieldSlots || total > kMaxFieldSlots) return PacketResult::kOutOfMemory;
    spans[i] = static_cast<std::uint32_t>(span);
  }
  slot_count = static_cast<std::size_t>(total);
  return PacketResult::kOk;
}

PacketResult BuildFieldSlots(std::span<const ColumnDescriptor> d, std::vector<FieldSlot>& slots) {
  std::vector<std::uint32_t> spans;
  std::size_t count = 0;
  if (PacketResult r = CountFieldSlots(d, spans, count); r != PacketResult::kOk) return r;
  const std::size_t n = d.size();
  slots.clear();
  try {
    slots.reserve(count);
    if (count == n) {
      // No arrays repeat anything: one slot per descriptor.
      for (std::size_t i = 0; i < n; ++i) {
        FieldSlot s;
        s.descriptor_number = static_cast<std::uint16_t>(i + 1);
        s.type = d[i].type;
        slots.push_back(s);
      }
    } else {
      // Placed from the last slot backwards (so `slots` runs in reverse until the end): an
      // array repeats the slots placed last, its element's, k - 1 more times, then takes
      // the slot in front of all k copies.
      for (std::size_t i = n; i-- > 0;) {
        if (ClassOf(d[i]) == kClassArray) {
          const std::size_t e = static_cast<std::size_t>(ElementSpan(d, spans, i));
          if (slots.size() < e) return PacketResult::kInvalidFieldType;
          const std::size_t block = slots.size() - e;
          for (std::uint32_t copy = 1; copy < TypeSize(d[i].type); ++copy) {
            if (slots.size() + e > kMaxFieldSlots) return PacketResult::kOutOfMemory;
            for (std::size_t t = 0; t < e; ++t) {
              FieldSlot s = slots[block + t];
              slots.push_back(s);
            }
          }
        }
        FieldSlot s;
        s.descriptor_number = static_cast<std::uint16_t>(i + 1);
        s.type = d[i].type;
        slots.push_back(s);
      }
      std::reverse(slots.begin(), slots.end());
    }
  } catch (const std::bad_alloc&) {
    return PacketResult::kOutOfMemory;
  }
  if (slots.size() > kMaxFieldSlots) return PacketResult::kOutOfMemory;
  for (std::size_t j = 0; j < slots.size(); ++j) {
    slots[j].field_number = static_cast<std::uint16_t>(j + 1);
  }
  return PacketResult::kOk;
}

PacketResult BuildColumnTables(ColumnLevels& levels) {
  std::size_t total = 0;
  for (std::size_t li = 0; li < levels.size(); ++li) {
    ColumnLevel& level = levels[li];
    level.slots_built = false;
    level.has_complex_columns = false;
    std::span<const ColumnDescriptor> d = level.descriptors.Records();
    if (PacketResult r = BuildFieldSlots(d, level.slots); r != PacketResult::kOk) return r;
    total += level.slots.size();
    if (total > kMaxFieldSlots) return PacketResult::kOutOfMemory;
    for (std::uint32_t j = 0; j < level.SlotCount(); ++j) {
      FieldSlot& s = level.slots[j];
      s.state_offset = static_cast<std::uint16_t>(StateByteOffset(j));
      s.blank_mask = BlankMask(j);
      s.unchanged_mask = UnchangedMask(j);
      if (PacketResult r = CreateValueCodec(s.type, s.codec); r != PacketResult::kOk) return r;
      // The flag is taken only for the plain slots in front of the level's first ADT, array,
      // nested table or reference: behind one, slot and column numbers no longer agree.
      const std::uint32_t cls = TypeClass(s.type);
      const bool complex = cls >= kClassFirstObject && cls <= kClassLastComplex;
      if (!level.has_complex_columns && !complex) {
        s.flag = static_cast<std::uint8_t>(d[s.descriptor_number - 1].attributes & kFieldSlotFlag);
      } else {
        level.has_complex_columns = true;
      }
      if (cls == kClassNested) {
        // The level this column opened: its child whose opening position is this column.
        for (std::size_t m = 1; m < levels.size(); ++m) {
          if (m != li && levels[m].parent == li && levels[m].position == s.descriptor_number) {
            s.nested_level = static_cast<std::uint16_t>(m);
            break;
          }
        }
        if (s.nested_level == 0) return PacketResult::kInvalidFieldType;
      }
    }
    level.slots_built = true;
  }
  return PacketResult::kOk;
}

}  // namespace tolva
