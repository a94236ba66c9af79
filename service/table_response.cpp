#include "service/table_response.h"

#include <functional>
#include <memory>
#include <utility>

#include "bus/answer_item.h"
#include "bus/message_fields.h"
#include "service/apply_delta.h"
#include "service/channel_names.h"
#include "service/db_session.h"
#include "service/query_helpers.h"
#include "service/request_texts.h"
#include "service/sql_literal.h"
#include "wire/dataset/client_dataset.h"
#include "wire/dataset/dataset_stream.h"
#include "wire/payload/payload.h"

namespace tolva {
namespace {

inline constexpr std::string_view kGuidColumn = "qyx_guid";
inline constexpr std::string_view kElsewhereTable = "person_vaccine_elsewhere";

bool AnyRowLacksGuid(TClientDataSet& dataset) {
  dataset.First();
  if (dataset.Eof()) return false;  // no rows: no GUID column needed either
  const TField& guid = dataset.FieldByName(kGuidColumn);
  for (; !dataset.Eof(); dataset.Next()) {
    if (guid.AsString().empty()) return true;
  }
  return false;
}

// Gives every row of the bare table that the answer covers a GUID, in the database. The
// rows are read afresh from the bare table: the answered statement joins lookup tables and
// cannot be written back.
void FillMissingGuids(const ServiceContext& context, std::string_view table_name,
                      std::string_view row_condition, const std::function<void()>& before_write) {
  std::string select = "select * from ";
  select.append(table_name).append(" where ").append(row_condition);
  TClientDataSet rows;
  OpenSqlDataSet(rows, *context.database, select);
  for (rows.First(); !rows.Eof(); rows.Next()) {
    TField& guid = rows.FieldByName(kGuidColumn);
    if (!guid.AsString().empty()) continue;
    rows.Edit();
    guid.SetAsString(NewGuidText());
    rows.Post();
  }
  if (rows.ChangeCount() > 0) {
    before_write();
    // Rows another handling changed meanwhile are counted as failed; the reload shows
    // whatever the database holds now, so the count needs no answer here.
    (void)ApplyDelta(*context.database, rows.Delta(), select);
  }
}

void StampRows(const ServiceContext& context, TClientDataSet& dataset, std::string_view cid,
               std::string_view table_name) {
  dataset.First();
  if (dataset.Eof()) return;
  TField& cid_field = dataset.FieldByName("cid");
  TField& code_field = dataset.FieldByName("quarl_hospcode");
  TField& name_field = dataset.FieldByName("quarl_hospital_name");
  const bool elsewhere = table_name == kElsewhereTable;
  for (; !dataset.Eof(); dataset.Next()) {
    dataset.Edit();
    cid_field.SetAsString(cid);
    if (elsewhere) {
      // The vaccine was given by another hospital: name that one, not this.
      const Variant name = GetSqlData(
          *context.database, "select concat(hosptype,\" \",name) from hospcode where hospcode=" +
                                 QuoteSqlLiteral(code_field.AsString()));
      name_field.SetAsString(VariantText(name));
    } else {
      code_field.SetAsString(context.facts.HospitalCode);
      name_field.SetAsString(context.facts.HospitalName);
    }
    dataset.Post();
  }
}

}  // namespace

std::string PrivateTopic(std::string_view requester) {
  return std::string(kTopicPrefix) + "private-" + std::string(requester);
}

std::string CdsHead(std::string_view cid, std::string_view answer_name) {
  std::string text = "EMR-RESPONSE-CID-CDS:";
  text.append(cid).push_back(':');
  for (char c : answer_name) text.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
  text.push_back(':');
  return text;
}

std::string CdsText(std::string_view cid, std::string_view answer_name,
                    std::string_view payload) {
  std::string text = CdsHead(cid, answer_name);
  text.append(payload);
  return text;
}

TableRows LoadTableRows(const ServiceContext& context, RequestValues& request,
                        std::string_view statement, std::string_view table_name,
                        std::string_view row_condition, const std::function<void()>& before_write) {
  TableRows table{std::make_unique<TClientDataSet>(), 0};
  TClientDataSet& dataset = *table.rows;
  table.packet_bytes = OpenSqlDataSet(dataset, *context.database, statement);
  request.current_table = std::string(table_name);

  if (AnyRowLacksGuid(dataset)) {
    FillMissingGuids(context, table_name, row_condition, before_write);
    table.packet_bytes = OpenSqlDataSet(dataset, *context.database, statement);
  }

  // The stamps are not changes to send anywhere: no change log in the answered packet.
  dataset.SetLogChanges(false);
  // Only these stamps need the database; they run here, between the table's statements and
  // the next table's, as the lookups of a request keep their order.
  if (table_name == kElsewhereTable) StampRows(context, dataset, request.cid, table_name);
  return table;
}

std::string PackTableRows(const ServiceContext& context, std::string_view cid,
                          std::string_view requester, std::string_view answer_name,
                          std::string_view table_name, std::unique_ptr<TClientDataSet> rows) {
  if (table_name != kElsewhereTable) StampRows(context, *rows, cid, table_name);
  std::string binary;
  WriteComponent(*rows, binary);
  // The rows are gone before their text is made, and the payload goes straight behind the
  // text's head: a big table has at most two of its stages in memory at a time.
  rows.reset();
  std::string text = CdsHead(cid, answer_name);
  AppendComponentPayload(std::move(binary), text);
  return bus::MakeAnswerItem(PrivateTopic(requester), text);
}

void AppendTableAnswer(RequestValues& request, std::string table_name, std::string item) {
  request.AddAnswer(std::move(item));
  request.answer_tables.push_back(std::move(table_name));
}

}  // namespace tolva
