// Reading a client dataset back from its binary component stream.

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "wire/dataset/client_dataset.h"
#include "wire/component/component_stream_reader.h"
#include "wire/component/component_text_to_binary.h"
#include "wire/dataset/dataset_field.h"
#include "wire/dataset/dataset_stream.h"
#include "wire/dataset/internal/dataset_stream_registry.h"
#include "wire/packet/field_property.h"

namespace tolva {
namespace {

constexpr std::string_view kDataSetClass = "TClientDataSet";

[[noreturn]] void ThrowInvalidValue() { throw EReadError(kInvalidPropertyValue); }

[[noreturn]] void ThrowNoProperty(std::string_view name) {
  throw EReadError("Property " + std::string(name) + " does not exist");
}

// The structural names that some field class publishes: a value one class refuses under such
// a name is a wrong value, any other name is a property that does not exist.
bool IsFieldPropertyName(std::string_view name) {
  static constexpr std::string_view kNames[] = {"FieldName", "Origin",    "ProviderFlags",
                                                "ReadOnly",  "Required",  "FixedChar",
                                                "Size",      "Precision", "BlobType"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

[[noreturn]] void ThrowRefused(const TField& field, std::string_view name) {
  if (IsFieldPropertyName(name) || PublishesDisplayProperty(field.DataType(), name)) {
    ThrowInvalidValue();
  }
  ThrowNoProperty(name);
}

std::unique_ptr<TField> ReadField(ComponentStreamReader& r) {
  // Object names and prefix flags carry nothing a dataset's field keeps.
  const ComponentObjectHeader header = r.ReadObjectHeader();
  std::unique_ptr<TField> field = CreateRegisteredField(header.class_name);
  while (!r.AtEndMarker()) {
    const std::string_view name = r.ReadPropertyName();
    const std::optional<FieldProperty> property = ReadFieldPropertyValue(r, name);
    if (!property || !field->SetPublishedProperty(*property)) ThrowRefused(*field, name);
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

// The other properties a TClientDataSet publishes, and Left and Top, which a dataset on a
// form stores. Another producer's stream may carry any of them; each is checked for its kind
// and then passed over, because the dataset models none of them: its rows come from "Data"
// alone, in stored order and unfiltered, and a FileName in particular is never opened, so
// that a stream cannot make the process read a file.
struct DataSetProperty {
  enum class Kind : std::uint8_t { kBoolean, kString, kInteger, kSet, kCollection, kReference };
  std::string_view name;
  Kind kind;

  bool Accepts(ValueKind v) const {
    switch (kind) {
      case Kind::kBoolean: return v == ValueKind::ValueFalse || v == ValueKind::ValueTrue;
      case Kind::kString:
        return v == ValueKind::ValueString || v == ValueKind::ValueLongString ||
               v == ValueKind::ValueWideString || v == ValueKind::ValueUtf8String;
      case Kind::kInteger:
        return v == ValueKind::ValueInt8 || v == ValueKind::ValueInt16 ||
               v == ValueKind::ValueInt32 || v == ValueKind::ValueInt64;
      case Kind::kSet: return v == ValueKind::ValueSet;
      case Kind::kCollection: return v == ValueKind::ValueCollection;
      case Kind::kReference: return v == ValueKind::ValueIdent || v == ValueKind::ValueNil;
    }
    return false;
  }
};

const DataSetProperty* FindDataSetProperty(std::string_view name) {
  using K = DataSetProperty::Kind;
  static constexpr DataSetProperty kProperties[] = {
      {"Aggregates", K::kCollection},     {"AggregatesActive", K::kBoolean},
      {"AutoCalcFields", K::kBoolean},    {"CommandText", K::kString},
      {"ConnectionBroker", K::kReference}, {"Constraints", K::kCollection},
      {"DataSetField", K::kReference},    {"DisableStringTrim", K::kBoolean},
      {"FetchOnDemand", K::kBoolean},     {"FieldDefs", K::kCollection},
      {"FileName", K::kString},           {"Filter", K::kString},
      {"Filtered", K::kBoolean},          {"FilterOptions", K::kSet},
      {"IndexDefs", K::kCollection},      {"IndexFieldNames", K::kString},
      {"IndexName", K::kString},          {"Left", K::kInteger},
      {"MasterFields", K::kString},       {"MasterSource", K::kReference},
      {"ObjectView", K::kBoolean},        {"PacketRecords", K::kInteger},
      {"Params", K::kCollection},         {"ProviderName", K::kString},
      {"ReadOnly", K::kBoolean},          {"RemoteServer", K::kReference},
      {"StoreDefs", K::kBoolean},         {"Top", K::kInteger},
  };
  for (const DataSetProperty& p : kProperties) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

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
  } else if (const DataSetProperty* known = FindDataSetProperty(name)) {
    if (!known->Accepts(r.PeekValueKind())) ThrowInvalidValue();
    r.SkipValue();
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
