#ifndef TOLVA_WIRE_PACKET_INTERNAL_PROVIDER_BUILDER_H_
#define TOLVA_WIRE_PACKET_INTERNAL_PROVIDER_BUILDER_H_

// Internal to the provider packet builder (wire/packet/provider_packet.h): the column tree and the
// builder state that its three source files share. provider_columns.cpp builds the tree and
// describes each column, provider_params.cpp encodes parameter values and adds the dataset
// parameters, provider_packet.cpp drives the whole build and writes the rows.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wire/packet/datapacket_write.h"
#include "wire/packet/provider_packet.h"

namespace tolva::provider {

// How a column's value goes into a row.
enum class ValueWriter : std::uint8_t {
  kFixed,       // ValueSize bytes as delivered
  kString,      // 8-bit text up to its first NUL
  kWideString,  // UTF-16 text up to its first NUL character
  kVarBytes,    // the bytes as delivered
  kBlob,        // a blob: empty is null; an 8-bit memo is cut at its first NUL
  kCalculated,  // a calculated field of any type
  // From here on: structured values (PutStructured).
  kObject,      // an ADT: its own null state, then its sub-fields
  kArray,       // an array: its own null state, then every element
  kNestedRows,  // a nested or detail dataset: its row count and rows
};

// One column of the tree (ColumnInfo): a field, an array's element, or a detail dataset.
struct ColumnInfo {
  int field_number = 0;                 // FieldNo: FieldData(field_number - 1)
  const ProviderField* field = nullptr;  // none for a detail dataset
  ProviderDataset* dataset = nullptr;   // where the value (or the detail's rows) come from
  std::uint32_t value_size = 0;
  bool is_detail = false;
  bool opened = false;                  // the builder opened this detail dataset itself
  bool cut_at_nul = false;              // kBlob: an 8-bit memo
  ValueWriter writer = ValueWriter::kFixed;
  int column_number = 0;                // 1-based position within its level
  TFieldType container = TFieldType::ftUnknown;  // type of the object field holding it
  std::vector<ColumnInfo> children;     // sub-fields, the element, or a nested level
  // A detail dataset's link: fields of the master's level and of the detail.
  std::vector<std::string> master_fields;
  std::vector<std::string> detail_fields;
};

using TInfoArray = std::vector<ColumnInfo>;

// The number of ColumnInfos in `infos` and, recursively, in all their children.
int CountColumns(const TInfoArray& infos);

// Writer areas of AddPacketAttribute.
inline constexpr int kColumnArea = 0;
inline constexpr int kDatasetArea = 1;

}  // namespace tolva::provider

namespace tolva {

// The builder's state (TDataPacketWriter's fields) and its operations.
struct TDataPacketWriter::State {
  using ColumnInfo = provider::ColumnInfo;
  using TInfoArray = provider::TInfoArray;

  TDataPacketWriter& owner;  // options, send_constraints, on_get_dataset_properties
  std::unique_ptr<DatapacketWrite> writer;
  TInfoArray columns;
  bool has_columns = false;
  bool blobs_on_demand = false;  // poFetchBlobsOnDemand, read once per packet
  int levels = 0;                // levels of the column tree being built

  explicit State(TDataPacketWriter& o) : owner(o) {}
  bool Option(std::uint16_t bit) const { return (owner.options & bit) != 0; }

  // Raises EDSWriter with the writer's text for any code but kOk. Inline: it follows every
  // value of every row.
  void Check(PacketResult code) {
    if (code != PacketResult::kOk) [[unlikely]] Fail(code);
  }
  [[noreturn]] void Fail(PacketResult code);

  // ---- provider_columns.cpp ----
  // The fields of `dataset` and then its detail datasets; `counter` counts every ColumnInfo
  // made at any depth, starting at 1 for a whole packet.
  TInfoArray BuildColumnInfos(ProviderDataset& dataset, int& counter);
  ColumnInfo BuildColumnInfo(const ProviderField& field, ProviderDataset& dataset, int& counter,
                             int& position, TFieldType container);
  void DescribeColumn(const ColumnInfo& info);

  // ---- provider_params.cpp ----
  // Encodes `value` (AddOptionalParam) and adds it to the last column (kColumnArea) or the
  // current level (kDatasetArea).
  void AddOptionalParam(int area, const char* name, const ParamValue& value, bool include_in_delta);
  void AddConstraintParams(ProviderDataset& dataset);
  void AddKeyParams(ProviderDataset& dataset, const TInfoArray& infos);
  void AddFieldLinkParams(ProviderDataset& master, const TInfoArray& infos);
  void AddProviderParams(ProviderDataset& dataset);

  // ---- provider_packet.cpp ----
  void DescribeLevel(ProviderDataset& dataset, const TInfoArray& infos, bool read_only);
  std::int32_t PutRows(ProviderDataset& dataset, TInfoArray& infos, std::int32_t count);
  void PutValue(ColumnInfo& info);
  void PutStructured(ColumnInfo& info);
};

}  // namespace tolva

#endif  // TOLVA_WIRE_PACKET_INTERNAL_PROVIDER_BUILDER_H_
