/*
 * Drives the client and TRTCGetCDS against a FakeRemoteServer on loopback: the calls and headers
 * the server receives, the error message each bad reply becomes, how many connections a dropped
 * call uses before it is given up, the report when nothing listens, and data events that count
 * header bytes as well as bodies.
 */
#include "service/periphery/remote_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "service/periphery/remote_call_fake_server.h"

namespace tolva {
namespace {

using testing::FakeRemoteServer;
using testing::FakeReply;
constexpr auto ErrorOf = testing::RemoteErrorOf;

// Returning a prvalue needs no copy, so the non-copyable client can be built here; only the port
// differs from the defaults.
RemoteFunctionClient ClientFor(const FakeRemoteServer& server) {
  RemoteClientSettings s;
  s.server_port = server.port();
  return RemoteFunctionClient(s);
}

TEST(RemoteCall, CallsCarryTheirParametersInOrder) {
  FakeRemoteServer server([](const RemoteCall& call) {
    if (call.function == "GetCDS") return FakeReply::Answer(RemoteValue::String("object CDS"));
    return FakeReply::Answer(RemoteValue::Integer(call.function == "UpdateCDS" ? 7 : 0));
  });
  RemoteFunctionClient client = ClientFor(server);
  TRTCGetCDS cds(client, "10669");
  EXPECT_EQ(cds.GetServerReady(), 0);
  EXPECT_EQ(cds.GetCDS("select * from ovst"), "object CDS");
  EXPECT_EQ(cds.UpdateCDS("delta text", "select * from ovst"), 7);

  auto hcode = std::make_pair(std::string("hcode"), RemoteValue::String("10669"));
  auto sql = std::make_pair(std::string("sql"), RemoteValue::String("select * from ovst"));
  auto version = std::make_pair(std::string("version"), RemoteValue::Integer(1));
  // GetServerReady sends only hcode; GetCDS adds sql and version 1; UpdateCDS appends mydata last,
  // so parameter order is part of the check.
  std::vector<RemoteCall> expected = {
      {"GetServerReady", {hcode}},
      {"GetCDS", {hcode, sql, version}},
      {"UpdateCDS", {hcode, sql, version, {"mydata", RemoteValue::String("delta text")}}},
  };
  EXPECT_EQ(server.calls(), expected);
  // Every request must be deflated and carry the protocol's content type.
  for (const auto& h : server.headers()) EXPECT_EQ(h, "deflate|application/x-tolva-remote-call");
}

TEST(RemoteCall, FailedCallsRaiseTheirMessages) {
  const std::string type = ": Server response had incorrect data type.";
  // Wrong answer kinds, status 500, a body that is not deflated and a deflated text whose length
  // overruns it all end in the same incorrect-data-type message; a null has its own message and an
  // exception text is raised unchanged.
  struct Case {
    const char* function;
    FakeReply reply;
    std::string message;
  } cases[] = {
      {"GetServerReady", FakeReply::Answer(RemoteValue::String("0")), "GetServerReady" + type},
      {"GetCDS", FakeReply::Answer(RemoteValue::Integer(5)), "GetCDS" + type},
      {"UpdateCDS", FakeReply::Answer(RemoteValue::String("1")), "UpdateCDS" + type},
      {"GetCDS", FakeReply::Answer(RemoteValue::Null()), "GetCDS: Function returned NULL."},
      {"UpdateCDS", FakeReply::Answer(RemoteValue::Exception("Duplicate entry '1'")),
       "Duplicate entry '1'"},
      {"GetCDS", FakeReply{500, ""}, "GetCDS" + type},
      {"GetCDS", FakeReply{200, "TOLVA-ANSWER 1\nS1:x\n"}, "GetCDS" + type},  // not deflated
      {"GetCDS", FakeReply{200, DeflateBody("TOLVA-ANSWER 1\nS99:x\n")}, "GetCDS" + type},
  };
  for (const auto& c : cases) {
    // A fresh server per case keeps the cases apart; the handler ignores the call and sends the
    // case's reply.
    FakeRemoteServer server([&](const RemoteCall&) { return c.reply; });
    RemoteFunctionClient client = ClientFor(server);
    TRTCGetCDS cds(client, "10669");
    std::string function = c.function;
    std::string message = ErrorOf([&] {
      if (function == "GetServerReady") (void)cds.GetServerReady();
      if (function == "GetCDS") (void)cds.GetCDS("select 1");
      if (function == "UpdateCDS") (void)cds.UpdateCDS("", "select 1");
    });
    EXPECT_EQ(message, c.message) << function << " " << c.reply.status;
  }
  // Passed an outcome code of 0 directly, RaiseRtcError must give the waiting message.
  EXPECT_EQ(ErrorOf([] { RaiseRtcError(0, "GetCDS"); }), "GetCDS: Error waiting for a response.");
}

TEST(RemoteCall, BrokenConnectionsAreRepostedThenGivenUp) {
  // With the default three reposts, 0 drops take one connection, 3 drops are answered on the
  // fourth, and 4 or 100 drops use up all four and report that the server is not listening.
  for (int drops : {0, 3, 4, 100}) {
    // Atomic because the handler runs on the server's thread.
    std::atomic<int> seen = 0;
    FakeRemoteServer server([&](const RemoteCall&) {
      return ++seen <= drops ? FakeReply::Drop() : FakeReply::Answer(RemoteValue::Integer(0));
    });
    RemoteFunctionClient client = ClientFor(server);
    TRTCGetCDS cds(client, "10669");
    // One post and three reposts: four connections at most.
    std::string expected = drops <= 3 ? "no error" : "GetServerReady: Server not listening.";
    EXPECT_EQ(ErrorOf([&] { (void)cds.GetServerReady(); }), expected) << drops;
    EXPECT_EQ(server.calls().size(), static_cast<std::size_t>(std::min(drops + 1, 4))) << drops;
  }
}

TEST(RemoteCall, NobodyListeningIsReported) {
  int port;
  {
    // The server is destroyed before the call, so nothing listens on its port any more.
    FakeRemoteServer gone([](const RemoteCall&) { return FakeReply::Drop(); });
    port = std::stoi(gone.port());
  }
  RemoteClientSettings s;
  s.server_port = std::to_string(port);
  RemoteFunctionClient client(s);
  TRTCGetCDS cds(client, "10669");
  EXPECT_EQ(ErrorOf([&] { (void)cds.GetCDS("select 1"); }), "GetCDS: Server not listening.");
}

TEST(RemoteCall, DataEventsSeeEveryByteOnTheWire) {
  std::string big(100000, 'x');
  FakeRemoteServer server([&](const RemoteCall&) {
    return FakeReply::Answer(RemoteValue::String(big));
  });
  RemoteFunctionClient client = ClientFor(server);
  // Plain counters suffice because the events run on the calling thread.
  std::size_t in = 0, out = 0;
  client.SetDataEvents([&](std::size_t n) { in += n; }, [&](std::size_t n) { out += n; });
  TRTCGetCDS cds(client, "10669");
  std::string long_sql(5000, 's');
  EXPECT_EQ(cds.GetCDS(long_sql), big);
  // Deflating the call the server decoded gives the size of the body the client sent, since both
  // deflate the same text at the same level.
  std::size_t request_body = DeflateBody(EncodeRemoteCall(server.calls().at(0))).size();
  std::size_t answer_body = FakeReply::Answer(RemoteValue::String(big)).body.size();
  // Bodies plus their headers: more than the bodies, not by more than a header block each.
  EXPECT_GT(out, request_body);
  EXPECT_LT(out, request_body + 1024);
  EXPECT_GT(in, answer_body);
  EXPECT_LT(in, answer_body + 1024);
}

}  // namespace
}  // namespace tolva
