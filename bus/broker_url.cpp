#include "bus/broker_url.h"

#include <charconv>

#include "base/error.h"

namespace tolva::stomp {
namespace {

inline constexpr std::string_view kScheme = "stomp://";
inline constexpr std::string_view kConnectPrefix = "connect.";

[[noreturn]] void Invalid(std::string_view url) {
  throw Error("Invalid broker URI: " + std::string(url));
}

}  // namespace

BrokerUrl ParseBrokerUrl(std::string_view url) {
  if (!url.starts_with(kScheme)) Invalid(url);
  std::string_view rest = url.substr(kScheme.size());
  std::string_view query;
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // The last colon is taken, so a host with colons keeps them; colon 0 means an empty host.
  std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0) Invalid(url);
  std::string_view port_text = rest.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars must consume the whole text: "61613x" stops early, and an empty port fails
  // outright.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 ||
      port > 65535) {
    Invalid(url);
  }

  BrokerUrl out;
  out.host.assign(rest.substr(0, colon));
  out.port = static_cast<std::uint16_t>(port);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view option = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t eq = option.find('=');
    // E.g. "connect.host=/" adds ("host", "/"); an empty option, or "connect.x" without '=', is
    // skipped.
    if (!option.starts_with(kConnectPrefix) || eq == std::string_view::npos) continue;
    out.connect_headers.emplace_back(
        option.substr(kConnectPrefix.size(), eq - kConnectPrefix.size()), option.substr(eq + 1));
  }
  return out;
}

}  // namespace tolva::stomp
