#ifndef TOLVA_SERVICE_HOSPITAL_FACTS_H_
#define TOLVA_SERVICE_HOSPITAL_FACTS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tolva {

class DbSession;

// What every answer says about where it comes from. Text from the database is TIS-620.
struct HospitalFactSet {
  std::string HospitalCode;     // "hospitalcode" of table opdconfig (first row); empty if none
  std::string HospitalName;     // "hospitalname" of table opdconfig (first row); empty if none
  std::string ComputerName;     // this machine's name
  std::string AppVersion;       // the running program's version
  std::int32_t RetryLimit = 0;  // failed attempts allowed to the remote-data calls
};

// The version of this program, "3.57.12.19": built in, since an executable here carries no
// version resource to read it from.
std::string_view ProgramVersion();

// Loads the facts and publishes them for the readers below, in this order: the computer
// name, the program version, the hospital's code and name, then the further start-up reads
// whose effects count (the hospcode row of the code; the settings "hn_digit",
// "dm_clinic_code", "non_drug_account_income" and "NURSE_SERVICE_INCOME", each created
// empty when missing; the drug and non-drug income codes; the first income of group 14 and
// the pt_subtype flagged pcu), and the retry limit 3. Only the "hn_digit", income-group
// and pt_subtype reads fail quietly; every other failure (an unreachable database, a
// missing table or column) is raised and nothing is published.
//
// Runs on the main thread at start, before any reader thread exists.
void LoadHospitalInfo(DbSession& session);

// The facts last published; empty texts and a retry limit of 0 before the first load.
// Thread-safe: readers on any thread see one whole set.
std::shared_ptr<const HospitalFactSet> HospitalFacts();

// Convenience readers of HospitalFacts(). Thread-safe.
std::string HospitalCode();
std::string HospitalName();
std::string ComputerName();
std::string AppVersion();
std::int32_t RetryLimit();

// The file version of the file at `file_name`: ProgramVersion() for the running program's
// own file, and empty for every other file (no other file's version can be read) and for a
// file that does not exist. Never fails.
std::string GetFileVersionText(const std::string& file_name);

}  // namespace tolva

#endif  // TOLVA_SERVICE_HOSPITAL_FACTS_H_
