#include "service/system_info.h"

#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "service/config.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define TOLVA_HAVE_TSC 1
#endif

namespace tolva {
namespace {

// The length limits of the fixed buffers the facts were first read into: a buffer of n bytes
// holds n - 1 characters and its terminating zero, and a longer fact reads as empty.
inline constexpr std::size_t kUserNameMax = 21 - 1;
inline constexpr std::size_t kComputerNameMax = 16 - 1;
inline constexpr std::size_t kPathMax = 261 - 1;

inline constexpr std::uint16_t kArchX86 = 0;
inline constexpr std::uint16_t kArchArm = 5;
inline constexpr std::uint16_t kArchX64 = 9;
inline constexpr std::uint16_t kArchArm64 = 12;
inline constexpr std::uint16_t kArchUnknown = 0xFFFF;

inline constexpr std::uint64_t kKiB = 1024;
inline constexpr std::uint64_t kMaxValue = std::numeric_limits<std::uint32_t>::max();
// User address space without a limit: 47 bits on 64-bit systems, 3 GiB on 32-bit ones.
inline constexpr std::uint64_t kUserSpaceBytes =
    sizeof(void*) == 8 ? std::uint64_t{1} << 47 : std::uint64_t{3} << 30;

std::string LimitedOrEmpty(std::string text, std::size_t max) {
  return text.size() <= max ? text : std::string();
}

std::uint32_t Saturate(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min(value, kMaxValue));
}

// "Key:   value kB" lines of a /proc file, value in the file's own unit. A file that cannot
// be read gives an empty map, so every fact taken from it reads as 0.
std::map<std::string, std::uint64_t> ReadProcValues(const char* path) {
  std::map<std::string, std::uint64_t> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream rest(line.substr(colon + 1));
    std::uint64_t v = 0;
    if (rest >> v) values[line.substr(0, colon)] = v;
  }
  return values;
}

// The "key : value" entries of the first processor in /proc/cpuinfo. The processors of one
// machine share family and model, so the first one speaks for all.
std::map<std::string, std::string> ReadFirstCpu() {
  std::map<std::string, std::string> entries;
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line) && !line.empty()) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto key = line.substr(0, colon);
    key.erase(key.find_last_not_of(" \t") + 1);
    auto value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    entries[key] = value;
  }
  return entries;
}

unsigned long ParseCpuNumber(const std::map<std::string, std::string>& cpu, const char* key) {
  auto it = cpu.find(key);
  if (it == cpu.end()) return 0;
  try {
    return std::stoul(it->second, nullptr, 0);
  } catch (...) {
    return 0;
  }
}

std::string MachineName() {
  utsname u{};
  return uname(&u) == 0 ? std::string(u.machine) : std::string();
}

// The architecture codes callers of these facts already know from the other platform.
std::uint16_t ArchitectureOf(const std::string& machine) {
  if (machine == "x86_64") return kArchX64;
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return kArchX86;
  if (machine == "aarch64" || machine == "arm64") return kArchArm64;
  if (machine.starts_with("arm")) return kArchArm;
  return kArchUnknown;
}

std::string CurrentTimeText(bool utc) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm tm{};
  if (utc ? gmtime_r(&t, &tm) == nullptr : localtime_r(&t, &tm) == nullptr) return {};
  return TtvAPIThing::FormatDefaultDateTime({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                             tm.tm_hour, tm.tm_min, tm.tm_sec,
                                             static_cast<int>(ms.count())});
}

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
}

}  // namespace

std::string TtvAPIThing::GetUserName() const {
  // The passwd entry names the user the process acts as; getlogin only knows the user of
  // the controlling terminal, which a service started without one does not have.
  std::array<char, 1024> buf{};
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return LimitedOrEmpty(found->pw_name, kUserNameMax);
  }
  if (getlogin_r(buf.data(), buf.size()) == 0) return LimitedOrEmpty(buf.data(), kUserNameMax);
  return {};
}

std::string TtvAPIThing::GetComputerName() const {
  std::array<char, 256> buf{};
  if (gethostname(buf.data(), buf.size() - 1) != 0) return {};
  return LimitedOrEmpty(buf.data(), kComputerNameMax);
}

std::string TtvAPIThing::GetWindowsDirectory() const {
  return LimitedOrEmpty(GetWindowsDir(), kPathMax);
}

std::string TtvAPIThing::GetSystemDirectory() const { return "/usr/lib"; }

std::string TtvAPIThing::GetSystemTime() const { return CurrentTimeText(true); }

std::string TtvAPIThing::GetLocalTime() const { return CurrentTimeText(false); }

std::string TtvAPIThing::GetCurrentDirectory() const {
  std::array<char, 4096> buf{};
  if (getcwd(buf.data(), buf.size()) == nullptr) return {};
  return LimitedOrEmpty(buf.data(), kPathMax);
}

std::string TtvAPIThing::GetTempPath() const {
  std::string path = EnvOr("TMPDIR", "/tmp");
  if (path.back() != '/') path.push_back('/');
  return LimitedOrEmpty(std::move(path), kPathMax);
}

std::string TtvAPIThing::GetLogicalDrives() const {
  std::ifstream in("/proc/self/mounts");
  std::vector<std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string source, mount_point;
    if (!(fields >> source >> mount_point) || !source.starts_with("/dev/")) continue;
    if (std::find(seen.begin(), seen.end(), mount_point) == seen.end()) {
      seen.push_back(mount_point);
    }
  }
  std::string text;
  for (const auto& m : seen) {
    if (!text.empty()) text.push_back(':');
    text += m;
  }
  return text;
}

std::string TtvAPIThing::GetOSVersion() const {
  utsname u{};
  if (uname(&u) != 0) return {};
  std::string text = std::string(u.sysname) + " " + u.release;
  text.erase(0, text.find_first_not_of(' '));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::uint32_t TtvAPIThing::GetMemoryValue(int index) const {
  if (index < 1 || index > 7) return 0;
  if (index >= 6) {
    // The address space this process may use, and what of it is not yet mapped.
    std::uint64_t total = kUserSpaceBytes;
    rlimit lim{};
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) total = lim.rlim_cur;
    total /= kKiB;
    if (index == 6) return Saturate(total);
    std::uint64_t used = ReadProcValues("/proc/self/status")["VmSize"];
    return Saturate(total > used ? total - used : 0);
  }
  // MemAvailable counts reclaimable cache as available, as the other platform does; kernels
  // before 3.14 lack it, and MemFree is the nearest they have. Swap plays the page file: the
  // commit limit is memory plus page file there, so both are added.
  auto mem = ReadProcValues("/proc/meminfo");  // already in KiB
  std::uint64_t total = mem["MemTotal"];
  std::uint64_t avail = std::min(mem.count("MemAvailable") ? mem["MemAvailable"] : mem["MemFree"],
                                 total);
  switch (index) {
    case 1:
      return total == 0 ? 0 : static_cast<std::uint32_t>((total - avail) * 100 / total);
    case 2:
      return Saturate(total);
    case 3:
      return Saturate(avail);
    case 4:
      return Saturate(total + mem["SwapTotal"]);
    default:
      return Saturate(avail + mem["SwapFree"]);
  }
}

std::uint16_t TtvAPIThing::GetProcessorValue(int index) const {
  switch (index) {
    case 1:
      return ArchitectureOf(MachineName());
    case 2:
      return static_cast<std::uint16_t>(ParseCpuNumber(ReadFirstCpu(), "cpu family"));
    case 3: {
      // The revision packs model and stepping into one word, high byte and low byte.
      auto cpu = ReadFirstCpu();
      return static_cast<std::uint16_t>((ParseCpuNumber(cpu, "model") << 8) |
                                        (ParseCpuNumber(cpu, "stepping") & 0xFF));
    }
    default:
      return 0;
  }
}

std::uint32_t TtvAPIThing::GetSystemValue(int index) const {
  switch (index) {
    case 1:
    case 5: {
      // Linux maps memory page by page, so the page is also the allocation granularity.
      long page = sysconf(_SC_PAGESIZE);
      return page > 0 ? static_cast<std::uint32_t>(page) : 0;
    }
    case 2: {
      cpu_set_t set;
      CPU_ZERO(&set);
      if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
      std::uint32_t mask = 0;
      for (int i = 0; i < 32; ++i) {
        if (CPU_ISSET(i, &set)) mask |= std::uint32_t{1} << i;
      }
      return mask;
    }
    case 3: {
      long n = sysconf(_SC_NPROCESSORS_ONLN);
      return n > 0 ? static_cast<std::uint32_t>(n) : 0;
    }
    case 4: {
      // The old processor-type codes: 386, 486 and 586 (every Pentium and later) for 32-bit
      // x86, 8664 for x86-64; other architectures have no code.
      std::uint16_t arch = GetProcessorValue(1);
      if (arch == kArchX64) return 8664;
      if (arch != kArchX86) return 0;
      std::uint16_t level = GetProcessorValue(2);
      return level <= 3 ? 386 : level == 4 ? 486 : 586;
    }
    default:
      return 0;
  }
}

std::string TtvAPIThing::GetProcessorName() const {
  return ProcessorNameOf(GetProcessorValue(2), GetProcessorValue(3));
}

double TtvAPIThing::GetCpuSpeed() const { return CpuSpeedAtLevel(GetProcessorValue(2)); }

std::string TtvAPIThing::ProcessorNameOf(std::uint16_t level, std::uint16_t revision) {
  switch (level) {
    case 3:
      return "80386";
    case 4:
      return "80486";
    case 5:
      if (revision == 1792) return "AMD K6";
      if (revision == 2060) return "AMD K6-2";
      if (revision == 1027) return "Intel Pentium";
      return "Pentium";
    case 6:
      if (revision < 1000) return "Pentium Pro";
      if (revision < 1500) return "Pentium II";
      if (revision < 2000) return "Pentium III";
      return "Unknow Processor - Pentium Class";
    default:
      return {};
  }
}

double TtvAPIThing::CpuSpeedAtLevel(std::uint16_t level) {
  if (level < 5) return 0;
#ifdef TOLVA_HAVE_TSC
  // The process keeps its priority: a real-time class would stall every other thread of the
  // server for half a second. The counter is divided by the time really slept instead, so a
  // late wake-up does not inflate the figure.
  using Clock = std::chrono::steady_clock;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto t0 = Clock::now();
  std::uint64_t c0 = __rdtsc();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::uint64_t c1 = __rdtsc();
  auto t1 = Clock::now();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count();
  return us > 0 ? static_cast<double>(c1 - c0) / static_cast<double>(us) : 0;
#else
  return 0;
#endif
}

std::string TtvAPIThing::FormatDefaultDateTime(const TimeRec& rec) {
  std::tm tm{};
  tm.tm_year = rec.year - 1900;
  tm.tm_mon = rec.month - 1;
  tm.tm_mday = rec.day;
  tm.tm_hour = rec.hour;
  tm.tm_min = rec.minute;
  tm.tm_sec = rec.second;
  bool midnight = rec.hour == 0 && rec.minute == 0 && rec.second == 0 && rec.millisecond == 0;
  std::array<char, 128> buf{};
  std::size_t n = std::strftime(buf.data(), buf.size(), midnight ? "%x" : "%x %X", &tm);
  return std::string(buf.data(), n);
}

}  // namespace tolva
