// The provider builder's packet: the order of a build, the levels, and the rows.

#include "wire/packet/provider_packet.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "wire/packet/packet_format.h"
#include "wire/packet/internal/provider_builder.h"

namespace tolva {
namespace {

using provider::ColumnInfo;
using provider::kDatasetArea;
using provider::TInfoArray;
using provider::ValueWriter;
using T = TFieldType;

// The value of a present field that carries no bytes of its own (an object, an empty text):
// the writer takes a null value for a blank one.
const std::uint8_t kNoBytes = 0;
const std::uint8_t kRowStatusPlain = 0;
// A blob left on the server: its size behind a length with bit 31 set, and no bytes.
inline constexpr std::uint32_t kDelayedBlob = 0x80000001;
// A nested table whose rows were not sent.
inline constexpr std::uint32_t kNestedRowsLeftOut = kValueNotIncluded;

std::size_t TextLength(const std::uint8_t* bytes, std::size_t n) {
  const void* nul = std::memchr(bytes, 0, n);
  return nul == nullptr ? n : static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes);
}

// Bytes before the first NUL character of UTF-16 text; an odd last byte is no character.
std::size_t WideTextLength(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    if (bytes[i] == 0 && bytes[i + 1] == 0) return i;
  }
  return n & ~std::size_t{1};
}

std::string_view ObjectClassName(TFieldType t) {
  switch (t) {
    case T::ftArray: return "TArrayField";
    case T::ftReference: return "TReferenceField";
    case T::ftDataSet: return "TDataSetField";
    default: return "TField";
  }
}

// Points an array's element column at one element field (and an ADT element's sub-columns
// at its sub-fields), as every element of the array is written through the first one's.
void BindArrayElement(ColumnInfo& info, const ProviderField& element) {
  if (!info.children.empty() && element.data_type != T::ftADT) {
    throw EDSWriter("Array elements of type " + std::string(ObjectClassName(element.data_type)) +
                        " are not supported",
                    0);
  }
  if (element.children.size() != info.children.size() || element.data_type != info.field->data_type) {
    throw EDSWriter("Array element '" + element.name + "' differs from the first element", 0);
  }
  info.field = &element;
  info.field_number = element.field_no;
  for (std::size_t i = 0; i < info.children.size(); ++i) {
    BindArrayElement(info.children[i], element.children[i]);
  }
}

}  // namespace

// ---- The dataset's defaults and the field helpers -----------------------------------------

void ProviderDataset::First() { throw Error("This dataset cannot return to its first record"); }

std::vector<std::uint8_t> ProviderDataset::CompileExpression(std::string_view, std::string_view,
                                                             std::uint32_t) {
  throw Error("No expression parser for this dataset");
}

bool FieldTypeIsBlob(TFieldType type) {
  switch (type) {
    case T::ftBlob: case T::ftMemo: case T::ftGraphic: case T::ftFmtMemo: case T::ftParadoxOle:
    case T::ftDBaseOle: case T::ftTypedBinary: case T::ftOraBlob: case T::ftOraClob:
    case T::ftWideMemo:
      return true;
    default:
      return false;
  }
}

int FieldDataSize(const ProviderField& f) {
  switch (f.data_type) {
    case T::ftString: case T::ftFixedChar: case T::ftGuid: return f.size + 1;
    case T::ftWideString: return 2 * (f.size + 1);
    case T::ftSmallint: case T::ftWord: case T::ftBoolean: return 2;
    case T::ftInteger: case T::ftAutoInc: case T::ftDate: case T::ftTime: return 4;
    case T::ftFloat: case T::ftCurrency: case T::ftDateTime: case T::ftLargeint: return 8;
    case T::ftBCD: case T::ftFMTBcd: return 34;
    case T::ftTimeStamp: return 16;
    case T::ftBytes: return f.size;
    case T::ftVarBytes: return f.size + 2;
    default: return 0;
  }
}

// ---- The build ----------------------------------------------------------------------------

void TDataPacketWriter::State::Fail(PacketResult code) {
  char text[2049] = {};
  (void)writer->GetPacketErrorText(code, text, sizeof text);
  throw EDSWriter(text, static_cast<std::uint16_t>(code));
}

void TDataPacketWriter::State::DescribeLevel(ProviderDataset& dataset, const TInfoArray& infos,
                                             bool read_only) {
  for (const ColumnInfo& info : infos) DescribeColumn(info);
  const ParamValue yes = ParamValue::Boolean(true);
  if (read_only || Option(poReadOnly)) AddOptionalParam(kDatasetArea, "READONLY", yes, false);
  if (Option(poDisableEdits)) AddOptionalParam(kDatasetArea, "DISABLE_EDITS", yes, false);
  if (Option(poDisableInserts)) AddOptionalParam(kDatasetArea, "DISABLE_INSERTS", yes, false);
  if (Option(poDisableDeletes)) AddOptionalParam(kDatasetArea, "DISABLE_DELETES", yes, false);
  if (Option(poNoReset)) AddOptionalParam(kDatasetArea, "NO_RESET_CALL", yes, false);
  if (owner.send_constraints) AddConstraintParams(dataset);
  AddKeyParams(dataset, infos);
  AddFieldLinkParams(dataset, infos);
  const std::int32_t semantics =
      (Option(poCascadeDeletes) ? 1 : 0) + (Option(poCascadeUpdates) ? 2 : 0);
  if (semantics != 0) {
    AddOptionalParam(kDatasetArea, "MD_SEMANTICS", ParamValue::Int32(semantics), true);
  }
  AddProviderParams(dataset);
  // A nested level's list ends here; level 0's is ended by the writer itself.
  if (&infos != &columns) Check(writer->AddPacketAttribute(kDatasetArea, nullptr, 0, 0, nullptr));
}

// Objects, arrays, nested rows and blobs left on the server.
void TDataPacketWriter::State::PutStructured(ColumnInfo& info) {
  if (info.writer == ValueWriter::kBlob) {
    // The blob stays behind: only its size goes, and no byte of it is read.
    Check(writer->PutPacketField(kFieldValue, kDelayedBlob, &info.value_size));
    return;
  }
  if (info.writer == ValueWriter::kNestedRows) {
    ProviderDataset* nested = info.dataset;
    if (!info.is_detail) {
      if (!info.dataset->FieldData(static_cast<std::size_t>(info.field_number - 1))) {
        Check(writer->PutPacketField(kFieldBlank, 0, nullptr));
        return;
      }
      nested = info.field->nested;
    }
    if (Option(poFetchDetailsOnDemand)) {
      Check(writer->PutPacketField(kFieldValue, 4, &kNestedRowsLeftOut));
      return;
    }
    Check(writer->PutPacketField(kFieldValue, 4, &kNestedCountOpen));
    nested->First();
    PutRows(*nested, info.children, -1);
    Check(writer->CloseNestedRows());
    return;
  }
  // An object's own slot carries only whether it is null; its parts follow.
  const bool present =
      info.dataset->FieldData(static_cast<std::size_t>(info.field_number - 1)).has_value();
  Check(writer->PutPacketField(present ? kFieldValue : kFieldBlank, 0, present ? &kNoBytes : nullptr));
  if (info.writer == ValueWriter::kObject) {
    for (ColumnInfo& child : info.children) PutValue(child);
    return;
  }
  ColumnInfo& element = info.children.front();
  const ProviderField* first = element.field;
  for (const ProviderField& e : info.field->children) {
    BindArrayElement(element, e);
    PutValue(element);
  }
  BindArrayElement(element, *first);
}

// The flat kinds, once per value of every row: one read, one cut, one write. Inline, so
// that the row loop below carries no call per value.
[[gnu::always_inline]] inline void TDataPacketWriter::State::PutValue(ColumnInfo& info) {
  if (info.writer >= ValueWriter::kObject || (info.writer == ValueWriter::kBlob && blobs_on_demand)) {
    PutStructured(info);
    return;
  }
  const auto data = info.dataset->FieldData(static_cast<std::size_t>(info.field_number - 1));
  if (!data) {
    Check(writer->PutPacketField(kFieldBlank, 0, nullptr));
    return;
  }
  const std::uint8_t* bytes = data->data();
  std::size_t n = data->size();
  ValueWriter kind = info.writer;
  if (kind == ValueWriter::kCalculated) {
    // A calculated value is cut as its field's class cuts it; values of no fixed width keep
    // the length they came with.
    const TFieldType type = info.field->data_type;
    kind = type == T::ftString || type == T::ftFixedChar || type == T::ftGuid ? ValueWriter::kString
           : type == T::ftWideString                                          ? ValueWriter::kWideString
           : type == T::ftVarBytes || FieldTypeIsBlob(type)                   ? ValueWriter::kVarBytes
                                                                              : ValueWriter::kFixed;
  }
  switch (kind) {
    case ValueWriter::kFixed:
      if (n < info.value_size) {
        throw EDSWriter("Field '" + info.field->name + "' delivered a short value", 0);
      }
      n = info.value_size;
      break;
    case ValueWriter::kString:
      n = TextLength(bytes, n);
      break;
    case ValueWriter::kWideString:
      n = WideTextLength(bytes, n);
      break;
    case ValueWriter::kBlob:
      // An empty blob or memo travels as null, and so does a memo that ends before its
      // first character.
      if (info.cut_at_nul) n = TextLength(bytes, n);
      if (n == 0) {
        Check(writer->PutPacketField(kFieldBlank, 0, nullptr));
        return;
      }
      break;
    default:  // kVarBytes: as delivered
      break;
  }
  if (n > 0x7FFFFFFF) throw EDSWriter("Field '" + info.field->name + "' holds too large a value", 0);
  Check(writer->PutPacketField(kFieldValue, static_cast<std::uint32_t>(n), n == 0 ? &kNoBytes : bytes));
}

std::int32_t TDataPacketWriter::State::PutRows(ProviderDataset& dataset, TInfoArray& infos,
                                               std::int32_t count) {
  const std::int32_t limit = count == -1 ? std::numeric_limits<std::int32_t>::max() : count;
  // Detail datasets are open while their master's rows are written, unless their rows are
  // left out; a level that had to open them closes them all again at its end.
  const bool open_details = !Option(poFetchDetailsOnDemand);
  bool toggled = false;
  for (ColumnInfo& info : infos) {
    if (!info.is_detail || info.dataset->Active() == open_details) continue;
    info.dataset->SetActive(open_details);
    info.opened = open_details;
    toggled = true;
  }
  std::int32_t rows = 0;
  while (!dataset.Eof() && rows < limit) {
    Check(writer->PutPacketField(kFieldValue, 1, &kRowStatusPlain));
    for (ColumnInfo& info : infos) PutValue(info);
    ++rows;
    // After the last counted row the dataset stays on that record.
    if (rows < limit) dataset.Next();
  }
  if (toggled && open_details) {
    for (ColumnInfo& info : infos) {
      if (info.is_detail) info.dataset->SetActive(false);
    }
  }
  return rows;
}

// ---- TDataPacketWriter --------------------------------------------------------------------

TDataPacketWriter::TDataPacketWriter() : state_(std::make_unique<State>(*this)) {}
TDataPacketWriter::~TDataPacketWriter() = default;

PacketArray TDataPacketWriter::BuildDataPacket(ProviderDataset& dataset, std::int32_t& count,
                                               bool metadata) {
  State& s = *state_;
  if (!s.has_columns || metadata) {
    s.writer = std::make_unique<DatapacketWrite>();
    s.has_columns = false;
    s.columns.clear();
    int counter = 1;
    s.columns = s.BuildColumnInfos(dataset, counter);  // refuses unknown types before writing
    s.has_columns = true;
    if (counter - 1 > std::numeric_limits<std::uint16_t>::max()) {
      throw EDSWriter("Too many fields for a data packet", 0);
    }
    const std::uint32_t version = s.Option(poFetchBlobsOnDemand) ? 3 : kPacketPlainVersion;
    s.Check(s.writer->BeginPacket(version, static_cast<std::uint16_t>(counter - 1)));
    s.DescribeLevel(dataset, s.columns, false);
    if (!metadata) {
      PacketArray discarded;
      s.Check(s.writer->TakePacket(discarded));
    }
  }
  if (!metadata) s.Check(s.writer->ResetPacketWriter());
  s.blobs_on_demand = s.Option(poFetchBlobsOnDemand);
  count = s.PutRows(dataset, s.columns, count);
  PacketArray packet;
  s.Check(s.writer->TakePacket(packet));
  return packet;
}

void TDataPacketWriter::CloseDetails() {
  auto close = [](auto& self, TInfoArray& infos) -> void {
    for (ColumnInfo& info : infos) {
      if (info.is_detail && (info.opened || info.dataset->Active())) {
        info.dataset->SetActive(false);
        info.opened = false;
      }
      self(self, info.children);
    }
  };
  close(close, state_->columns);
}

PacketArray BuildProviderPacket(ProviderDataset& dataset, std::int32_t count,
                                std::int32_t* rows_written) {
  TDataPacketWriter builder;
  PacketArray packet = builder.BuildDataPacket(dataset, count);
  if (rows_written != nullptr) *rows_written = count;
  return packet;
}

}  // namespace tolva
