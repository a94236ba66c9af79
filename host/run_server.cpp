#include "host/run_server.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>

#include "base/log.h"
#include "host/app_util.h"
#include "host/console_control.h"
#include "host/diagnostic_log.h"
#include "host/start_screen.h"
#include "service/config.h"
#include "service/db_session.h"
#include "service/pelmo_dm.h"

namespace tolva {
namespace {

inline constexpr std::int32_t kIdlePriority = -1;
inline constexpr std::string_view kProgramName = "tolva-keld";

std::shared_ptr<ConsoleScreen> MakeTerminalConsole() {
  return std::make_shared<TCONSOLEControl>(NewFdConsoleOutput(STDOUT_FILENO));
}

// Ends delivery into the module: true when no thread that reaches it is left running.
bool StopDelivery(TPelmoDM& dm, std::chrono::milliseconds bound) {
  if (!dm.StopService) return true;
  try {
    return dm.StopService(std::chrono::steady_clock::now() + bound);
  } catch (const std::exception& e) {
    log::Error(std::string("Stopping the service failed: ") + e.what());
    return false;
  }
}

void ReportStartFailure(std::string_view reason) {
  log::Error("Start failed: " + std::string(reason));
  std::cerr << kProgramName << ": start failed: " << reason << std::endl;
}

}  // namespace

void WaitForEnter(std::istream& input) {
  std::string ignored;
  std::getline(input, ignored);
}

void RunServer(const ServerProcess& process) {
  (void)SetPriority(kIdlePriority);
  SetConsole(process.make_console ? process.make_console() : MakeTerminalConsole());
  auto dm = std::make_unique<TPelmoDM>();
  PelmoDM = dm.get();
  try {
    const std::string path = process.config_path.empty() ? ConfigFilePath() : process.config_path;
    dm->LoadConfig(path, process.arguments);
  } catch (...) {
    // No thread exists yet; the screen keeps its colour.
    PelmoDM = nullptr;
    SetConsole(nullptr);
    throw;
  }

  std::exception_ptr failure;
  try {
    ShowServerInfo(*dm, process.steps);
    if (process.steps.StartServer) process.steps.StartServer(*dm);
    {
      // The request echo may already be writing row 12 from a bus thread.
      ScreenTransaction screen;
      ConsoleGotoXY(1, 12);
      ConsoleWrite(kStartedText);
    }
    if (process.input != nullptr) WaitForEnter(*process.input);
  } catch (...) {
    failure = std::current_exception();
  }

  // Delivery stops before anything is released: a message handled after this point would
  // otherwise reach a released console or data module. A request under way may be waiting
  // for a stalled statement, which its time limit ends, or on a dead path or a frozen
  // database the kernel's horizon.
  const bool stopped = StopDelivery(
      *dm, process.stop_bound + std::max({std::chrono::milliseconds(std::chrono::seconds(
                                               dm->Config().DbStatementTimeout)),
                                           dm->MyConnection1().StallHorizon(),
                                           dm->SerialConnection().StallHorizon()}));
  Console()->TextColor(console_color::kBrightWhite);
  SetConsole(nullptr);
  if (stopped) {
    PelmoDM = nullptr;
    dm.reset();
  } else {
    log::Error("Service threads still running at shutdown; the data module is kept");
    (void)dm.release();  // deliberately alive until the process ends
  }
  if (failure) std::rethrow_exception(failure);
}

int ProgramMain(int argc, char** argv) {
  // A closed standard output or log viewer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  TolvaApplicationUtilInitialization();

  const std::string program = ProgramFileName();
  const std::string app = program.empty() ? std::string(kProgramName)
                                          : std::filesystem::path(program).filename().string();
  std::string log_target(config_default::kLogTarget);
  LogFileLimits log_limits;
  try {
    const ServerConfig config = ReadConfig(ConfigFilePath(), {});
    log_target = config.LogTarget;
    log_limits = {config.LogMaxBytes, config.LogMaxFiles};
  } catch (...) {
    // The start reads the file again and reports its failure itself.
  }
  SetUpDiagnosticLog(log_target, app, log_limits);

  ServerProcess process;
  if (argc > 1) process.arguments.assign(argv + 1, argv + argc);
  process.input = &std::cin;
  process.steps = ServiceSteps();

  int exit_code = 0;
  try {
    RunServer(process);
  } catch (const std::exception& e) {
    ReportStartFailure(e.what());
    exit_code = 1;
  } catch (...) {
    ReportStartFailure("unknown error");
    exit_code = 1;
  }
  WaitForEnter(std::cin);
  return exit_code;
}

}  // namespace tolva
