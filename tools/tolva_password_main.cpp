// tolva-password: makes the stored form of the database password for the configuration
// file's PASSWORD key.
//
// usage: tolva-password [--config PATH] < password
//
// The password is read from standard input (one line, its line ending dropped), never from
// the command line, where every user of the machine could see it. On a terminal the typing
// is not echoed. The pass phrase is PASSWORD_PHRASE of the configuration file (default: the
// file in the system directory), or the built-in phrase when the key is missing.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "service/config.h"
#include "service/password.h"

namespace {

constexpr std::string_view kUsage = "usage: tolva-password [--config PATH] < password\n";

// Turns terminal echo off for its lifetime when standard input is a terminal.
class NoEcho {
 public:
  NoEcho() {
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    if (active_) std::cerr << "Password: " << std::flush;
  }
  ~NoEcho() {
    if (!active_) return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    std::cerr << '\n';
  }

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string config_path = tolva::ConfigFilePath();
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config" && i + 1 < args.size()) {
      config_path = args[++i];
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }

  std::string password;
  {
    NoEcho no_echo;
    std::getline(std::cin, password);
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();

  try {
    const tolva::ServerConfig config = tolva::ReadConfig(config_path, {});
    std::cout << tolva::EncryptText(password, config.PasswordPhrase) << '\n';
  } catch (const std::exception& e) {
    std::cerr << "tolva-password: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
