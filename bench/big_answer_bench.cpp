// Memory of the whole server under big answers: the real tolva-keld on a private copy of the
// sample database, grown by one of these cases, asked once by a peer on the local RabbitMQ:
//
//   drugs   50,000 drug rows on one visit (one opitemrece table of about 11 MB of text)
//   images  20 x-ray images of 5 MB of random bytes (incompressible, like real films) on
//           one visit: about 100 MB in one xray_report table
//
// Each case runs a server of its own, so that its peak resident memory (VmHWM) is that of
// the one request. Prints, per case: the largest answer text (as the server logs it when
// sending), the server's resident memory before the request, its peak, the
// ratio of the peak's growth to that text, and the resident memory once the answer is sent.
//
// usage: big_answer_bench [drugs|images]... (both by default). Needs scripts/services.sh
// start. Prints the figures; not a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "wire/component/component_binary_to_text.h"

#include "bench/keld_bench_harness.h"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using testing::CountTexts;
using testing::Peer;

// Patient 3100000000250 (hn 000000025): 25 answerable visits; the rows go on the newest.
constexpr const char* kPatient = "3100000000250";
constexpr const char* kHn = "000000025";
constexpr int kDrugRows = 50000;
constexpr int kImages = 20;
constexpr std::size_t kImageBytes = 5u << 20;
// Below the server's max_allowed_packet (16 MB) once written as hex.
constexpr std::size_t kImageChunk = 1u << 20;

double Mb(double bytes) { return bytes / (1024.0 * 1024.0); }

// A field of /proc/<pid>/status in kB, or -1.
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

std::string NewestVisit(testing::PrivateDatabase& db) {
  return db.Value(std::string("select vn from ovst where hn='") + kHn +
                  "' order by vstdate desc, vsttime desc limit 1");
}

void AddDrugRows(testing::PrivateDatabase& db) {
  const std::string vn = NewestVisit(db);
  db.connection().Execute(
      "insert into opitemrece (opitemrece_id, vn, hn, icode, qty, unitprice, sum_price, income, "
      "paidst, pttype, doctor, drugusage, sp_use, rxdate, last_modified, qyx_guid) "
      "select 9000000 + seq, '" + vn + "', '" + kHn + "', '1000001', 1 + seq % 5, 12.50, "
      "12.50 * (1 + seq % 5), '03', '02', '10', '0001', '0001', '', '2024-01-01', "
      "'2024-01-01 08:00:00', concat('{', upper(uuid()), '}') from seq_1_to_" +
      std::to_string(kDrugRows));
}

void AddImages(testing::PrivateDatabase& db) {
  const std::string vn = NewestVisit(db);
  std::mt19937_64 random(7);
  std::string chunk(kImageChunk, '\0');
  std::string hex(2 * kImageChunk, '\0');
  for (int i = 0; i < kImages; ++i) {
    const std::string xn = std::to_string(900000 + i);
    db.connection().Execute("insert into xray_report (xn, vn, hn, report_text, film_image, "
                            "qyx_guid) values (" + xn + ", '" + vn + "', '" + kHn +
                            "', 'film', '', concat('{', upper(uuid()), '}'))");
    for (std::size_t done = 0; done < kImageBytes; done += kImageChunk) {
      for (auto& c : chunk) c = static_cast<char>(random());
      BytesToHex(chunk, hex.data());
      db.connection().Execute("update xray_report set film_image = concat(film_image, x'" + hex +
                              "') where xn = " + xn);
    }
  }
}

// The size of the text in a log line "...DoSendDestinationMessage:<topic>:<text>" of
// `topic`, or 0. Every answer text is logged whole as it goes out, also one so big that
// the broker or the peer's client (128 MiB limit) does not take it.
std::size_t LoggedTextSize(const std::string& line, const std::string& topic) {
  const std::string mark = "DoSendDestinationMessage:" + topic + ":";
  const std::size_t at = line.find(mark);
  return at == std::string::npos ? 0 : line.size() - at - mark.size();
}

int RunCase(const std::string& name) {
  const std::string run = std::to_string(::getpid());
  const std::string channel = "big-" + run;
  const std::string channel_topic = ChannelTopic(channel);
  const std::unique_ptr<testing::PrivateDatabase> copy = testing::BenchDatabase("keld_big_", channel);
  if (!copy) return 1;
  testing::PrivateDatabase& db = *copy;
  if (name == "drugs") {
    AddDrugRows(db);
  } else {
    AddImages(db);
  }

  Peer peer;
  peer.Subscribe(channel_topic);
  const auto dir = std::filesystem::temp_directory_path() / ("keld-big-" + run);
  const std::unique_ptr<testing::KeldProcess> started =
      testing::StartBenchServer(peer, db, dir, channel_topic);
  if (!started) return 1;
  testing::KeldProcess& server = *started;
  const long idle_kb = StatusKb(server.pid(), "VmRSS");

  const std::string requester = "big" + run;
  const std::string topic = "tolva-pelmo-sarn-private-" + requester;
  peer.Subscribe(topic);
  peer.Send(channel_topic, std::string("EMR-REQUEST-CID:") + kPatient + ":" + requester);
  // An answer the broker will not take ends in an error text on the channel instead.
  const std::string failed = std::string("EMR-RESPONSE-CID-ERROR:") + kPatient;
  const bool done = peer.WaitFor(
      [&](const auto& r) {
        return CountTexts(r, topic, "EMR-RESPONSE-CID-DONE:") > 0 ||
               CountTexts(r, channel_topic, failed) > 0;
      }, 180s) && !peer.Texts(topic, "EMR-RESPONSE-CID-DONE:").empty();
  // The send thread ends after DONE; give it time to let go of its items. A text over the
  // peer's frame limit costs the peer its connection, so DONE may not arrive: the wait ends
  // on its bound then, and the figures still hold.
  std::this_thread::sleep_for(2s);
  const long peak_kb = StatusKb(server.pid(), "VmHWM");
  const long after_kb = StatusKb(server.pid(), "VmRSS");

  std::size_t largest = 0;
  for (const char* file : {"keld.log", "keld.1.log", "keld.2.log", "keld.3.log"}) {
    std::ifstream log(dir / file);
    for (std::string line; std::getline(log, line);) {
      largest = std::max(largest, LoggedTextSize(line, topic));
    }
  }
  const double text_mb = Mb(static_cast<double>(largest));
  const double growth_mb = static_cast<double>(peak_kb - idle_kb) / 1024.0;
  std::printf("%-6s %s; largest answer text %.1f MB; server resident before %.1f MB, peak "
              "%.1f MB (growth %.2fx the text), after %.1f MB\n",
              name.c_str(), done ? "DONE" : "no DONE (too big for the peer?)", text_mb,
              static_cast<double>(idle_kb) / 1024.0,
              static_cast<double>(peak_kb) / 1024.0, growth_mb / std::max(0.001, text_mb),
              static_cast<double>(after_kb) / 1024.0);
  server.Stop();
  std::filesystem::remove_all(dir);
  return done ? 0 : 1;
}

}  // namespace
}  // namespace tolva

int main(int argc, char** argv) {
  std::vector<std::string> cases(argv + 1, argv + argc);
  if (cases.empty()) cases = {"drugs", "images"};
  int status = 0;
  for (const auto& c : cases) {
    if (c != "drugs" && c != "images") {
      std::fprintf(stderr, "usage: big_answer_bench [drugs|images]...\n");
      return 2;
    }
    status |= tolva::RunCase(c);
  }
  return status;
}
