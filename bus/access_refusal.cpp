#include "bus/access_refusal.h"

namespace tolva::bus {
namespace {

inline constexpr std::string_view kHead = "ACCESS_REFUSED - ";
inline constexpr std::string_view kAccessTo = "access to ";
inline constexpr std::string_view kForUser = " refused for user '";
inline constexpr std::string_view kExchangePrefix = "/exchange/";
// Where RabbitMQ's STOMP adapter publishes a "/topic/" destination unless configured
// otherwise.
inline constexpr std::string_view kTopicExchange = "amq.topic";

}  // namespace

std::optional<AccessRefusal> ReadAccessRefusal(std::string_view error_body) {
  if (!error_body.starts_with(kHead) || !error_body.ends_with('\'')) return std::nullopt;
  std::string_view text = error_body.substr(kHead.size());
  const std::size_t to = text.find(kAccessTo);
  // The resource names the vhost and may hold quotes of its own; the user comes last.
  const std::size_t for_user = text.rfind(kForUser);
  if (to == std::string_view::npos || for_user == std::string_view::npos ||
      for_user < to + kAccessTo.size()) {
    return std::nullopt;
  }
  std::string_view right = text.substr(0, to);
  if (right.ends_with(' ')) right.remove_suffix(1);
  const std::size_t user_at = for_user + kForUser.size();
  return AccessRefusal{
      std::string(right),
      std::string(text.substr(to + kAccessTo.size(), for_user - to - kAccessTo.size())),
      std::string(text.substr(user_at, text.size() - 1 - user_at))};
}

bool RefusalConcerns(const AccessRefusal& refusal, std::string_view destination) {
  std::string_view exchange = kTopicExchange;
  if (destination.starts_with(kExchangePrefix)) {
    exchange = destination.substr(kExchangePrefix.size());
    exchange = exchange.substr(0, exchange.find('/'));
  }
  // "exchange 'X' in vhost ..." for the exchange, "topic 'KEY' in exchange 'X' ..." for a key.
  const std::string named = "exchange '" + std::string(exchange) + "'";
  return refusal.resource.find(named) != std::string::npos;
}

}  // namespace tolva::bus
