/*
 * Runs the loopback fake: the constructor binds to an ephemeral port and starts a thread that
 * accepts one connection at a time, reads an HTTP request up to its Content-Length, records its
 * headers and decoded call under the mutex, and replies with the handler's status and body or just
 * closes. The destructor sets the stop flag and joins; the 20 ms poll lets the loop notice it.
 */
#include "service/periphery/remote_call_fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tolva::testing {
namespace {

// A request head that grows past this without a blank line is abandoned.
constexpr std::size_t kMaxHeader = 64 << 10;

bool ReadMore(int fd, std::string& buf) {
  char chunk[16384];
  ssize_t n = recv(fd, chunk, sizeof chunk, 0);
  // Zero means the peer closed; a negative result includes the five-second receive timeout set on
  // each connection.
  if (n <= 0) return false;
  buf.append(chunk, static_cast<std::size_t>(n));
  return true;
}

void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    // A failed send ends the reply quietly; MSG_NOSIGNAL keeps a vanished client from raising
    // SIGPIPE.
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The value of a header line, or "" when it is missing.
std::string HeaderValue(const std::string& head, const std::string& name) {
  std::string lower = Lower(head);
  // Lowering keeps every offset, so a position found in the lowered copy indexes the original;
  // requiring a CRLF before the name skips the request line.
  auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  at += 2 + name.size() + 1;
  // The head was cut before its blank line, so the last header has no CRLF after it; end is then
  // npos and substr keeps the rest.
  auto end = head.find("\r\n", at);
  std::string v = head.substr(at, end - at);
  v.erase(0, v.find_first_not_of(' '));
  return v;
}

}  // namespace

FakeReply FakeReply::Answer(const RemoteValue& value) {
  return {200, DeflateBody(EncodeRemoteAnswer(value))};
}

FakeRemoteServer::FakeRemoteServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // getsockname reads back the port the kernel picked for port 0.
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("fake remote server cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

FakeRemoteServer::~FakeRemoteServer() {
  stop_ = true;
  thread_.join();
  close(listen_fd_);
}

std::vector<RemoteCall> FakeRemoteServer::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> FakeRemoteServer::headers() const {
  std::lock_guard lock(mu_);
  return headers_;
}

void FakeRemoteServer::Serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    HandleConnection(fd);
    close(fd);
  }
}

void FakeRemoteServer::HandleConnection(int fd) {
  std::string buf;
  std::size_t head_end;
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > kMaxHeader || !ReadMore(fd, buf)) return;
  }
  std::string head = buf.substr(0, head_end);
  // The leading "0" turns a missing header into 0 and leaves a number unchanged: "0" + "123"
  // parses as 123.
  std::size_t length = std::stoul("0" + HeaderValue(head, "content-length"));
  std::string body = buf.substr(head_end + 4);
  while (body.size() < length && ReadMore(fd, body)) {
  }
  {
    // Headers are stored before the body is checked, so requests that fail to decode show up in
    // headers() too.
    std::lock_guard lock(mu_);
    headers_.push_back(HeaderValue(head, "content-encoding") + "|" +
                       HeaderValue(head, "content-type"));
  }
  std::string plain;
  RemoteCall call;
  FakeReply reply{400, "bad call"};
  if (InflateBody(body, &plain) == RemoteCodecStatus::kOk &&
      DecodeRemoteCall(plain, &call) == RemoteCodecStatus::kOk) {
    {
      std::lock_guard lock(mu_);
      // The call is stored before the handler runs, so calls() includes those the handler drops.
      calls_.push_back(call);
    }
    reply = handler_(call);
  }
  // Status 0 sends nothing; Serve then closes the socket, and the client sees a broken connection.
  if (reply.status == 0) return;
  SendAll(fd, "HTTP/1.1 " + std::to_string(reply.status) +
                  " X\r\nContent-Type: application/x-tolva-remote-call\r\nContent-Length: " +
                  std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                  reply.body);
}

}  // namespace tolva::testing
