#ifndef TOLVA_WIRE_COMPONENT_COMPONENT_STREAM_READER_H_
#define TOLVA_WIRE_COMPONENT_COMPONENT_STREAM_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/component/component_number.h"
#include "wire/component/component_stream.h"

namespace tolva {

// The header of one object record.
struct ComponentObjectHeader {
  std::uint8_t flags = 0;           // kObjectInherited | kObjectChildPosition | kObjectInline
  std::int64_t child_position = 0;  // meaningful with kObjectChildPosition
  std::string_view class_name;      // views into the reader's input
  std::string_view object_name;
};

// Reads the binary component stream (grammar in wire/component/component_stream.h) from a
// byte range that the caller owns and keeps alive while the reader and the views it returns
// are used.
//
// Every read is bounds-checked: reading past the end raises EReadError("Stream read error"),
// and a length or count larger than the bytes left raises the same before anything is
// allocated. A value of another kind than the read expects raises
// EReadError("Invalid property value"). The reader is not thread-safe; it holds only a
// position over the input.
//
// Reading back a client dataset with class lookup:
//
//   ComponentStreamReader r(stream);
//   r.ReadSignature();
//   ComponentObjectHeader h = r.ReadObjectHeader();   // look up h.class_name
//   while (!r.AtEndMarker()) {
//     std::string_view name = r.ReadPropertyName();
//     if (name == "Data") packet = r.ReadBinary(); else ...;
//   }
//   r.ReadEndMarker();
//   while (!r.AtEndMarker()) { ...one child object... }
//   r.ReadEndMarker();
class ComponentStreamReader {
 public:
  explicit ComponentStreamReader(std::string_view stream) : data_(stream) {}

  ComponentStreamReader(const ComponentStreamReader&) = delete;
  ComponentStreamReader& operator=(const ComponentStreamReader&) = delete;

  // Reads "TPF0"; other bytes raise EReadError("Invalid stream format").
  void ReadSignature();

  // The optional prefix (its child position must be a ValueInt8/16/32 value), then the
  // class and object names.
  ComponentObjectHeader ReadObjectHeader();

  // Whether the next byte is the 0 that ends a property list, child list, list, set,
  // collection or collection item. Raises at the end of the input.
  [[nodiscard]] bool AtEndMarker() const { return PeekByte() == 0; }
  // Reads that 0 byte; any other byte raises EReadError("Invalid property value").
  void ReadEndMarker();

  std::string_view ReadPropertyName() { return ReadShortString(); }
  std::string_view ReadShortString();

  // The next kind byte as it stands (it may be above kLastValueKind).
  [[nodiscard]] ValueKind PeekValueKind() const { return static_cast<ValueKind>(PeekByte()); }
  ValueKind ReadValueKind() { return static_cast<ValueKind>(ReadByte()); }

  // Typed values: each reads the kind byte and the data.
  std::int64_t ReadInteger();     // ValueInt8, ValueInt16, ValueInt32, ValueInt64
  bool ReadBoolean();             // ValueFalse, ValueTrue
  std::string_view ReadIdent();   // ValueIdent (also False, True, Null, nil as words)
  double ReadFloat();             // ValueExtended, ValueDouble, ValueSingle, ValueDate
  std::int64_t ReadCurrency();    // ValueCurrency: the amount times 10000
  std::string_view ReadBinary();  // ValueBinary: a view of its bytes
  // Any string kind, in the 8-bit system code page (characters it lacks become '?').
  std::string ReadString();
  // Any string kind as UTF-16 (8-bit kinds are decoded from the system code page).
  std::u16string ReadWideString();

  // ValueList and ValueCollection framing; the caller reads the items and the end marker.
  void ReadListBegin() { ExpectKind(ValueKind::ValueList); }
  void ReadCollectionBegin() { ExpectKind(ValueKind::ValueCollection); }
  // A collection item's optional order index, then its ValueList kind.
  std::optional<std::int64_t> ReadCollectionItemBegin();
  // ValueSet: ReadSetBegin, then ReadSetElement until it gives the empty name (the end).
  void ReadSetBegin() { ExpectKind(ValueKind::ValueSet); }
  std::string_view ReadSetElement() { return ReadShortString(); }

  // Steps over one value of any kind, lists and collections with all they hold (nested at
  // most kMaxComponentNesting deep, else EReadError("Nesting too deep")).
  void SkipValue() { SkipValue(0); }

  // Raw data of the kinds, for converters that dispatch on the kind byte themselves.
  [[nodiscard]] std::uint8_t PeekByte() const;
  std::uint8_t ReadByte();
  std::uint16_t ReadFixed16();
  std::uint32_t ReadFixed32();
  std::uint64_t ReadFixed64();
  ExtendedBytes ReadExtendedBytes();
  std::string_view ReadBytes(std::size_t count);
  // A u32 count of units of `unit_size` bytes each, checked against the bytes left.
  std::uint32_t ReadCount32(std::size_t unit_size);
  // The data of an integer kind whose kind byte was already read.
  std::int64_t ReadIntegerData(ValueKind kind);
  // The data of ValueWideString (count and units) whose kind byte was already read.
  std::u16string ReadWideStringData();

  [[nodiscard]] std::size_t position() const { return pos_; }
  [[nodiscard]] std::size_t remaining() const { return data_.size() - pos_; }

 private:
  void ExpectKind(ValueKind kind);
  void SkipValue(int depth);

  std::string_view data_;
  std::size_t pos_ = 0;
};

}  // namespace tolva

#endif  // TOLVA_WIRE_COMPONENT_COMPONENT_STREAM_READER_H_
