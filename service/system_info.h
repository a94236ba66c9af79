#ifndef TOLVA_SERVICE_SYSTEM_INFO_H_
#define TOLVA_SERVICE_SYSTEM_INFO_H_

#include <cstdint>
#include <string>

namespace tolva {

// A broken-down date and time, as the platform's time record gives it.
struct TimeRec {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Facts about this computer and its operating system. Every read asks the system afresh and
// keeps nothing, so one object may be read from any thread. No read throws: a fact the system
// will not give reads as the empty text or 0.
//
// The facts were first defined on another platform; on Linux each one stands in as follows:
//   UserName          the effective user's login name (passwd entry, else getlogin), empty
//                     when longer than 20 characters
//   ComputerName      gethostname, empty when longer than 15 characters
//   WindowsDirectory  GetWindowsDir (service/config.h: $WINDIR, else "/etc"), the folder the
//                     server reads its configuration file from; empty when longer than 260
//   SystemDirectory   "/usr/lib", the home of the system's shared libraries
//   CurrentDirectory  getcwd, empty when longer than 260 characters
//   TempPath          $TMPDIR when set and not empty, else "/tmp", always with a trailing
//                     "/"; empty when longer than 260 characters
//   SystemTime        UTC now / local now, in the locale's date format ("%x") and time
//   LocalTime         format ("%X") joined by a blank; the time is left out when it is
//                     exactly midnight
//   LogicalDrives     the mount points of block devices ("/dev/..." sources in
//                     /proc/self/mounts), in mount order, without repeats, joined by ":"
//   OSVersion         kernel name and release ("Linux 6.1.0-18-amd64"), trimmed
//   memory values     /proc/meminfo in KiB: load = percent of MemTotal not MemAvailable;
//                     page file = MemTotal + SwapTotal, available = MemAvailable + SwapFree;
//                     virtual = the address-space limit (RLIMIT_AS, else the user address
//                     space of the architecture), available = that minus this process's
//                     VmSize. Values above 2^32 - 1 KiB read as 2^32 - 1.
//   processor values  architecture by the machine name (x86 0, ARM 5, x86-64 9, ARM64 12,
//                     else 0xFFFF); level = "cpu family" and revision = model * 256 +
//                     stepping from /proc/cpuinfo (0 where the entries are missing);
//                     processor type 386/486/586 by family for x86 (586 from family 5 on),
//                     8664 for x86-64, else 0
//   system values     page size and allocation granularity = sysconf page size; processor
//                     mask = the low 32 bits of this process's CPU affinity; number of
//                     processors = online processors
//   CpuSpeed          the time-stamp counter over a measured ~500 ms sleep (x86 only),
//                     without raising any priority
class TtvAPIThing {
 public:
  TtvAPIThing() = default;
  TtvAPIThing(const TtvAPIThing&) = delete;
  TtvAPIThing& operator=(const TtvAPIThing&) = delete;

  std::string GetUserName() const;
  std::string GetComputerName() const;
  std::string GetWindowsDirectory() const;
  std::string GetSystemDirectory() const;
  std::string GetSystemTime() const;
  std::string GetLocalTime() const;
  std::string GetCurrentDirectory() const;
  std::string GetTempPath() const;
  std::string GetLogicalDrives() const;
  std::string GetOSVersion() const;

  // Index 1..7: memory load (percent), total and available physical memory, total and
  // available page file, total and available virtual address space (KiB). Any other index: 0.
  std::uint32_t GetMemoryValue(int index) const;
  // Index 1..3: processor architecture, level, revision. Any other index: 0.
  std::uint16_t GetProcessorValue(int index) const;
  // Index 1..5: page size, active processor mask, number of processors, processor type,
  // allocation granularity. Any other index: 0.
  std::uint32_t GetSystemValue(int index) const;

  // The processor's name by its level and revision (see ProcessorNameOf).
  std::string GetProcessorName() const;
  // The processor's clock in MHz, measured over about half a second: blocks the caller that
  // long. 0 at once for a processor level below 5.
  double GetCpuSpeed() const;

  std::uint32_t dwMemoryLoad() const { return GetMemoryValue(1); }
  std::uint32_t dwTotalPhys() const { return GetMemoryValue(2); }
  std::uint32_t dwAvailPhys() const { return GetMemoryValue(3); }
  std::uint32_t dwTotalPageFile() const { return GetMemoryValue(4); }
  std::uint32_t dwAvailPageFile() const { return GetMemoryValue(5); }
  std::uint32_t dwTotalVirtual() const { return GetMemoryValue(6); }
  std::uint32_t dwAvailVirtual() const { return GetMemoryValue(7); }
  std::uint16_t ProcessorArchitecture() const { return GetProcessorValue(1); }
  std::uint16_t ProcessorLevel() const { return GetProcessorValue(2); }
  std::uint16_t ProcessorRevision() const { return GetProcessorValue(3); }
  std::uint32_t PageSize() const { return GetSystemValue(1); }
  std::uint32_t ActiveProcessorMask() const { return GetSystemValue(2); }
  std::uint32_t NumberOfProcessors() const { return GetSystemValue(3); }
  std::uint32_t ProcessorType() const { return GetSystemValue(4); }
  std::uint32_t AllocationGranularity() const { return GetSystemValue(5); }

  // "80386", "80486", the Pentium-class names of levels 5 and 6, or "" for any other level.
  static std::string ProcessorNameOf(std::uint16_t level, std::uint16_t revision);
  // GetCpuSpeed for a processor of the given level: 0 below level 5, else a measurement.
  static double CpuSpeedAtLevel(std::uint16_t level);
  // The default date-time text of a time record: the locale's date, a blank and the
  // locale's time; the date alone when the record is exactly midnight (to the millisecond).
  static std::string FormatDefaultDateTime(const TimeRec& rec);
};

}  // namespace tolva

#endif  // TOLVA_SERVICE_SYSTEM_INFO_H_
