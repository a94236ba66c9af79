#ifndef TOLVA_BUS_BUS_SETTINGS_H_
#define TOLVA_BUS_BUS_SETTINGS_H_

#include <chrono>
#include <string>

namespace tolva::bus {

// The broker's STOMP port; the URL of every bus thread is "stomp://" + host + ":61613".
inline constexpr int kBrokerPort = 61613;

// Options of the CONNECT frame, appended to the broker URL: STOMP 1.2, no heart-beats from
// us, one from the broker every 1000 ms, virtual host "/".
inline constexpr const char* kConnectQuery =
    "?connect.accept-version=1.2&connect.heart-beat=0,1000&connect.host=/";

// Defaults of the two bus settings the configuration file may change.
inline constexpr int kDefaultSendConnectAttempts = 3;
inline constexpr int kDefaultMaxSendThreads = 16;

// Everything about the bus that a deployment may change. The defaults are the server's
// own values; the service's configuration loader fills in what the configuration file
// says, and tests shorten the waits. Plain values, copied into each thread.
struct BusSettings {
  std::string broker_host = "127.0.0.1";

  // The broker login the service gives every bus thread (SetLogin): one word for both.
  std::string user_name = "pel";
  std::string password = "pel";

  // Used instead of an empty user name or password.
  std::string fallback_user_name = "amber";
  std::string fallback_password = "amber";

  std::chrono::milliseconds connect_timeout{1000};            // TCP connect to the broker
  std::chrono::milliseconds connected_timeout{5000};          // the broker's answer to CONNECT
  std::chrono::milliseconds send_timeout{10000};              // a write that moves no byte
  std::chrono::milliseconds reconnect_wait{60000};            // after a failed connect attempt
  // The listener waits a quarter of the time since its loss between attempts, at least
  // this long and at most reconnect_wait: after a loss the broker may soon be back.
  std::chrono::milliseconds reconnect_first_wait{1000};
  std::chrono::milliseconds loop_interval{100};               // between the listener's queue drains
  std::chrono::milliseconds heartbeat_check_interval{30000};  // at most one check per this
  std::chrono::milliseconds heartbeat_receive_wait{1000};     // a check's wait for data
  // A send thread's wait for the receipts that confirm its items, counted from the last sign
  // of progress (a receipt, or bytes of ours leaving the socket), so a slow link is waited for.
  std::chrono::milliseconds receipt_wait{10000};

  // Attempts of a send thread that deliver nothing (a failed connect, or a connection that
  // ends before it confirms an item) before it gives up and drops its answer items.
  int send_connect_attempts = kDefaultSendConnectAttempts;

  // Send threads alive at once. Past this an answer fails at once rather than add a thread,
  // so a broker that refuses connections cannot make threads (and the answers they hold)
  // pile up without bound.
  int max_send_threads = kDefaultMaxSendThreads;
};

// "stomp://" + settings.broker_host + ":61613".
inline std::string BrokerUrlFor(const BusSettings& settings) {
  return "stomp://" + settings.broker_host + ":" + std::to_string(kBrokerPort);
}

}  // namespace tolva::bus

#endif  // TOLVA_BUS_BUS_SETTINGS_H_
