#include "service/hospital_facts.h"

#include <charconv>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "drivers/session_identity.h"
#include "service/query_helpers.h"
#include "service/sql_literal.h"
#include "wire/dataset/client_dataset.h"

namespace tolva {
namespace {

// The build passes the project's version; the fallback keeps a build without it honest.
#ifdef TOLVA_VERSION
inline constexpr std::string_view kProgramVersion = TOLVA_VERSION;
#else
inline constexpr std::string_view kProgramVersion = "3.57.12.19";
#endif

inline constexpr std::int32_t kRetryLimit = 3;
inline constexpr char kSelfExe[] = "/proc/self/exe";

// The facts every reader shares: LoadHospitalInfo publishes a whole new set at once, so a
// reader never sees half of one.
struct PublishedFacts {
  Mutex mutex;
  std::shared_ptr<const HospitalFactSet> facts GUARDED_BY(mutex) =
      std::make_shared<HospitalFactSet>();
};

PublishedFacts& Published() {
  static PublishedFacts published;
  return published;
}

// Reads whose values nothing uses; some may fail without ending the start.
template <typename Read>
void Quietly(Read read) {
  try {
    read();
  } catch (const std::exception&) {
    // Optional settings and lookups: their absence must not stop the server.
  }
}

}  // namespace

std::string_view ProgramVersion() { return kProgramVersion; }

std::string GetFileVersionText(const std::string& file_name) {
  std::error_code ec;
  if (file_name.empty() || !std::filesystem::exists(file_name, ec)) return {};
  if (std::filesystem::equivalent(file_name, kSelfExe, ec) && !ec) {
    return std::string(kProgramVersion);
  }
  return {};
}

void LoadHospitalInfo(DbSession& c) {
  auto facts = std::make_shared<HospitalFactSet>();
  facts->ComputerName = GetLocalComputerName();
  std::error_code ec;
  facts->AppVersion = GetFileVersionText(std::filesystem::read_symlink(kSelfExe, ec).string());
  facts->HospitalCode = VariantText(GetSqlData(c, "select hospitalcode from opdconfig"));
  facts->HospitalName = VariantText(GetSqlData(c, "select hospitalname from opdconfig"));

  {
    // Reading the place columns proves the table has them, whatever the row holds.
    TClientDataSet place;
    OpenSqlDataSet(place, c,
                   "select * from hospcode where hospcode=" + QuoteSqlLiteral(facts->HospitalCode));
    if (place.RecordCount() > 0) {
      place.First();
      for (const char* column : {"chwpart", "amppart", "tmbpart"}) {
        (void)place.FieldByName(column).AsString();
      }
    }
  }
  Quietly([&] {
    const std::string digits = GetSysVar(c, "hn_digit");
    int value = 0;
    (void)std::from_chars(digits.data(), digits.data() + digits.size(), value);
  });
  (void)GetSysVar(c, "dm_clinic_code");
  (void)GetSqlData(c, "select income_drug from opdconfig");
  (void)GetSqlData(c, "select income_nondrug from opdconfig");
  (void)GetSysVar(c, "non_drug_account_income");
  (void)GetSysVar(c, "NURSE_SERVICE_INCOME");
  Quietly([&] {
    (void)GetSqlData(
        c, "select income from income where income_group = \"14\" order by income limit 1");
  });
  Quietly([&] { (void)GetSqlData(c, "select pt_subtype from pt_subtype where pcu=\"Y\""); });
  facts->RetryLimit = kRetryLimit;

  PublishedFacts& published = Published();
  MutexLock lock(published.mutex);
  published.facts = std::move(facts);
}

std::shared_ptr<const HospitalFactSet> HospitalFacts() {
  PublishedFacts& published = Published();
  MutexLock lock(published.mutex);
  return published.facts;
}

std::string HospitalCode() { return HospitalFacts()->HospitalCode; }
std::string HospitalName() { return HospitalFacts()->HospitalName; }
std::string ComputerName() { return HospitalFacts()->ComputerName; }
std::string AppVersion() { return HospitalFacts()->AppVersion; }
std::int32_t RetryLimit() { return HospitalFacts()->RetryLimit; }

}  // namespace tolva
