#include "bus/broker_close.h"

namespace tolva::bus {
namespace {

inline constexpr std::string_view kChannelDied = "AMQP channel died";
inline constexpr std::string_view kProcessingError = "Processing error";
inline constexpr std::string_view kConnectionForced = "connection_forced";
// What both of RabbitMQ's refusals of a message over its size limit say.
inline constexpr std::string_view kOverTheSizeLimit = " is larger than configured max size ";
// How the reason of a channel that died with its connection, closed with reply code 320,
// begins once Erlang's layout blanks are left out.
inline constexpr std::string_view kForcedCloseReason =
    "Reason:{shutdown,{connection_closing,{server_initiated_close,320,";

// A channel whose connection's process had gone when it was used: closed under it.
inline constexpr std::string_view kNoProcessReason = "Reason:noproc";

bool IsLayoutBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Whether `body`, its layout blanks left out, begins with `expected` (or, with `whole`, is it).
bool ReasonIs(std::string_view body, std::string_view expected, bool whole) {
  // Erlang puts blanks only between the terms, never inside an atom or a number.
  for (char c : body) {
    if (IsLayoutBlank(c)) continue;
    if (expected.empty()) return !whole;
    if (c != expected.front()) return false;
    expected.remove_prefix(1);
  }
  return expected.empty();
}

}  // namespace

bool BrokerClosedTheConnection(std::string_view message, std::string_view body) {
  // It says only that the channel had gone; a refusal would have followed it.
  if (message == kProcessingError) return true;
  if (message == kConnectionForced) return true;  // no other reply code is spelt so
  if (message != kChannelDied) return false;
  return ReasonIs(body, kForcedCloseReason, false) || ReasonIs(body, kNoProcessReason, true);
}

bool BrokerRefusedForGood(std::string_view body) {
  return body.find(kOverTheSizeLimit) != std::string_view::npos;
}

}  // namespace tolva::bus
