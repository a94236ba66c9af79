// Writing a client dataset as a root component.

#include <algorithm>
#include <cstring>
#include <string>

#include "wire/dataset/client_dataset.h"
#include "wire/component/component_binary_to_text.h"
#include "wire/component/component_stream_writer.h"
#include "wire/dataset/dataset_field.h"
#include "wire/packet/field_property.h"
#include "wire/dataset/dataset_stream.h"

namespace tolva {
namespace {

constexpr std::string_view kDataSetClass = "TClientDataSet";

// The "Data" value goes straight into the stream: the kind and a count placeholder first,
// then the dataset appends length and packet, then the count is filled in. This saves a copy
// of the packet, the largest thing the stream holds.
void WriteDataValue(TClientDataSet& dataset, ComponentStreamWriter& w, std::string& out) {
  w.BeginBinary(0);
  const std::size_t count_at = out.size() - sizeof(std::uint32_t);
  dataset.WriteDataProperty(out);
  const std::size_t count = out.size() - count_at - sizeof(std::uint32_t);
  if (count > UINT32_MAX) throw Error("Stream write error");
  const auto count32 = static_cast<std::uint32_t>(count);
  std::memcpy(out.data() + count_at, &count32, sizeof count32);
}

}  // namespace

void WriteComponent(TClientDataSet& dataset, std::string& out) {
  ComponentStreamWriter w(out);
  w.WriteSignature();
  w.WriteObjectHeader(kDataSetClass, "");

  // Published properties in the class's order; all others keep their defaults and are not
  // stored. Constraints would stand between Aggregates and Params, but the dataset keeps
  // none, and an empty constraint collection is not stored.
  if (dataset.Active()) {
    w.WritePropertyName("Active");
    w.WriteBoolean(true);
  }
  w.WritePropertyName("Aggregates");
  w.BeginCollection();
  w.EndCollection();
  w.WritePropertyName("Params");
  w.BeginCollection();
  w.EndCollection();
  // The defined property: a root component has no ancestor to compare with.
  if (dataset.DataPropertyStored()) {
    w.WritePropertyName("Data");
    WriteDataValue(dataset, w, out);
  }
  w.WriteEndMarker();

  // The fields are owned by the dataset, so each is one of its children.
  for (std::size_t i = 0; i < dataset.FieldCount(); ++i) {
    const TField& field = dataset.Fields(i);
    w.WriteObjectHeader(field.ClassName(), "");
    for (const FieldProperty& p : field.PublishedProperties()) WriteFieldProperty(w, p);
    w.WriteEndMarker();
    w.WriteEndMarker();
  }
  w.WriteEndMarker();
}

std::string WriteComponentText(TClientDataSet& dataset) {
  std::string binary;
  WriteComponent(dataset, binary);
  // The converter already ends every line with CR LF and never writes a raw control
  // character inside one, so splitting the text into lines and joining them again with
  // CR LF would give the same text: that pass is left out.
  return ComponentBinaryToText(binary);
}

}  // namespace tolva
