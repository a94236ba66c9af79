// Writing a client dataset as a root component.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "wire/dataset/client_dataset.h"
#include "wire/component/component_binary_to_text.h"
#include "wire/component/component_stream_writer.h"
#include "wire/dataset/dataset_field.h"
#include "wire/packet/field_property.h"
#include "wire/dataset/dataset_stream.h"
#include "wire/packet/packet_array.h"

namespace tolva {
namespace {

constexpr std::string_view kDataSetClass = "TClientDataSet";

// The "Data" value goes straight into the stream: the kind and a count placeholder first,
// then `append_value` appends length and packet, then the count is filled in. This saves a
// copy of the packet, the largest thing the stream holds.
template <typename AppendValue>
void WriteDataValue(ComponentStreamWriter& w, std::string& out, AppendValue append_value) {
  w.BeginBinary(0);
  const std::size_t count_at = out.size() - sizeof(std::uint32_t);
  append_value();
  const std::size_t count = out.size() - count_at - sizeof(std::uint32_t);
  if (count > UINT32_MAX) throw Error("Stream write error");
  const auto count32 = static_cast<std::uint32_t>(count);
  std::memcpy(out.data() + count_at, &count32, sizeof count32);
}

// The stream up to the "Data" property: signature, object header and the properties before
// it.
void WriteHead(TClientDataSet& dataset, ComponentStreamWriter& w) {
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
}

// The stream after the "Data" property: the end of the properties and the field objects.
void WriteTail(TClientDataSet& dataset, ComponentStreamWriter& w) {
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

}  // namespace

void WriteComponent(TClientDataSet& dataset, std::string& out) {
  ComponentStreamWriter w(out);
  WriteHead(dataset, w);
  // The defined property: a root component has no ancestor to compare with.
  if (dataset.DataPropertyStored()) {
    w.WritePropertyName("Data");
    WriteDataValue(w, out, [&] { dataset.WriteDataProperty(out); });
  }
  WriteTail(dataset, w);
}

void WriteComponent(std::unique_ptr<TClientDataSet> dataset, std::string& out) {
  if (!dataset->DataPropertyStored()) {
    WriteComponent(*dataset, out);
    return;
  }
  // As above, but the packet is exported first and the stream's tail written aside, so that
  // the rows are gone before the packet is copied into the stream.
  ComponentStreamWriter w(out);
  WriteHead(*dataset, w);
  dataset->Post();
  PacketArray packet = dataset->ExportDataPacket(kPacketFormatBinary);
  std::string tail;
  ComponentStreamWriter tail_writer(tail);
  WriteTail(*dataset, tail_writer);
  dataset.reset();

  w.WritePropertyName("Data");
  // The value's kind byte, its u32 count and the packet's u32 length come before the packet.
  constexpr std::size_t kValueHead = 1 + 2 * sizeof(std::uint32_t);
  out.reserve(out.size() + kValueHead + packet.size() + tail.size());
  WriteDataValue(w, out, [&] { TClientDataSet::AppendDataValue(packet.bytes(), out); });
  packet = PacketArray();
  out.append(tail);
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
