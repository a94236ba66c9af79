#include "service/record_request.h"

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "bus/answer_item.h"
#include "base/error.h"
#include "base/log.h"
#include "bus/message_fields.h"
#include "service/answer_statements.h"
#include "service/console_screen.h"
#include "service/query_helpers.h"
#include "service/request_texts.h"
#include "service/sql_literal.h"
#include "service/table_packer.h"
#include "service/table_response.h"
#include "wire/dataset/client_dataset.h"

namespace tolva {
namespace {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kRequesterNotExact =
    "its requester name came with characters outside TIS-620 or bytes that are not UTF-8, "
    "shown as '?': it names no private topic";

// A peer's text as the console shows it: control bytes as '?', as the log shows them. The
// console acts on CR, LF, BS and TAB, which would let a peer move the echo onto other rows.
std::string ShownOnConsole(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return shown;
}

// Writes an echo row: the text, cut where the row ends, over blanks, so that nothing of a
// longer text before it stays. (Blanks first: Thai marks take no cell, so the text's length
// does not tell how many cells it covers.) Position, colour and text land together: another
// handling may echo at the same time.
void Echo(int row, std::uint16_t colour, std::string_view text) {
  ScreenTransaction screen;
  ConsoleGotoXY(0, row);
  screen->TextColor(colour);
  ConsoleWrite(std::string(kEchoWidth, ' '));
  ConsoleGotoXY(0, row);
  ConsoleWrite(ShownOnConsole(text.substr(0, kEchoWidth)));
}

std::string Value(const ServiceContext& context, const std::string& sql) {
  return VariantText(GetSqlData(*context.database, sql));
}

std::string InList(const ServiceContext& context, const std::string& sql) {
  return GetSqlSubQueryData(*context.database, sql);
}

// The collection of one request: the values it built and the lists it works from.
class Collection {
 public:
  Collection(const ServiceContext& context, RequestValues& request, std::string hn)
      : context_(context), request_(request), hn_(std::move(hn)) {}

  // Steps that may fail half-way; every item answered before a failure is on its way.
  void Run() {
    try {
      Collect();
    } catch (...) {
      // The tables handed over before the failure are still answered, unless one of them
      // fails too: that failure came first.
      packer_.Drain();
      throw;
    }
    packer_.Drain();
  }

 private:
  void Collect() {
    const std::string quoted_hn = QuoteSqlLiteral(hn_);
    admissions_ = InList(context_, "select an from ipt where hn = " + quoted_hn +
                                       " order by regdate desc limit 50");
    visits_ = AnswerableVisits(InList(context_, "select vn from ovst where hn = " + quoted_hn +
                                                    " order by vstdate desc limit 100"));
    const std::int64_t visit_count = VariantInteger(GetSqlData(
        *context_.database, "select count(*) as cc from ovst where vn in (" + visits_ + ")"));
    context_.sink->AddMessage(StartText(request_.cid, context_.facts, visit_count));

    AnswerPatientTables();
    AnswerVisitBatches();
  }

  // Drops the visits that touch a risk filter, keeping the newest 100 of the rest.
  std::string AnswerableVisits(const std::string& v) {
    const RiskFilters& risk = context_.risk;
    std::string screen_filter;
    for (const std::string& line : risk.RiskScreenFilter) screen_filter += line + "\r\n";
    const std::string l1 = InList(context_, "select vn from ovstdiag where vn in (" + v +
                                                ") and icd10 in (" + risk.RiskDiagCodes + ") ");
    const std::string l2 = InList(context_, "select vn from opitemrece where vn in (" + v +
                                                ") and icode in (" + risk.RiskItemCodes + ") ");
    const std::string l3 = InList(
        context_,
        "select l1.vn from lab_head l1,lab_order l2 where l1.lab_order_number = "
        "l2.lab_order_number and l1.vn in (" +
            v + ") and l2.lab_items_code in (" + risk.RiskLabItems + ") ");
    const std::string l4 = InList(context_, "select vn from opdscreen where vn in (" + v +
                                                ") and (" + screen_filter + ") ");
    return InList(context_, "select vn from ovst where vn in (" + v + ") " +
                                " and vn not in (" + l1 + ")" + " and vn not in (" + l2 + ")" +
                                " and vn not in (" + l3 + ")" + " and vn not in (" + l4 +
                                " ) " + " order by vstdate desc limit 100");
  }

  // Runs the table's statements here and hands the rest of its answer to the packer, which
  // works on it while the next table's statements run.
  void Answer(std::size_t row, std::string_view value) {
    const AnswerTable& table = kAnswerTables[row - 1];
    const std::string statement = std::string(table.base_statement) + StatementTail(table, value);
    TableRows loaded =
        LoadTableRows(context_, request_, statement, table.table_name, RowCondition(table, value),
                      [this] { packer_.Drain(); });
    // Shared only to fit a copyable function; the packing alone owns the rows.
    auto rows = std::make_shared<std::unique_ptr<TClientDataSet>>(std::move(loaded.rows));
    packer_.Add(std::string(table.table_name), loaded.packet_bytes,
                [&context = context_, cid = request_.cid, requester = request_.requester,
                 answer_name = table.answer_name, table_name = table.table_name, rows] {
                  return PackTableRows(context, cid, requester, answer_name, table_name,
                                       std::move(*rows));
                });
  }

  // Each patient row is completed with the value its table names, read when a row first
  // needs it, so the statements run in row order.
  void AnswerPatientTables() {
    std::string persons, wbc_services, epi_vaccines;  // an in-list is never empty once read
    const auto person_list = [&]() -> const std::string& {
      if (persons.empty()) {
        persons = InList(context_, "select person_id from person where cid = " +
                                       QuoteSqlLiteral(request_.cid));
      }
      return persons;
    };
    for (std::size_t row = 1; row <= kPatientTableCount; ++row) {
      switch (kAnswerTables[row - 1].value) {
        case AnswerValue::kHospitalNumber:
          Answer(row, hn_);
          break;
        case AnswerValue::kAdmissionList:
          Answer(row, admissions_);
          break;
        case AnswerValue::kPersonList:
          Answer(row, person_list());
          break;
        case AnswerValue::kWbcServiceList:
          if (wbc_services.empty()) {
            wbc_services = InList(
                context_,
                "select p1.person_wbc_service_id from person_wbc_service p1,person_wbc p2 "
                "where p1.person_wbc_id = p2.person_wbc_id and p2.person_id in (" +
                    person_list() + ")");
          }
          Answer(row, wbc_services);
          break;
        case AnswerValue::kEpiVaccineList:
          if (epi_vaccines.empty()) {
            epi_vaccines = InList(
                context_,
                "select p1.person_epi_vaccine_id from person_epi_vaccine p1,person_epi p2 "
                "where p1.person_epi_id = p2.person_epi_id and p2.person_id in (" +
                    person_list() + ")");
          }
          Answer(row, epi_vaccines);
          break;
        case AnswerValue::kVisitBatch:
        case AnswerValue::kLabOrderList:
          throw Error("answer row " + std::to_string(row) + " needs a visit batch");
      }
    }
  }

  void AnswerBatch(const std::string& batch) {
    std::string lab_orders;  // an in-list is never empty once read
    for (std::size_t row = kPatientTableCount + 1; row <= kAnswerTableCount; ++row) {
      if (kAnswerTables[row - 1].value != AnswerValue::kLabOrderList) {
        Answer(row, batch);
        continue;
      }
      if (lab_orders.empty()) {
        lab_orders = InList(context_, "select lab_order_number from lab_head where vn in (" +
                                          batch + ")");
      }
      Answer(row, lab_orders);
    }
  }

  void AnswerVisitBatches() {
    TClientDataSet visits;
    OpenSqlDataSet(
        visits, *context_.database,
        "select vn from ovst where vn in (" + visits_ + ") order by vstdate desc,vsttime desc");
    std::string batch;
    std::size_t count = 0;
    for (visits.First(); !visits.Eof(); visits.Next()) {
      if (count > 0) batch.push_back(',');
      batch += QuoteSqlLiteral(visits.FieldByName("vn").AsString());
      if (++count == kVisitBatchSize) {
        AnswerBatch(batch);
        batch.clear();
        count = 0;
      }
    }
    if (count > 0) AnswerBatch(batch);
  }

  const ServiceContext& context_;
  RequestValues& request_;
  const std::string hn_;
  std::string admissions_;
  std::string visits_;
  TablePacker packer_{request_};
};

}  // namespace

namespace {

// The console's response row for a request whose requester does not get its whole answer.
void EchoResponseFailed(std::string_view cid, std::string_view requester) {
  Echo(kResponseRow, console_color::kLightRed,
       LocalTimeText(std::time(nullptr)) + " CID Response failed : " + std::string(cid) + " to " +
           std::string(requester));
}

}  // namespace

bus::UndeliveredHandler UndeliveredAnswerReport(const ServiceContext& context,
                                                RequestValues& request) {
  return [sink = context.sink, facts = context.facts, cid = request.cid,
          requester = request.requester, tables = std::move(request.answer_tables)](
             const bus::UndeliveredItems& lost) {
    if (lost.items.empty()) return;
    // The closing item has no table of its own.
    const std::size_t first = lost.items.front();
    const std::string table = first < tables.size() ? tables[first] : std::string();
    sink->AddMessage(ErrorText(cid, facts, table,
                               UndeliveredMessage(lost.items.size(), lost.item_count, lost.reason)));
    EchoResponseFailed(cid, requester);
  };
}

namespace {

// The citizen ID and the requester name are a peer's: of any length.
void LogNotAnswered(const RequestValues& request, std::string_view why) {
  log::Error("TPelmoDM:WexmorEvent: request of " + log::Bounded(request.cid) + " from " +
             log::Bounded(request.requester) + " not answered: " + std::string(why));
}

// The patient's hospital number, or "" when the request is not to be answered: no patient
// (NODATA is queued) or a patient without one. Raises when a statement fails.
std::string FindPatient(const ServiceContext& context, const RequestValues& request) {
  const std::string quoted_cid = QuoteSqlLiteral(request.cid);
  const std::int64_t patients = VariantInteger(
      GetSqlData(*context.database, "select count(*) as cc from patient where cid=" + quoted_cid));
  if (patients <= 0) {
    context.sink->AddMessage(NodataText(request.cid, context.facts));
    return {};
  }
  Echo(kRequestRow, console_color::kYellow,
       LocalTimeText(std::time(nullptr)) + " CID Request : " + request.cid + " From " +
           request.requester);
  return Value(context, "select hn from patient where cid = " + quoted_cid + " limit 1");
}

// `received` is null for a text taken as exactly what the peer sent.
void HandleRequest(const ServiceContext& context, const std::string& text,
                   const bus::ReceivedText* received) {
  RequestValues request;
  request.sink = context.sink;
  request.cid = ExtractColonField(text, 2);
  if (!CheckCitizenId(request.cid)) return;
  request.requester = ExtractColonField(text, 3);
  // A requester name with a '?' that stands for another character names a topic the
  // requester never asked for, another listener's perhaps: nothing of the answer may go
  // there, and no channel text announces an answer that will not come. The kind and the
  // citizen ID before it hold no '?', so the name's own characters decide.
  if (received != nullptr && !received->FieldExact(3)) {
    LogNotAnswered(request, kRequesterNotExact);
    return;
  }

  std::string hn;
  try {
    hn = FindPatient(context, request);
  } catch (const std::exception& e) {
    // Without the patient nothing can be answered, not even ERROR: whoever watches the
    // server learns it here (the database down, a statement timed out).
    LogNotAnswered(request, e.what());
    EchoResponseFailed(request.cid, request.requester);
    return;
  }
  if (hn.empty()) return;

  const Clock::time_point start = Clock::now();
  try {
    Collection(context, request, std::move(hn)).Run();
    Echo(kResponseRow, console_color::kYellow,
         LocalTimeText(std::time(nullptr)) + " CID Response : " + request.cid + " to " +
             request.requester);
  } catch (const std::exception& e) {
    log::Error(e.what());
    context.sink->AddMessage(ErrorText(request.cid, context.facts, request.current_table, e.what()));
  }

  // The tables are on their way already; the closing item ends the answer, and only then
  // is it known how many items a report of lost ones counts.
  if (!request.answer) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  request.AddAnswer(bus::MakeAnswerItem(
      PrivateTopic(request.requester),
      DoneText(request.cid, context.facts, elapsed.count() / 1000)));
  bus::UndeliveredHandler report = UndeliveredAnswerReport(context, request);
  request.answer->Finish(std::move(report));
}

void AnswerPing(const ServiceContext& context) {
  context.sink->AddMessage(PongText(context.facts, ReadTableCounts(context)));
}

void Handle(const ServiceContext& context, const std::string& text,
            const bus::ReceivedText* received) {
  log::Message("TPelmoDM:WexmorEvent:" + log::Bounded(text));
  Echo(kEchoRow, console_color::kDarkCyan, text);

  const std::string kind = ExtractColonField(text, 1);
  if (kind == kRequestKind) {
    HandleRequest(context, text, received);
  } else if (kind == kPingKind) {
    AnswerPing(context);
  }
}

}  // namespace

TableCounts ReadTableCounts(const ServiceContext& context) {
  const auto count = [&](const char* sql) {
    return FormatCount(GetSqlData(*context.database, sql), context.thousands_separator);
  };
  TableCounts counts;
  counts.patient = count("select count(*) as cc from patient");
  counts.ovst = count("select count(*) as cc from ovst");
  counts.opitemrece = count("select count(*) as cc from opitemrece");
  return counts;
}

void WexmorEvent(const ServiceContext& context, const bus::ReceivedText& received) {
  Handle(context, received.text, &received);
}

void WexmorEvent(const ServiceContext& context, const std::string& text) {
  Handle(context, text, nullptr);
}

}  // namespace tolva
