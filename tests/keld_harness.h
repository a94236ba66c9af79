#ifndef TOLVA_TESTS_KELD_HARNESS_H_
#define TOLVA_TESTS_KELD_HARNESS_H_

// Cross-layer harness: a private copy of the sample database, the real tolva-keld as its
// own process (standard input a pipe for the operator's Enters), and a peer on the broker
// made of the repository's own bus client. Server and peer log in to the broker as
// TOLVA_BROKER_LOGIN (default "pel"), the login scripts/rabbitmq.sh makes.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus_settings.h"
#include "bus/io/stomp_connection.h"
#include "bus/message_fields.h"
#include "bus/rabbitmq_testing.h"
#include "drivers/mysql_connection.h"
#include "drivers/test_database.h"
#include "service/answer_statements.h"
#include "service/private_database_testing.h"

namespace tolva::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The QYX-WIN32.INI of a server on `s`, its password encrypted by tolva-password as an
// operator would store it, its log in dir/keld.log, logged in to the broker as the tests are.
inline std::string KeldIniFor(const MySqlSettings& s, const fs::path& dir) {
  const fs::path plain = dir / "plain.ini";
  fs::create_directories(dir);
  std::ofstream(plain) << "[SECURITY]\n";
  const std::string encrypted =
      RunCommand("printf '%s\\n' '" + s.password + "' | " + TOLVA_BINARY_DIR +
                 "/tools/tolva-password --config " + plain.string());
  return "[SECURITY]\nDB_SERVER=" + s.host + "\nDB_NAME=" + s.database + "\nUSERNAME=" + s.user +
         "\nPASSWORD=" + encrypted +
         "DB_TYPE=mysql-4.1\nBROKER_LOGIN=" + bus::testing::BrokerLogin() +
         "\nLOG_TARGET=file:" + (dir / "keld.log").string() + "\n";
}

// tolva-keld in its own process, configured through a QYX-WIN32.INI in a private WINDIR.
class KeldProcess {
 public:
  KeldProcess(const fs::path& dir, const std::string& ini) : dir_(dir) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "QYX-WIN32.INI") << ini;
    int in[2];
    if (::pipe(in) != 0) return;
    const std::string bin = std::string(TOLVA_BINARY_DIR) + "/host/tolva-keld";
    const std::string screen = (dir_ / "screen.txt").string();
    const std::string windir = dir_.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      const int out = ::open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      ::close(in[0]);
      ::close(in[1]);
      ::setenv("WINDIR", windir.c_str(), 1);
      ::execl(bin.c_str(), "tolva-keld", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    stdin_ = in[1];
  }
  ~KeldProcess() { Stop(); }

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Enter() {
    if (stdin_ >= 0) (void)!::write(stdin_, "\n", 1);
  }
  // Two Enters, then the exit status (-1 when it had to be killed).
  int Stop() {
    if (pid_ <= 0) return exit_code_;
    Enter();
    Enter();
    ::close(stdin_);
    stdin_ = -1;
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exit_code_;
      }
      std::this_thread::sleep_for(100ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return exit_code_ = -1;
  }
  std::string Screen() const {
    std::ifstream in(dir_ / "screen.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Peak resident memory of the running process in kB (VmHWM), or -1.
  long PeakMemoryKb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int exit_code_ = -1;
};

// One received text and the topic it came on.
struct Received {
  std::string topic;  // without "/topic/"
  std::string text;
};

// How many of `received` came on `topic` and begin with `prefix`.
inline std::size_t CountTexts(const std::vector<Received>& received, const std::string& topic,
                              const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& m : received) n += m.topic == topic && m.text.rfind(prefix, 0) == 0;
  return n;
}

// A peer on the broker: subscribes to topics and collects everything they carry.
class Peer {
 public:
  Peer() {
    stomp::ConnectOptions options;
    options.url = stomp::ParseBrokerUrl(bus::BrokerUrlFor({}) + bus::kConnectQuery);
    options.login = options.passcode = bus::testing::BrokerLogin();
    connection_ = stomp::StompConnection::Open(options, [this](const stomp::Frame& f) {
      const std::string* destination = f.Find("destination");
      std::string topic = destination != nullptr ? *destination : "";
      if (topic.rfind("/topic/", 0) == 0) topic.erase(0, 7);
      std::lock_guard lock(mutex_);
      received_.push_back({std::move(topic), f.body});
      changed_.notify_all();
    });
  }
  ~Peer() { connection_->Close(); }

  // Subscribes and waits until a probe sent there comes back, so nothing is missed.
  void Subscribe(const std::string& topic) {
    connection_->Subscribe("/topic/" + topic);
    const std::string probe = "probe:" + topic;
    connection_->Send("/topic/" + topic, probe);
    WaitFor([&](const std::vector<Received>& r) {
      for (const auto& m : r) {
        if (m.text == probe) return true;
      }
      return false;
    }, 10s);
  }
  void Send(const std::string& topic, const std::string& text) {
    connection_->Send("/topic/" + topic, text);
  }
  // Waits until `done` holds for everything received so far (it runs under the peer's lock:
  // it must look at its argument only).
  bool WaitFor(const std::function<bool(const std::vector<Received>&)>& done,
               std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(received_); });
  }
  // Everything received on `topic` whose text begins with `prefix`.
  std::vector<std::string> Texts(const std::string& topic, const std::string& prefix = "") {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& m : received_) {
      if (m.topic == topic && m.text.rfind(prefix, 0) == 0) texts.push_back(m.text);
    }
    return texts;
  }

 private:
  std::unique_ptr<stomp::StompConnection> connection_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
};

inline std::string PrivateTopicOf(const std::string& requester) {
  return "tolva-pelmo-sarn-private-" + requester;
}

// The answer names a request with `batches` batches of visits gets, in table order.
inline std::vector<std::string> ExpectedTables(int batches) {
  std::vector<std::string> names;
  const auto upper = [](std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  };
  for (std::size_t i = 0; i < kPatientTableCount; ++i) {
    names.push_back(upper(kAnswerTables[i].answer_name));
  }
  for (int b = 0; b < batches; ++b) {
    for (std::size_t i = kPatientTableCount; i < kAnswerTableCount; ++i) {
      names.push_back(upper(kAnswerTables[i].answer_name));
    }
  }
  return names;
}

// The visits of patient `hn` that touch a risk filter, as a subquery.
inline std::string WithheldVisits(const std::string& hn) {
  const auto risk = [](int type) {
    return "(select quarl_risk_value from quarl_risk_list where quarl_risk_type_id=" +
           std::to_string(type) + ")";
  };
  return "select vn from ovst o where o.hn='" + hn + "' and (" +
         "o.vn in (select vn from ovstdiag where icd10 in " + risk(1) + ")" +
         " or o.vn in (select vn from opitemrece where icode in " + risk(2) + ")" +
         " or o.vn in (select l1.vn from lab_head l1 join lab_order l2 on l1.lab_order_number" +
         " = l2.lab_order_number where l2.lab_items_code in " + risk(4) + ")" +
         " or o.vn in (select s.vn from opdscreen s join quarl_risk_list r on" +
         " r.quarl_risk_type_id=3 and s.cc like concat('%',r.quarl_risk_value,'%')))";
}

// One hospital site under test: a private copy of the sample database whose channel is
// `channel`, a peer subscribed to that channel, and tolva-keld on the copy, started once the
// peer has seen both of its start texts. `db_host` (when not empty) is the database host
// the server is given instead of the copy's own, and `extra_ini` is appended to its
// configuration; `prepare` (when given) changes the copy before the server starts.
// failure() says why the site did not come up ("" when it did).
class KeldSite {
 public:
  KeldSite(const std::string& prefix, const std::string& channel, const std::string& db_host = "",
           const std::string& extra_ini = "",
           const std::function<void(PrivateDatabase&)>& prepare = {})
      : channel_topic_("tolva-pelmo-sarn-" + channel),
        dir_(fs::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
    try {
      db_ = std::make_unique<PrivateDatabase>(prefix);
    } catch (const std::exception& e) {
      failure_ = std::string(e.what()) + " (scripts/mariadb.sh load failed)";
      return;
    }
    db_->connection().Execute(
        "update sys_var set sys_value='" + channel + "' where sys_name='TOLVA-OSTREL-CHANNEL'");
    if (prepare) prepare(*db_);
    peer_ = std::make_unique<Peer>();
    peer_->Subscribe(channel_topic_);
    MySqlSettings settings = db_->Settings();
    if (!db_host.empty()) settings.host = db_host;
    server_ = std::make_unique<KeldProcess>(dir_, KeldIniFor(settings, dir_) + extra_ini);
    const bool started = server_->running() && peer_->WaitFor(
        [&](const std::vector<Received>& r) {
          return CountTexts(r, channel_topic_, "EMR-SERVER-START:") >= 2;
        },
        60s);
    if (!started) failure_ = "the server did not start:\n" + server_->Screen();
  }
  ~KeldSite() {
    server_.reset();
    peer_.reset();
    db_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  KeldSite(const KeldSite&) = delete;
  KeldSite& operator=(const KeldSite&) = delete;

  const std::string& failure() const { return failure_; }
  PrivateDatabase& db() { return *db_; }
  Peer& peer() { return *peer_; }
  KeldProcess& server() { return *server_; }
  const std::string& channel_topic() const { return channel_topic_; }

  // Sends a request from a new requester (subscribed first) and returns the requester.
  std::string Request(const std::string& cid) {
    const std::string requester =
        "r" + std::to_string(++requests_) + "-" + std::to_string(::getpid());
    peer_->Subscribe(PrivateTopicOf(requester));
    peer_->Send(channel_topic_, "EMR-REQUEST-CID:" + cid + ":" + requester);
    return requester;
  }
  // Waits up to `wait` for the closing text of the requester's answer and START of `cid`.
  bool WaitForAnswer(const std::string& requester, const std::string& cid,
                     std::chrono::milliseconds wait) {
    return peer_->WaitFor(
        [&](const std::vector<Received>& r) {
          // START goes with the listener's next drain, possibly after a short answer.
          return CountTexts(r, PrivateTopicOf(requester), "EMR-RESPONSE-CID-DONE:") > 0 &&
                 CountTexts(r, channel_topic_, "EMR-RESPONSE-CID-START:" + cid + ":") > 0;
        },
        wait);
  }
  // Answer names of the CDS texts on the requester's topic, in arrival order.
  std::vector<std::string> Tables(const std::string& requester) {
    std::vector<std::string> names;
    for (const auto& t : peer_->Texts(PrivateTopicOf(requester), "EMR-RESPONSE-CID-CDS:")) {
      names.push_back(ExtractColonField(t, 3));
    }
    return names;
  }
  // The channel's texts that begin with `prefix`.
  std::vector<std::string> Channel(const std::string& prefix) {
    return peer_->Texts(channel_topic_, prefix);
  }
  // The server's log so far.
  std::string Log() const {
    std::ifstream in(dir_ / "keld.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The server's log files: keld.log, then those it rotated out, from the newest.
  std::vector<fs::path> LogFiles() const {
    std::vector<fs::path> files;
    for (fs::path f = dir_ / "keld.log"; fs::exists(f);
         f = dir_ / ("keld." + std::to_string(files.size()) + ".log")) {
      files.push_back(f);
    }
    return files;
  }

 private:
  std::string channel_topic_;
  fs::path dir_;
  std::string failure_;
  int requests_ = 0;
  std::unique_ptr<PrivateDatabase> db_;
  std::unique_ptr<Peer> peer_;
  std::unique_ptr<KeldProcess> server_;
};

}  // namespace tolva::testing

#endif  // TOLVA_TESTS_KELD_HARNESS_H_
