// Reading a client dataset back from its binary component stream.

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "wire/client_dataset.h"
#include "wire/component_stream_reader.h"
#include "wire/component_text_to_binary.h"
#include "wire/dataset_field.h"
#include "wire/dataset_stream.h"
#include "wire/dataset_stream_registry.h"

namespace tolva {
namespace {

constexpr std::string_view kDataSetClass = "TClientDataSet";

[[noreturn]] void ThrowInvalidValue() { throw EReadError(kInvalidPropertyValue); }

[[noreturn]] void ThrowNoProperty(std::string_view name) {
  throw EReadError("Property " + std::string(name) + " does not exist");
}

// Steps over one value of any kind. Lists and collections recurse, so their depth is
// bounded like the converters' own.
void SkipValue(ComponentStreamReader& r, int depth) {
  if (depth > kMaxComponentNesting) throw EReadError(kNestingTooDeep);
  const auto kind = static_cast<ValueKind>(r.ReadByte());
  switch (kind) {
    case ValueKind::ValueNull:
    case ValueKind::ValueFalse:
    case ValueKind::ValueTrue:
    case ValueKind::ValueNil: return;
    case ValueKind::ValueInt8:
    case ValueKind::ValueInt16:
    case ValueKind::ValueInt32:
    case ValueKind::ValueInt64: r.ReadIntegerData(kind); return;
    case ValueKind::ValueExtended: r.ReadBytes(10); return;
    case ValueKind::ValueSingle: r.ReadBytes(4); return;
    case ValueKind::ValueCurrency:
    case ValueKind::ValueDate:
    case ValueKind::ValueDouble: r.ReadBytes(8); return;
    case ValueKind::ValueString:
    case ValueKind::ValueIdent: r.ReadShortString(); return;
    case ValueKind::ValueBinary:
    case ValueKind::ValueLongString:
    case ValueKind::ValueUtf8String: r.ReadBytes(r.ReadCount32(1)); return;
    case ValueKind::ValueWideString: r.ReadBytes(r.ReadCount32(2)); return;
    case ValueKind::ValueSet:
      while (!r.ReadShortString().empty()) {
      }
      return;
    case ValueKind::ValueList:
      while (!r.AtEndMarker()) SkipValue(r, depth + 1);
      r.ReadEndMarker();
      return;
    case ValueKind::ValueCollection:
      while (!r.AtEndMarker()) {
        r.ReadCollectionItemBegin();
        while (!r.AtEndMarker()) {
          r.ReadPropertyName();
          SkipValue(r, depth + 1);
        }
        r.ReadEndMarker();
      }
      r.ReadEndMarker();
      return;
  }
  ThrowInvalidValue();
}

// The names that some field class publishes: a value one class refuses under such a name is
// a wrong value, any other name is a property that does not exist.
bool IsFieldPropertyName(std::string_view name) {
  static constexpr std::string_view kNames[] = {"FieldName", "Origin",    "ProviderFlags",
                                                "ReadOnly",  "Required",  "FixedChar",
                                                "Size",      "Precision", "BlobType"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

// One field property as the field classes take it; the kind follows the value's kind.
FieldProperty ReadFieldProperty(ComponentStreamReader& r, std::string_view name) {
  FieldProperty p;
  p.name = name;
  switch (r.PeekValueKind()) {
    case ValueKind::ValueString:
    case ValueKind::ValueLongString:
    case ValueKind::ValueWideString:
    case ValueKind::ValueUtf8String:
      p.kind = FieldProperty::Kind::kString;
      p.text = r.ReadString();
      break;
    case ValueKind::ValueInt8:
    case ValueKind::ValueInt16:
    case ValueKind::ValueInt32:
    case ValueKind::ValueInt64:
      p.kind = FieldProperty::Kind::kInteger;
      p.integer = r.ReadInteger();
      break;
    case ValueKind::ValueFalse:
    case ValueKind::ValueTrue:
      p.kind = FieldProperty::Kind::kBoolean;
      p.boolean = r.ReadBoolean();
      break;
    case ValueKind::ValueIdent:
      p.kind = FieldProperty::Kind::kIdent;
      p.text = r.ReadIdent();
      break;
    case ValueKind::ValueSet:
      p.kind = FieldProperty::Kind::kSet;
      r.ReadSetBegin();
      for (std::string_view e = r.ReadSetElement(); !e.empty(); e = r.ReadSetElement()) {
        p.elements.emplace_back(e);
      }
      break;
    default:
      // No field class publishes a property of any other kind.
      if (IsFieldPropertyName(name)) ThrowInvalidValue();
      ThrowNoProperty(name);
  }
  return p;
}

std::unique_ptr<TField> ReadField(ComponentStreamReader& r) {
  // Object names and prefix flags carry nothing a dataset's field keeps.
  const ComponentObjectHeader header = r.ReadObjectHeader();
  std::unique_ptr<TField> field = CreateRegisteredField(header.class_name);
  while (!r.AtEndMarker()) {
    const std::string_view name = r.ReadPropertyName();
    if (!field->SetPublishedProperty(ReadFieldProperty(r, name))) {
      if (IsFieldPropertyName(name)) ThrowInvalidValue();
      ThrowNoProperty(name);
    }
  }
  r.ReadEndMarker();
  // Fields of flat tables own no components; any child here is malformed.
  r.ReadEndMarker();
  return field;
}

// Everything a stream holds for the dataset, gathered before the dataset is touched so
// that a refused stream changes nothing.
struct StreamedDataSet {
  bool active = false;
  bool has_data = false;
  std::string_view data;  // the "Data" value: u32 length, then the packet
  std::vector<std::unique_ptr<TField>> fields;
};

void ReadRootProperty(ComponentStreamReader& r, std::string_view name, StreamedDataSet& out) {
  if (name == "Active") {
    out.active = r.ReadBoolean();
  } else if (name == "Data") {
    if (r.PeekValueKind() != ValueKind::ValueBinary) ThrowInvalidValue();
    out.data = r.ReadBinary();
    out.has_data = true;
    // The packet length comes from the stream: checked here, before the dataset is touched,
    // it may not promise more than the value holds.
    std::uint32_t length = 0;
    if (out.data.size() < sizeof length) throw EReadError(kStreamReadError);
    std::memcpy(&length, out.data.data(), sizeof length);
    if (length > out.data.size() - sizeof length) throw EReadError(kStreamReadError);
  } else if (name == "Aggregates" || name == "Params" || name == "Constraints") {
    if (r.PeekValueKind() != ValueKind::ValueCollection) ThrowInvalidValue();
    SkipValue(r, 0);
  } else if (name == "Left" || name == "Top") {
    r.ReadInteger();  // a design position means nothing at run time
  } else {
    ThrowNoProperty(name);
  }
}

StreamedDataSet ReadStream(std::string_view binary) {
  ComponentStreamReader r(binary);
  r.ReadSignature();
  const ComponentObjectHeader header = r.ReadObjectHeader();
  if (header.class_name != kDataSetClass) {
    if (!IsRegisteredClass(header.class_name)) throw EClassNotFound(header.class_name);
    throw EReadError(std::string(header.class_name) + " cannot be read as a TClientDataSet");
  }
  StreamedDataSet out;
  while (!r.AtEndMarker()) {
    const std::string_view name = r.ReadPropertyName();
    ReadRootProperty(r, name, out);
  }
  r.ReadEndMarker();
  while (!r.AtEndMarker()) out.fields.push_back(ReadField(r));
  r.ReadEndMarker();
  return out;
}

}  // namespace

void ReadComponent(std::string_view binary, TClientDataSet& dataset) {
  StreamedDataSet streamed = ReadStream(binary);
  dataset.Close();
  if (streamed.has_data) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(streamed.data.data());
    dataset.ReadDataProperty(std::span<const std::uint8_t>(bytes, streamed.data.size()));
  }
  for (auto& field : streamed.fields) dataset.AddField(std::move(field));
  dataset.Loaded(streamed.active);
}

void ReadComponentText(std::string_view text, TClientDataSet& dataset) {
  ReadComponent(ComponentTextToBinary(text), dataset);
}

}  // namespace tolva
