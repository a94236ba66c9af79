#include "wire/value_codec.h"

#include <bit>

namespace tolva {

// Values are the caller's bytes copied unchanged and an array's in-memory count is a host
// u32, while the packet is little-endian throughout: the two agree only on such hosts.
static_assert(std::endian::native == std::endian::little,
              "packet values are copied in host byte order");

namespace {

std::uint32_t LoadU32(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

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
      switch (size) {
        case 1: c.kind = CodecKind::FLDCInt8; return PacketResult::kOk;
        case 2: c.kind = CodecKind::FLDCInt16; return PacketResult::kOk;
        case 4: c.kind = CodecKind::FLDCInt32; return PacketResult::kOk;
        case 8: c.kind = CodecKind::FLDCInt64; return PacketResult::kOk;
        default: return PacketResult::kInvalidFieldType;
      }
    case kClassFloat:
      c.size = size;
      if (size == 8) c.kind = CodecKind::FLDCFloat;
      else if (size == 10) c.kind = CodecKind::FLDCFloatIEEE;
      else return PacketResult::kInvalidFieldType;
      return PacketResult::kOk;
    case kClassDateTime:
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
  ValueCodec chosen;
  if (PacketResult r = SelectByClass(type, chosen); r != PacketResult::kOk) return r;
  if (type & kTypeArrayValue) {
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

std::size_t ValueCodec::WireSize(std::uint32_t length, const void* value) const {
  switch (kind) {
    case CodecKind::FLDCVar8:
    case CodecKind::FLDCVar16:
      return size + std::size_t{length};
    case CodecKind::FLDCVar32:
      return (length & kValueNotIncluded) ? 4 : 4 + std::size_t{length};
    case CodecKind::FLDCRepeat:
      return 4 + std::size_t{LoadU32(value)} * element_size;
    default:
      return size;
  }
}

std::uint8_t* ValueCodec::WriteValue(std::uint8_t* dst, const void* value,
                                     std::uint32_t length) const {
  // The prefix and the count are written explicitly little-endian; the values themselves
  // are the caller's bytes.
  switch (kind) {
    case CodecKind::FLDCVar8:
      *dst++ = static_cast<std::uint8_t>(length);
      break;
    case CodecKind::FLDCVar16:
      *dst++ = static_cast<std::uint8_t>(length);
      *dst++ = static_cast<std::uint8_t>(length >> 8);
      break;
    case CodecKind::FLDCVar32:
      std::memcpy(dst, &length, 4);
      dst += 4;
      if (length & kValueNotIncluded) return dst;
      break;
    case CodecKind::FLDCRepeat: {
      std::size_t n = 4 + std::size_t{LoadU32(value)} * element_size;
      std::memcpy(dst, value, n);
      return dst + n;
    }
    default:
      if (size != 0) std::memcpy(dst, value, size);
      return dst + size;
  }
  if (length != 0) std::memcpy(dst, value, length);
  return dst + length;
}

bool ValueCodec::Measure(const std::uint8_t* src, std::size_t available,
                         ValueExtent& extent) const {
  std::uint32_t prefix = 0;
  switch (kind) {
    case CodecKind::FLDCVar8:
      if (available < 1) return false;
      prefix = src[0];
      break;
    case CodecKind::FLDCVar16:
      if (available < 2) return false;
      prefix = static_cast<std::uint32_t>(src[0] | (src[1] << 8));
      break;
    case CodecKind::FLDCVar32:
      if (available < 4) return false;
      prefix = LoadU32(src);
      break;
    case CodecKind::FLDCRepeat: {
      if (available < 4) return false;
      // 64-bit arithmetic: a hostile count times the item width must not wrap around.
      std::uint64_t n = 4 + std::uint64_t{LoadU32(src)} * element_size;
      if (n > available || n > UINT32_MAX) return false;
      extent = {static_cast<std::uint32_t>(n), 0, static_cast<std::uint32_t>(n), n};
      return true;
    }
    default:
      if (available < size) return false;
      extent = {size, 0, size, size};
      return true;
  }
  std::uint32_t bytes = (kind == CodecKind::FLDCVar32 && (prefix & kValueNotIncluded)) ? 0 : prefix;
  if (std::uint64_t{size} + bytes > available) return false;
  extent = {prefix, size, bytes, std::size_t{size} + bytes};
  return true;
}

}  // namespace tolva
