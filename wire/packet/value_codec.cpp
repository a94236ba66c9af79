#include "wire/packet/value_codec.h"

#include <bit>

namespace tolva {

// Values are the caller's bytes copied unchanged and an array's in-memory count is a host
// u32, while the packet is little-endian throughout: the two agree only on such hosts.
static_assert(std::endian::native == std::endian::little,
              "packet values are copied in host byte order");

namespace {

// Widths 1, 2, 4 and 8 as 0 to 3; -1 for any other.
int WidthIndex(std::uint32_t size) {
  return std::has_single_bit(size) && size <= 8 ? std::countr_zero(size) : -1;
}
constexpr CodecKind kIntegerByWidth[] = {CodecKind::FLDCInt8, CodecKind::FLDCInt16,
                                         CodecKind::FLDCInt32, CodecKind::FLDCInt64};
constexpr CodecKind kPrefixByWidth[] = {CodecKind::FLDCVar8, CodecKind::FLDCVar16,
                                        CodecKind::FLDCVar32};

// Step 2 of the selection: the codec of one value of a class, without ArrayValue.
PacketResult SelectByClass(std::uint32_t type, ValueCodec& c) {
  const std::uint32_t size = TypeSize(type);
  switch (TypeClass(type)) {
    case kClassInteger:
    case kClassBoolean:
    case kClassDate:
    case kClassTime:
    case kClassUnsigned:
      c.is_signed = TypeClass(type) != kClassUnsigned;
      c.size = size;
      if (WidthIndex(size) < 0) return PacketResult::kInvalidFieldType;
      c.kind = kIntegerByWidth[WidthIndex(size)];
      return PacketResult::kOk;
    case kClassFloat:
      if (size != 8 && size != 10) return PacketResult::kInvalidFieldType;
      c.kind = size == 8 ? CodecKind::FLDCFloat : CodecKind::FLDCFloatIEEE;
      c.size = size;
      return PacketResult::kOk;
    case kClassDateTime:
      if (size != kDateTimeSize) return PacketResult::kInvalidFieldType;
      c.kind = CodecKind::FLDCFloat;
      c.size = kDateTimeSize;
      return PacketResult::kOk;
    case kClassBcd:  // the size bits give the precision; the wire form is always 18 bytes
    case kClassFmtBcd:
      c.kind = CodecKind::FLDCBcd;
      c.size = kBcdWireSize;
      return PacketResult::kOk;
    case kClassAdt:  // their values are their children's and elements' own slots
    case kClassArray:
      c.kind = CodecKind::FLDCFixed;
      c.size = 0;
      return PacketResult::kOk;
    case kClassNested:  // the nested row count of the row
      c.kind = CodecKind::FLDCInt32;
      c.size = 4;
      return PacketResult::kOk;
    case kClassSqlTimestamp:
      if (size != kSqlTimestampSize) return PacketResult::kInvalidFieldType;
      c.kind = CodecKind::FLDCSQLTIMESTAMP;
      c.size = kSqlTimestampSize;
      return PacketResult::kOk;
    default:  // 0, 9, 10, 11, 15, 16 and anything above 18: raw bytes
      // With Varying the size is the prefix width; without, the value's own width.
      c.size = size;
      if ((type & kTypeVarying) == 0) {
        c.kind = CodecKind::FLDCFixed;
        return PacketResult::kOk;
      }
      if (WidthIndex(size) < 0 || WidthIndex(size) > 2) return PacketResult::kInvalidFieldType;
      c.kind = kPrefixByWidth[WidthIndex(size)];
      return PacketResult::kOk;
  }
}

}  // namespace

PacketResult CreateValueCodec(std::uint32_t type, ValueCodec& codec) {
  if ((type & kTypeVarying) && (type & kTypeArrayValue)) return PacketResult::kInvalidFieldType;
  ValueCodec chosen;
  if (PacketResult r = SelectByClass(type, chosen); r != PacketResult::kOk) return r;
  if (type & kTypeArrayValue) {
    // An array value is a u32 count and that many items of the class's own fixed form.
    ValueCodec repeat;
    repeat.kind = CodecKind::FLDCRepeat;
    repeat.size = 4;
    repeat.element_kind = chosen.kind;
    repeat.element_size = chosen.size;
    repeat.is_signed = chosen.is_signed;
    chosen = repeat;
  }
  codec = chosen;
  return PacketResult::kOk;
}

}  // namespace tolva
