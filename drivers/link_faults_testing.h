#ifndef TOLVA_DRIVERS_LINK_FAULTS_TESTING_H_
#define TOLVA_DRIVERS_LINK_FAULTS_TESTING_H_

// Faults of the database link that a TCP proxy cannot make (header-only, test code only): a
// path that dies without a word, which only the kernel can make, since a proxy that stops
// forwarding still answers the kernel's probes; a database account whose connections are
// all taken; and database servers of a test's own, for a forwarder to take turns between.

#include <fcntl.h>
#include <mysql.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "drivers/mysql_connection.h"
#include "drivers/test_database.h"

namespace tolva::testing {

// Runs a shell command; true when it exited with 0.
inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The local port of a connected socket; 0 when it has none.
inline std::uint16_t LocalPort(int socket) {
  sockaddr_in6 addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  // sin_port and sin6_port stand at the same place.
  return ntohs(addr.sin6_port);
}

// While it lives, the kernel drops every packet between two local ports on loopback, both
// ways: the network path between them is dead, and nothing answers, not even the peer's
// kernel. Needs root and iptables; active() says whether the drop is in place.
class PacketDrop {
 public:
  PacketDrop(std::uint16_t port_a, std::uint16_t port_b) : a_(port_a), b_(port_b) {
    active_ = ::geteuid() == 0 && Rule("-I", a_, b_);
    if (active_ && !Rule("-I", b_, a_)) {
      Rule("-D", a_, b_);
      active_ = false;
    }
  }
  ~PacketDrop() {
    if (!active_) return;
    Rule("-D", a_, b_);
    Rule("-D", b_, a_);
  }
  PacketDrop(const PacketDrop&) = delete;
  PacketDrop& operator=(const PacketDrop&) = delete;

  bool active() const { return active_; }

 private:
  static bool Rule(const char* action, std::uint16_t from, std::uint16_t to) {
    return Shell(std::string("iptables -w ") + action + " INPUT -i lo -p tcp --sport " +
                 std::to_string(from) + " --dport " + std::to_string(to) +
                 " -j DROP 2>/dev/null");
  }

  const std::uint16_t a_;
  const std::uint16_t b_;
  bool active_ = false;
};

// An account of the test's own on the test database, with the server's rights and at most
// `max_connections` sessions at a time, dropped with the object. ok() says whether it was made.
class LimitedAccount {
 public:
  LimitedAccount(std::string name, int max_connections) : name_(std::move(name)) {
    const std::string script = std::string(TOLVA_SOURCE_DIR) + "/scripts/mariadb.sh";
    ok_ = Shell("printf '%s\\n' '" + password_ + "' | " + script + " account " + name_ +
                " >/dev/null 2>&1");
    for (const char* host : {"127.0.0.1", "localhost"}) {
      ok_ = ok_ && Shell("echo \"ALTER USER '" + name_ + "'@'" + host +
                         "' WITH MAX_USER_CONNECTIONS " + std::to_string(max_connections) +
                         "\" | " + script + " sql >/dev/null 2>&1");
    }
  }
  ~LimitedAccount() {
    Shell(std::string(TOLVA_SOURCE_DIR) + "/scripts/mariadb.sh drop-account " + name_ +
          " >/dev/null 2>&1");
  }
  LimitedAccount(const LimitedAccount&) = delete;
  LimitedAccount& operator=(const LimitedAccount&) = delete;

  bool ok() const { return ok_; }
  MySqlSettings Settings() const {
    MySqlSettings s = TestDatabaseSettings();
    s.user = name_;
    s.password = password_;
    return s;
  }

 private:
  const std::string name_;
  const std::string password_ = "limited-pw";
  bool ok_ = false;
};

// A MariaDB server of the test's own: a fresh data directory, a socket of its own, a port of
// its own on `address` (a free one when `port` is 0), and any login let in with every right.
// Stopped, and its directory removed, with the object. ok() says whether it answers.
class SpareDatabaseServer {
 public:
  explicit SpareDatabaseServer(std::string address = "127.0.0.1", std::uint16_t port = 0)
      : address_(std::move(address)) {
    char pattern[] = "/tmp/tolva-spare-db-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    port_ = port != 0 ? port : FreePort();
    const char* login = std::getenv("USER");
    const std::string user = ::geteuid() == 0 ? "root" : login != nullptr ? login : "";
    if (port_ == 0 || !Shell("mariadb-install-db --no-defaults --datadir=" + dir_ +
                             "/data --user=" + user +
                             " --auth-root-authentication-method=normal --skip-test-db "
                             ">" + dir_ + "/install.log 2>&1")) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // What it says before its error log is open (its limits, say) is no test output.
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDOUT_FILENO);
      ::dup2(quiet, STDERR_FILENO);
      const std::string datadir = "--datadir=" + dir_ + "/data";
      const std::string socket = "--socket=" + dir_ + "/mysqld.sock";
      const std::string port = "--port=" + std::to_string(port_);
      const std::string error_log = "--log-error=" + dir_ + "/error.log";
      const std::string pid_file = "--pid-file=" + dir_ + "/mysqld.pid";
      const std::string run_as = "--user=" + user;
      const std::string bind = "--bind-address=" + address_;
      ::execlp("mariadbd", "mariadbd", "--no-defaults", datadir.c_str(), socket.c_str(),
               port.c_str(), error_log.c_str(), pid_file.c_str(), run_as.c_str(),
               bind.c_str(), "--skip-grant-tables", "--skip-name-resolve",
               "--innodb-buffer-pool-size=16M", "--performance-schema=OFF",
               "--max-connections=500",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 300 && !ok_ && pid_ > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      try {
        MySqlConnection probe(Settings());
        probe.Connect();
        ok_ = true;
      } catch (const DatabaseError&) {
      }
    }
  }
  ~SpareDatabaseServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  SpareDatabaseServer(const SpareDatabaseServer&) = delete;
  SpareDatabaseServer& operator=(const SpareDatabaseServer&) = delete;

  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  // Freezes the server (SIGSTOP) or lets it go on: frozen, its host's kernel still answers
  // for it, accepting connections and acknowledging bytes until its buffers are full.
  void Freeze(bool frozen) const {
    if (pid_ > 0) ::kill(pid_, frozen ? SIGSTOP : SIGCONT);
  }
  // A free port on loopback, for servers of the test's own.
  static std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
  }
  // The test database's login, on this server (no database chosen).
  MySqlSettings Settings() const {
    MySqlSettings s = TestDatabaseSettings();
    s.host = address_;
    s.port = port_;
    s.database.clear();
    return s;
  }

 private:
  const std::string address_;
  std::string dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace tolva::testing

#endif  // TOLVA_DRIVERS_LINK_FAULTS_TESTING_H_
