#include "service/periphery/remote_dataset.h"

#include <array>
#include <ctime>
#include <exception>
#include <thread>
#include <utility>

#include "service/console_screen.h"
#include "service/periphery/remote_call.h"

namespace tolva {
namespace {

inline constexpr std::uint16_t kYellow = console_color::kYellow;
inline constexpr std::size_t kShownStatementChars = 100;
inline constexpr std::chrono::milliseconds kReadyRetryWait{2000};
inline constexpr std::chrono::milliseconds kPollWait{1000};
// The readiness poll counter runs 1..16: the 16th wait ends a cycle and the next poll goes
// at once.
inline constexpr int kPollCycle = 15;
inline constexpr int kDoneRowBlanks = 58;
inline constexpr std::string_view kTooManyErrors = "Too many error : operation abort";

// Whether the statement, trimmed of blanks and control characters at both ends and in upper
// case, begins with SELECT.
bool IsSelect(std::string_view sql) {
  while (!sql.empty() && static_cast<unsigned char>(sql.front()) <= ' ') sql.remove_prefix(1);
  constexpr std::string_view kSelect = "SELECT";
  if (sql.size() < kSelect.size()) return false;
  for (std::size_t i = 0; i < kSelect.size(); ++i) {
    char c = sql[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kSelect[i]) return false;
  }
  return true;
}

}  // namespace

std::string DayTimeText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  std::array<char, 32> buf{};
  std::size_t n = std::strftime(buf.data(), buf.size(), "%d %H:%M:%S", &tm);
  return std::string(buf.data(), n);
}

void DataSetProvider1UpdateError(std::string_view message, std::string_view sql) {
  ConsoleStatusLine(std::string(message) + "\r" + std::string(sql));
}

RemoteDataSetClient::RemoteDataSetClient(const RemoteFunctionClient& module,
                                         DataSetTextCodec codec, RemoteDataSetOptions options)
    : module_(module), codec_(std::move(codec)), options_(std::move(options)) {
  if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds ms) {
    std::this_thread::sleep_for(ms);
  };
  if (!options_.now_text) options_.now_text = DayTimeText;
}

std::int64_t RemoteDataSetClient::WaitServerReady() {
  for (int errors = 0;;) {
    try {
      TRTCGetCDS call(module_, options_.hospital_code);
      return call.GetServerReady();
    } catch (const std::exception&) {
      // Any failure counts, the server's own exception included: a server that is starting
      // up may refuse calls for a while. The wait also follows the last failure.
      ++errors;
      options_.sleep(kReadyRetryWait);
      if (errors > options_.retry_limit) throw RemoteCallError(std::string(kTooManyErrors));
    }
  }
}

RemotePacket RemoteDataSetClient::GetRemoteDataSet(std::string_view sql) {
  const CursorPosition saved = Console()->CursorPos();
  const int h = Console()->WindowHeight();
  ShowOperation("DW Get : ", sql, h);
  AwaitReady(false);

  RemotePacket result;
  for (int errors = 0;;) {
    try {
      TRTCGetCDS call(module_, options_.hospital_code);
      // The HTTP client connects on demand within each call, so there is nothing to wait for
      // here; the two words keep the progress row the operator knows.
      ConsoleWrite("connecting...");
      ConsoleWrite("done.");
      if (!IsSelect(sql)) {
        // Other statements run on the server for their effect alone.
        try {
          (void)call.GetCDS(sql);
        } catch (const std::exception&) {
        }
        result.reset();
      } else {
        ConsoleWrite(" fetching...");
        result = codec_.text_to_packet(call.GetCDS(sql));
        ConsoleWrite("done.");
      }
      break;
    } catch (const std::exception& e) {
      // A text the dataset layer cannot read fails the attempt like a failed call. The next
      // attempt goes at once; its progress continues behind the error row, where the cursor
      // now is. On giving up the cursor is left there.
      ++errors;
      ShowFailedStatement(sql, h);
      ReportFailure(" RTC-GETDATA [", errors, e.what());
      if (errors > options_.retry_limit) throw RemoteCallError(std::string(kTooManyErrors));
    }
  }
  {
    ScreenTransaction screen;
    screen->GotoXY(1, h - 3);
    screen->TextColor(kYellow);
    screen->WriteText("DW :" + std::string(kDoneRowBlanks, ' '));
    screen->GotoXY(saved.x, saved.y);
  }
  return result;
}

std::int64_t RemoteDataSetClient::UpdateRemoteDataSet(std::string_view sql,
                                                      const RemotePacket& delta) {
  const CursorPosition saved = Console()->CursorPos();
  ShowOperation("DW Update : ", sql, Console()->WindowHeight());
  AwaitReady(true);

  // No connect step here: the call itself connects, and an update writes no error row.
  std::int64_t result = 0;
  for (int errors = 0;;) {
    try {
      TRTCGetCDS call(module_, options_.hospital_code);
      ConsoleWrite("Updating...");
      result = call.UpdateCDS(codec_.packet_to_text(delta), sql);
      ConsoleWrite(" done");
      break;
    } catch (const std::exception& e) {
      ++errors;
      ReportFailure(" RTC-UPDATEDATA [", errors, e.what());
      if (errors > options_.retry_limit) throw RemoteCallError(std::string(kTooManyErrors));
    }
  }
  ConsoleGotoXY(saved.x, saved.y);
  return result;
}

void RemoteDataSetClient::ShowOperation(std::string_view label, std::string_view sql, int h) {
  ScreenTransaction screen;
  screen->GotoXY(1, h - 3);
  screen->TextColor(kYellow);
  screen->ClearLine();
  screen->WriteText(std::string(label) + std::string(sql.substr(0, kShownStatementChars)));
  screen->GotoXY(1, h - 4);
  screen->ClearLine();
}

void RemoteDataSetClient::ShowFailedStatement(std::string_view sql, int h) {
  ScreenTransaction screen;
  screen->GotoXY(1, h - 5);
  screen->TextColor(kYellow);
  screen->ClearLine();
  screen->WriteText("ERROR : " + std::string(sql));
}

void RemoteDataSetClient::AwaitReady(bool growing) {
  for (int n = 0;;) {
    ++n;
    if (n > 1) options_.sleep(growing ? n * kPollWait : kPollWait);
    if (n > kPollCycle) n = 0;
    if (WaitServerReady() == 0) return;
  }
}

void RemoteDataSetClient::ReportFailure(std::string_view tag, int errors,
                                        std::string_view message) {
  ConsoleStatusLine(options_.now_text() + std::string(tag) + std::to_string(errors) + "/" +
                     std::to_string(options_.retry_limit) + "] " + std::string(message));
}

}  // namespace tolva
