/*
 * Routes a script's function call, by name, to the data module's database, remote-data, console,
 * serial-number and text routines. JvInterGetValue walks a constant table of name and function
 * pairs and runs the first entry whose name equals the identifier without regard to ASCII case.
 * The entry gets an Arguments wrapper that converts each script argument only when the function
 * asks for it. Each entry reads its arguments, calls one routine, and either stores the result in
 * the value or leaves the value as it came. A missing or unconvertible argument throws before done
 * is set.
 */
#include "service/periphery/script_functions.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/ascii.h"
#include "bus/message_fields.h"
#include "service/apply_delta.h"
#include "service/console_screen.h"
#include "service/data_packet.h"
#include "service/pelmo_dm.h"
#include "service/query_helpers.h"
#include "service/periphery/remote_dataset.h"
#include "service/periphery/serial_number.h"
#include "service/sql_dialect.h"
#include "base/error.h"

namespace tolva {
namespace {

// The arguments of one call, converted on demand.
class Arguments {
 public:
  Arguments(std::string_view function, std::span<const Variant> args)
      : function_(function), args_(args) {}

  // Throws Error naming the function and the one-based argument position, so a missing index 0
  // reads "argument 1 is missing".
  const Variant& At(std::size_t i) const {
    if (i >= args_.size()) {
      throw Error(std::string(function_) + ": argument " + std::to_string(i + 1) + " is missing");
    }
    return args_[i];
  }
  std::string Text(std::size_t i) const { return VariantText(At(i)); }
  // Integers pass as they are and booleans become 1 or 0. Finite floats are rounded half away from
  // zero, so 2.5 gives 3. Text counts only when the whole of it parses as a decimal integer: "3"
  // and "-3" give 3 and -3, while "", " 3" and "3x" throw, as do NaN, infinities and every other
  // variant type.
  std::int64_t Integer(std::size_t i) const {
    const Variant& v = At(i);
    switch (v.type()) {
      case VariantType::kInteger:
        return v.AsInteger();
      case VariantType::kBoolean:
        return v.AsBoolean() ? 1 : 0;
      case VariantType::kFloat:
        if (std::isfinite(v.AsFloat())) return std::llround(v.AsFloat());
        break;
      case VariantType::kText: {
        const std::string& t = v.AsText();
        std::int64_t n = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), n);
        // The end-pointer test rejects trailing characters, which from_chars alone would leave
        // unread.
        if (!t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size()) return n;
        break;
      }
      default:
        break;
    }
    throw Error(std::string(function_) + ": argument " + std::to_string(i + 1) + " ('" +
                VariantText(v) + "') is not an integer");
  }

 private:
  // Both members are views, so an Arguments must not outlive the name and argument span it was
  // built from; JvInterGetValue builds one for a single call.
  std::string_view function_;
  std::span<const Variant> args_;
};

// An absent packet becomes a null variant rather than empty bytes.
Variant PacketVariant(const std::optional<PacketArray>& packet) {
  if (!packet) return {};
  return Variant::Bytes(packet->bytes());
}

// The packet's bytes are copied into a fresh vector for the bytes variant; an empty handle gives
// null.
Variant PacketVariant(const RemotePacket& packet) {
  if (!packet) return {};
  return Variant::Bytes(std::vector<std::uint8_t>(packet->begin(), packet->end()));
}

// One function: runs with the module and the arguments and may set the value.
using ScriptFunction = void (*)(TPelmoDM& dm, const Arguments& a, Variant& value);

struct ScriptEntry {
  std::string_view name;
  ScriptFunction run;
};

// No two names here are equal ignoring case, so at most one entry can match any identifier.
inline constexpr ScriptEntry kScriptFunctions[] = {
    {"getsqldata", [](TPelmoDM& dm, const Arguments& a,
                      Variant& v) { v = GetSqlData(dm.MyConnection1(), a.Text(0)); }},
    {"Pelmo_GetDataSet",
     [](TPelmoDM& dm, const Arguments& a, Variant& v) {
       v = PacketVariant(GetDataPacket(dm.MyConnection1(), a.Text(0)));
     }},
    {"Pelmo_UpdateDelta",
     [](TPelmoDM& dm, const Arguments& a, Variant&) {
       (void)ApplyDelta(dm.MyConnection1(), a.At(0), a.Text(1));
     }},
    {"GetSOAPDataset",
     [](TPelmoDM& dm, const Arguments& a, Variant& v) {
       v = PacketVariant(dm.RemoteData().GetRemoteDataSet(a.Text(0)));
     }},
    {"UpdateSOAPDataset",
     [](TPelmoDM& dm, const Arguments& a, Variant&) {
       // The delta travels as the text form of its variant: a packet's bytes as they are.
       (void)dm.RemoteData().UpdateRemoteDataSet(a.Text(0), RemotePacket(a.Text(1)));
     }},
    {"getsqlsubquerydata",
     [](TPelmoDM& dm, const Arguments& a, Variant& v) {
       v = Variant::Text(GetSqlSubQueryData(dm.MyConnection1(), a.Text(0)));
     }},
    {"WriteCrtXY",
     [](TPelmoDM&, const Arguments& a, Variant&) {
       // The position is converted like the colour but the text always goes to the
       // status row.
       (void)a.Integer(1);
       (void)a.Integer(2);
       // Arguments 1 and 2 are converted only so that a non-integer x or y throws; the colour is
       // narrowed to 16 bits.
       ConsoleStatusText(a.Text(0), static_cast<std::uint16_t>(a.Integer(3)));
     }},
    {"getserialnumber", [](TPelmoDM& dm, const Arguments& a,
                           Variant& v) { v = Variant::Integer(GetSerialNumber(dm, a.Text(0))); }},
    {"get_new_guid",
     [](TPelmoDM&, const Arguments&, Variant& v) { v = Variant::Text(NewGuidText()); }},
    {"replacestr",
     [](TPelmoDM&, const Arguments& a, Variant& v) {
       v = Variant::Text(ReplaceText(a.Text(0), a.Text(1), a.Text(2)));
     }},
};

}  // namespace

void JvInterGetValue(TPelmoDM& dm, std::string_view identifier, Variant& value,
                     std::span<const Variant> args, bool& done) {
  for (const ScriptEntry& f : kScriptFunctions) {
    if (!EqualsIgnoringAsciiCase(identifier, f.name)) continue;
    // done is set only after run returns, so any exception from a routine or a conversion leaves
    // it false.
    f.run(dm, Arguments(f.name, args), value);
    done = true;
    return;
  }
}

}  // namespace tolva
