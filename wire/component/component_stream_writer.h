#ifndef TOLVA_WIRE_COMPONENT_COMPONENT_STREAM_WRITER_H_
#define TOLVA_WIRE_COMPONENT_COMPONENT_STREAM_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "wire/component/component_number.h"
#include "wire/component/component_stream.h"

namespace tolva {

// Writes the binary component stream (grammar in wire/component/component_stream.h) by
// appending to a caller-owned std::string. The writer only frames bytes: the caller decides
// the order of objects, properties and end markers. A client dataset, for example, is
// written as
//
//   ComponentStreamWriter w(out);
//   w.WriteSignature();
//   w.WriteObjectHeader("TClientDataSet", "");
//   w.WritePropertyName("Active");  w.WriteBoolean(true);
//   w.WritePropertyName("Params");  w.BeginCollection(); w.EndCollection();
//   w.WritePropertyName("Data");    w.WriteBinary(length_and_packet);
//   w.WriteEndMarker();             // end of the dataset's properties
//   ...one WriteObjectHeader / properties / WriteEndMarker / WriteEndMarker per field...
//   w.WriteEndMarker();             // end of the dataset's children
//
// The output string must outlive the writer. A writer is not thread-safe; distinct writers
// on distinct strings may run concurrently. Short strings (names, identifiers, set elements)
// longer than 255 bytes are cut to 255. A value whose length does not fit the u32 count of
// its kind raises tolva::Error("Stream write error") and writes nothing.
class ComponentStreamWriter {
 public:
  explicit ComponentStreamWriter(std::string& out) : out_(out) {}

  ComponentStreamWriter(const ComponentStreamWriter&) = delete;
  ComponentStreamWriter& operator=(const ComponentStreamWriter&) = delete;

  // "TPF0", once at the start of a stream.
  void WriteSignature();

  // The prefix (only when flags, a combination of kObjectInherited, kObjectChildPosition
  // and kObjectInline, is not 0; the child position follows as an integer value when
  // kObjectChildPosition is set), then the class name and the object name.
  void WriteObjectHeader(std::string_view class_name, std::string_view object_name,
                         std::uint8_t flags = 0, std::int64_t child_position = 0);

  // The 0 byte that ends a property list, a child list, a list value, a collection item
  // and a collection.
  void WriteEndMarker() { out_.push_back('\0'); }

  void WritePropertyName(std::string_view name) { WriteShortString(name); }
  void WriteShortString(std::string_view bytes);
  void WriteValueKind(ValueKind kind) { out_.push_back(static_cast<char>(kind)); }

  // Values: each writes the kind byte and its data.
  void WriteNull() { WriteValueKind(ValueKind::ValueNull); }
  void WriteNil() { WriteValueKind(ValueKind::ValueNil); }
  void WriteBoolean(bool value) {
    WriteValueKind(value ? ValueKind::ValueTrue : ValueKind::ValueFalse);
  }
  void WriteIdent(std::string_view ident);

  // The smallest of ValueInt8, ValueInt16, ValueInt32 that holds the value, else ValueInt64.
  void WriteInteger(std::int64_t value);

  // ValueExtended: the double widened exactly to the 10-byte x87 format, or the ten bytes
  // of an extended value as they are.
  void WriteExtended(double value);
  void WriteExtended(const ExtendedBytes& bytes);
  void WriteDouble(double value);
  void WriteSingle(float value);
  void WriteDate(double days);
  // ValueCurrency: the amount times 10000, as stored.
  void WriteCurrency(std::int64_t scaled);

  // 8-bit text: ValueString up to 255 bytes, ValueLongString beyond.
  void WriteString(std::string_view bytes);
  void WriteUtf8String(std::string_view utf8);
  void WriteWideString(std::u16string_view units);

  // ValueBinary with the bytes given at once...
  void WriteBinary(std::string_view bytes);
  // ...or in pieces: the kind and count first, then exactly `count` bytes of WriteRaw.
  void BeginBinary(std::uint32_t count);
  void WriteRaw(std::string_view bytes) { out_.append(bytes); }

  void BeginList() { WriteValueKind(ValueKind::ValueList); }
  void EndList() { WriteEndMarker(); }

  void BeginSet() { WriteValueKind(ValueKind::ValueSet); }
  void WriteSetElement(std::string_view name) { WriteShortString(name); }
  void EndSet() { WriteEndMarker(); }  // the empty short string

  // A collection: BeginCollection, per item BeginCollectionItem, the item's properties and
  // EndCollectionItem, then EndCollection.
  void BeginCollection() { WriteValueKind(ValueKind::ValueCollection); }
  void BeginCollectionItem() { WriteValueKind(ValueKind::ValueList); }
  void BeginCollectionItem(std::int64_t index);  // with its order index
  void EndCollectionItem() { WriteEndMarker(); }
  void EndCollection() { WriteEndMarker(); }

 private:
  void PutFixed16(std::uint16_t v);
  void PutFixed32(std::uint32_t v);
  void PutFixed64(std::uint64_t v);
  void CheckCount32(std::size_t count);

  std::string& out_;
};

}  // namespace tolva

#endif  // TOLVA_WIRE_COMPONENT_COMPONENT_STREAM_WRITER_H_
