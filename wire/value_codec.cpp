/*
 * Maps a packet field type word to the codec for one value of that type. CreateValueCodec first
 * rejects a type that is both varying and an array value. SelectByClass then picks the kind and
 * byte size from the type's class and size bits. For an array value, that choice becomes the
 * element of a repeat codec whose own size is 4. The caller's codec is written only when every
 * step succeeds.
 */
#include "wire/value_codec.h"

#include <bit>

namespace tolva {

// Values are the caller's bytes copied unchanged and an array's in-memory count is a host
// u32, while the packet is little-endian throughout: the two agree only on such hosts.
static_assert(std::endian::native == std::endian::little,
              "packet values are copied in host byte order");

namespace {

// Step 2 of the selection: the codec of one value of a class, without ArrayValue.
PacketResult SelectByClass(std::uint32_t type, ValueCodec& c) {
  const std::uint32_t size = TypeSize(type);
  switch (TypeClass(type)) {
    case kClassInteger:
    case kClassBoolean:
    case kClassDate:
    case kClassTime:
    case kClassUnsigned:
      // Integer, boolean, date and time values are signed; only the unsigned class is not.
      c.is_signed = TypeClass(type) != kClassUnsigned;
      c.size = size;
      switch (size) {
        case 1: c.kind = CodecKind::FLDCInt8; return PacketResult::kOk;
        case 2: c.kind = CodecKind::FLDCInt16; return PacketResult::kOk;
        case 4: c.kind = CodecKind::FLDCInt32; return PacketResult::kOk;
        case 8: c.kind = CodecKind::FLDCInt64; return PacketResult::kOk;
        // Sizes other than 1, 2, 4 and 8 have no integer codec, so a type such as a 3-byte integer
        // is refused.
        default: return PacketResult::kInvalidFieldType;
      }
    case kClassFloat:
      c.size = size;
      if (size == 8) c.kind = CodecKind::FLDCFloat;
      else if (size == 10) c.kind = CodecKind::FLDCFloatIEEE;
      else return PacketResult::kInvalidFieldType;
      return PacketResult::kOk;
    case kClassDateTime:
      // Date-time is accepted only at exactly kDateTimeSize and shares the float kind used for
      // 8-byte floats.
      if (size != kDateTimeSize) return PacketResult::kInvalidFieldType;
      c.kind = CodecKind::FLDCFloat;
      c.size = kDateTimeSize;
      return PacketResult::kOk;
    case kClassBcd:
    case kClassFmtBcd:
      c.kind = CodecKind::FLDCBcd;
      c.size = kBcdWireSize;
      return PacketResult::kOk;
    case kClassAdt:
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
    default:  // 0, 9, 10, 11, 15, 16 and anything above 18
      c.size = size;
      // Without the varying bit, any size is copied as fixed bytes. With it, only sizes 1, 2 and 4
      // map to a codec.
      if ((type & kTypeVarying) == 0) {
        c.kind = CodecKind::FLDCFixed;
        return PacketResult::kOk;
      }
      switch (size) {
        case 1: c.kind = CodecKind::FLDCVar8; return PacketResult::kOk;
        case 2: c.kind = CodecKind::FLDCVar16; return PacketResult::kOk;
        case 4: c.kind = CodecKind::FLDCVar32; return PacketResult::kOk;
        default: return PacketResult::kInvalidFieldType;
      }
  }
}

}  // namespace

PacketResult CreateValueCodec(std::uint32_t type, ValueCodec& codec) {
  if ((type & kTypeVarying) && (type & kTypeArrayValue)) return PacketResult::kInvalidFieldType;
  // Selection fills this local, so a failure returns before the caller's codec is touched.
  ValueCodec chosen;
  if (PacketResult r = SelectByClass(type, chosen); r != PacketResult::kOk) return r;
  if (type & kTypeArrayValue) {
    ValueCodec repeat;
    repeat.kind = CodecKind::FLDCRepeat;
    repeat.size = 4;
    repeat.element_kind = chosen.kind;
    repeat.element_size = chosen.size;
    repeat.is_signed = chosen.is_signed;
    // The element's kind, size and signedness move into the repeat codec, which replaces the
    // single-value choice.
    chosen = repeat;
  }
  codec = chosen;
  return PacketResult::kOk;
}

}  // namespace tolva
