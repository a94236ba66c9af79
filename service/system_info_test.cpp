/*
 * Checks TtvAPIThing against the machine the test runs on and against fixed inputs.
 * FactsArePlausible compares the facts with each other and with standard-library answers.
 * DirectoriesFollowTheEnvironment sets TMPDIR and WINDIR per case and at the length limit, and
 * unsets both at its end. The last three tests call the static helpers directly, so their results
 * do not depend on the host.
 */
#include "service/system_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tolva {
namespace {

TEST(SystemInfo, FactsArePlausible) {
  TtvAPIThing api;
  EXPECT_FALSE(api.GetComputerName().empty());
  EXPECT_LE(api.GetComputerName().size(), 15u);
  EXPECT_LE(api.GetUserName().size(), 20u);
  EXPECT_EQ(api.GetSystemDirectory(), "/usr/lib");
  EXPECT_TRUE(api.GetOSVersion().starts_with("Linux ")) << api.GetOSVersion();
  // Holds only while the working directory has at most 260 characters; a longer one reads as
  // empty.
  EXPECT_EQ(api.GetCurrentDirectory(), std::filesystem::current_path().string());
  EXPECT_FALSE(api.GetLocalTime().empty());
  EXPECT_FALSE(api.GetSystemTime().empty());

  EXPECT_LE(api.dwMemoryLoad(), 100u);
  EXPECT_GT(api.dwTotalPhys(), 0u);
  EXPECT_LE(api.dwAvailPhys(), api.dwTotalPhys());
  // The page-file total is MemTotal plus SwapTotal, and both saturate at the same cap, so it
  // cannot fall below the physical total.
  EXPECT_GE(api.dwTotalPageFile(), api.dwTotalPhys());
  EXPECT_LE(api.dwAvailVirtual(), api.dwTotalVirtual());
  EXPECT_EQ(api.GetMemoryValue(0), 0u);
  EXPECT_EQ(api.GetMemoryValue(8), 0u);

  EXPECT_GT(api.PageSize(), 0u);
  EXPECT_EQ(api.AllocationGranularity(), api.PageSize());
  EXPECT_GE(api.NumberOfProcessors(), 1u);
  EXPECT_NE(api.ActiveProcessorMask(), 0u);
  // Index 4 is past the processor values (1..3) and index 6 is past the system values (1..5), so
  // both read 0.
  EXPECT_EQ(api.GetProcessorValue(4), 0u);
  EXPECT_EQ(api.GetSystemValue(6), 0u);
#if defined(__x86_64__)
  EXPECT_EQ(api.ProcessorArchitecture(), 9);
  EXPECT_EQ(api.ProcessorType(), 8664u);
  EXPECT_GE(api.ProcessorLevel(), 5);
#endif
}

TEST(SystemInfo, DirectoriesFollowTheEnvironment) {
  TtvAPIThing api;
  struct Case {
    const char* tmpdir;  // nullptr: unset
    const char* windir;
    std::string temp_path;
    std::string windows_dir;
  } cases[] = {
      {nullptr, nullptr, "/tmp/", "/etc"},
      {"", "", "/tmp/", "/etc"},
      {"/var/tmp", "/opt/tolva", "/var/tmp/", "/opt/tolva"},
      {"/var/tmp/", "/", "/var/tmp/", "/"},
  };
  for (const auto& c : cases) {
    // Each case sets or unsets both variables, so no case inherits the previous case's
    // environment.
    c.tmpdir ? setenv("TMPDIR", c.tmpdir, 1) : unsetenv("TMPDIR");
    c.windir ? setenv("WINDIR", c.windir, 1) : unsetenv("WINDIR");
    EXPECT_EQ(api.GetTempPath(), c.temp_path);
    EXPECT_EQ(api.GetWindowsDirectory(), c.windows_dir);
  }
  // A path that would not fit the 261-byte buffer reads as empty, not cut short.
  std::string long_dir = "/" + std::string(259, 'x');
  setenv("WINDIR", long_dir.c_str(), 1);
  // long_dir has 260 characters, exactly kPathMax, so it is kept.
  EXPECT_EQ(api.GetWindowsDirectory(), long_dir);
  setenv("WINDIR", (long_dir + "y").c_str(), 1);
  EXPECT_EQ(api.GetWindowsDirectory(), "");
  std::string long_tmp = long_dir.substr(1);  // 259 characters, 260 with the added "/"
  setenv("TMPDIR", long_tmp.c_str(), 1);
  EXPECT_EQ(api.GetTempPath(), long_tmp + "/");
  setenv("TMPDIR", long_dir.c_str(), 1);
  // Here the added slash makes 261 characters, one past the limit.
  EXPECT_EQ(api.GetTempPath(), "");
  unsetenv("WINDIR");
  unsetenv("TMPDIR");
}

TEST(SystemInfo, ProcessorNameByLevelAndRevision) {
  struct Case {
    std::uint16_t level, revision;
    const char* name;
  } cases[] = {
      {3, 0, "80386"},          {4, 0, "80486"},
      {5, 1792, "AMD K6"},      {5, 2060, "AMD K6-2"},
      {5, 1027, "Intel Pentium"}, {5, 1, "Pentium"},
      {6, 999, "Pentium Pro"},  {6, 1000, "Pentium II"},
      {6, 1499, "Pentium II"},  {6, 1500, "Pentium III"},
      {6, 1999, "Pentium III"}, {6, 2000, "Unknow Processor - Pentium Class"},
      {6, 0xFFFF, "Unknow Processor - Pentium Class"},
      {2, 0, ""},               {7, 0, ""},
      {26, 0x0201, ""},
  };
  for (const auto& c : cases) {
    // Revisions 999/1000, 1499/1500 and 1999/2000 pin the three < bounds of level 6; level 26
    // stands for any level above 6.
    EXPECT_EQ(TtvAPIThing::ProcessorNameOf(c.level, c.revision), c.name)
        << c.level << "/" << c.revision;
  }
}

TEST(SystemInfo, CpuSpeedIsZeroBelowLevelFiveAndMeasuredAbove) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TtvAPIThing::CpuSpeedAtLevel(0), 0.0);
  EXPECT_EQ(TtvAPIThing::CpuSpeedAtLevel(4), 0.0);
  // A measurement sleeps over half a second; far less shows none was made, even on a busy
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
#if defined(__x86_64__)
  // Level 6 passes the level check, so this call really sleeps about half a second; the bounds
  // only reject a failed or far-off measurement.
  double mhz = TtvAPIThing::CpuSpeedAtLevel(6);
  EXPECT_GT(mhz, 100.0);
  EXPECT_LT(mhz, 20000.0);
#endif
}

TEST(SystemInfo, DefaultDateTimeLeavesOutMidnight) {
  // The test process runs in the "C" locale: "%x" is mm/dd/yy and "%X" is hh:mm:ss.
  EXPECT_EQ(TtvAPIThing::FormatDefaultDateTime({2024, 3, 14, 10, 5, 9, 0}), "03/14/24 10:05:09");
  EXPECT_EQ(TtvAPIThing::FormatDefaultDateTime({2024, 3, 14, 0, 0, 0, 0}), "03/14/24");
  // One millisecond past midnight is not midnight, so the time is printed even though %X shows no
  // milliseconds.
  EXPECT_EQ(TtvAPIThing::FormatDefaultDateTime({2024, 3, 14, 0, 0, 0, 1}), "03/14/24 00:00:00");
}

}  // namespace
}  // namespace tolva
