#ifndef TOLVA_SERVICE_REQUEST_TEXTS_H_
#define TOLVA_SERVICE_REQUEST_TEXTS_H_

// The bus texts the service sends, field by field, and the value formats they use. Fields
// are joined by ":" with nothing quoted or escaped: a value holding ":" shifts the fields
// after it for a reader that splits at ":". All functions are pure and thread-safe.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "service/service_context.h"
#include "wire/dataset/variant.h"

namespace tolva {

// Kinds a peer sends on the channel.
inline constexpr std::string_view kRequestKind = "EMR-REQUEST-CID";
inline constexpr std::string_view kPingKind = "PING";

// "tolva-pelmo-sarn-" + channel.
std::string ChannelTopic(std::string_view channel);

// "EMR-RESPONSE-CID-NODATA:" + cid + ":" + code.
std::string NodataText(std::string_view cid, const ServiceFacts& facts);
// "EMR-RESPONSE-CID-START:" + cid + ":" + code + ":" + visits + ": Visits".
std::string StartText(std::string_view cid, const ServiceFacts& facts, std::int64_t visits);
// "EMR-RESPONSE-CID-ERROR:" + cid + ":" + code + ":" + table + ":" + message.
std::string ErrorText(std::string_view cid, const ServiceFacts& facts, std::string_view table,
                      std::string_view message);
// The message of the ERROR text that tells a requester part of its answer never went out:
// lost + " of " + total + " answer texts not delivered: " + reason.
std::string UndeliveredMessage(std::size_t lost, std::size_t total, std::string_view reason);
// "EMR-RESPONSE-CID-DONE:" + cid + ":" + code + ":" + seconds + " Seconds".
std::string DoneText(std::string_view cid, const ServiceFacts& facts, std::int64_t seconds);

// The three table counts of the ping answer and the second start text, already formatted
// (FormatCount), in the order patient, ovst, opitemrece.
struct TableCounts {
  std::string patient;
  std::string ovst;
  std::string opitemrece;
};
// "PONG:" + code + ":" + name + ":" + computer + ":" + program + ":" + version +
// ":PATIENT=" + n + ":OVST=" + n + ":OPITEMRECE=" + n.
std::string PongText(const ServiceFacts& facts, const TableCounts& counts);
// "EMR-SERVER-START:" + code + ":" + computer + ":" + database time.
std::string ServerStartText(const ServiceFacts& facts, std::string_view database_time);
// "EMR-SERVER-START:" + code + ":" + computer + ":" + program + ":" + version + ":" + name +
// ":PATIENT=" + n + ":OVST=" + n + ":OPITEMRECE=" + n.
std::string ServerStartCountsText(const ServiceFacts& facts, const TableCounts& counts);

// The thousands separator of the numeric locale the environment names for the user
// (LC_ALL, else LC_NUMERIC, else LANG), in TIS-620; "," when that locale has none, is not
// installed or has one without a TIS-620 form. The process's own locale stays as it is.
// Thread-safe.
std::string LocaleThousandsSeparator();

// A count as a number without decimals and with `separator` between groups of three digits:
// 0 -> "0", 999 -> "999", 123456 -> "123,456", -1234 -> "-1,234". Integers, floating-point
// values (rounded half away from zero) and numeric texts are taken; anything else counts 0.
std::string FormatCount(const Variant& value, std::string_view separator);

// A value as an integer: integers as they are, floating-point values truncated, texts
// holding a decimal integer (blanks around allowed); anything else 0.
std::int64_t VariantInteger(const Variant& value);

// The database server's time "yyyy-mm-dd hh.nn.ss", from a date-time value (days since
// 1899-12-30) or from a text "yyyy-mm-dd hh:nn:ss"; another text is returned unchanged.
std::string FormatDatabaseTime(const Variant& value);

// The local time `when` as "yyyymmdd hh:nn:ss" (the request echo).
std::string LocalTimeText(std::time_t when);

}  // namespace tolva

#endif  // TOLVA_SERVICE_REQUEST_TEXTS_H_
