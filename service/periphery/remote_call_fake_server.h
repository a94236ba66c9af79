#ifndef TOLVA_SERVICE_PERIPHERY_REMOTE_CALL_FAKE_SERVER_H_
#define TOLVA_SERVICE_PERIPHERY_REMOTE_CALL_FAKE_SERVER_H_

// Test-only: a remote data server on the loopback interface that speaks the remote-function
// protocol of remote_call_codec.h, one connection at a time. Its implementation lives in
// remote_call_fake_server_test.cpp, so it is built into the service tests alone.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/periphery/remote_call.h"
#include "service/periphery/remote_call_codec.h"

namespace tolva::testing {

// What the server sends back for one request.
struct FakeReply {
  int status = 200;  // 0: close the connection without answering
  std::string body;  // sent as it is

  // A well-formed answer carrying the value.
  static FakeReply Answer(const RemoteValue& value);
  static FakeReply Drop() { return {0, {}}; }
};

class FakeRemoteServer {
 public:
  // Called on the server's thread for every decoded call, in arrival order. A request whose
  // body does not decode gets status 400 without reaching the handler.
  using Handler = std::function<FakeReply(const RemoteCall& call)>;

  explicit FakeRemoteServer(Handler handler);  // listens on 127.0.0.1, an ephemeral port
  ~FakeRemoteServer();
  FakeRemoteServer(const FakeRemoteServer&) = delete;
  FakeRemoteServer& operator=(const FakeRemoteServer&) = delete;

  std::string port() const { return std::to_string(port_); }
  // The decoded calls received so far (dropped ones included).
  std::vector<RemoteCall> calls() const;
  // Every request's "Content-Encoding" and "Content-Type" header lines, joined by "|".
  std::vector<std::string> headers() const;

 private:
  void Serve();
  void HandleConnection(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<RemoteCall> calls_;     // guarded by mu_
  std::vector<std::string> headers_;  // guarded by mu_
  std::thread thread_;
};

// The message of the RemoteCallError that `fn` throws, or "no error".
inline std::string RemoteErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const RemoteCallError& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace tolva::testing

#endif  // TOLVA_SERVICE_PERIPHERY_REMOTE_CALL_FAKE_SERVER_H_
