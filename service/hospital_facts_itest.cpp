/*
 * Integration tests for LoadHospitalInfo and GetFileVersionText on a private database. A first
 * start publishes the facts and creates the missing settings. Guarded reads survive missing
 * tables, while an unguarded one ends the load, and only the running program has a version.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "drivers/mysql_connection.h"
#include "drivers/mysql_session.h"
#include "drivers/session_identity.h"
#include "service/data_packet.h"
#include "service/hospital_facts.h"
#include "service/private_database_testing.h"

namespace tolva {
namespace {

// The four settings the start-up reads; the test database holds two of them, so a load must add
// two, left null.
constexpr std::string_view kStartNames =
    "('hn_digit', 'dm_clinic_code', 'non_drug_account_income', 'NURSE_SERVICE_INCOME')";

class HospitalFactsTest : public ::testing::Test {
 protected:
  // Each test gets a fresh private database, a connection and a session on DBLock, and is skipped
  // when ClientDataSetMissing answers a reason.
  void SetUp() override {
    db_ = std::make_unique<testing::PrivateDatabase>("keld_facts_");
    c_ = std::make_unique<MySqlConnection>(db_->Settings());
    s_ = std::make_unique<MySqlSession>(*c_, DBLock());
    const std::string missing = testing::ClientDataSetMissing(*s_);
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
  // Answers the first column of the first row, or empty for no row or a NULL.
  std::string Value(const std::string& sql) {
    MySqlResult r = c_->Query(sql);
    return r.Next() && r.Value(0) ? std::string(*r.Value(0)) : std::string();
  }

  std::unique_ptr<testing::PrivateDatabase> db_;
  std::unique_ptr<MySqlConnection> c_;
  std::unique_ptr<MySqlSession> s_;
};

TEST_F(HospitalFactsTest, FirstStartLoadsTheFactsAndAddsTheMissingSettings) {
  ASSERT_EQ(Value(std::string("select count(*) from sys_var where sys_name in ") +
                  std::string(kStartNames)),
            "2");
  LoadHospitalInfo(*s_);
  const auto facts = HospitalFacts();
  EXPECT_EQ(facts->HospitalCode, "10999");
  EXPECT_EQ(facts->HospitalName, Value("select hospitalname from opdconfig"));
  EXPECT_FALSE(facts->HospitalName.empty());
  EXPECT_EQ(facts->ComputerName, GetLocalComputerName());
  EXPECT_EQ(facts->RetryLimit, 3);
  EXPECT_EQ(HospitalCode(), "10999");
  EXPECT_EQ(Value(std::string("select count(*) from sys_var where sys_name in ") +
                  std::string(kStartNames) + " and sys_value is null"),
            "2");
  EXPECT_EQ(Value(std::string("select count(*) from sys_var where sys_name in ") +
                  std::string(kStartNames)),
            "4");
}

TEST_F(HospitalFactsTest, GuardedReadsFailQuietlyOthersEndTheStart) {
  // With opdconfig empty, the code and name load as empty. The dropped tables and a non-numeric
  // hn_digit hit only the quiet reads, so this load still publishes.
  c_->Execute("DELETE FROM opdconfig");
  c_->Execute("DROP TABLE pt_subtype");
  c_->Execute("DROP TABLE income");
  c_->Execute("UPDATE sys_var SET sys_value = 'nine' WHERE sys_name = 'hn_digit'");
  LoadHospitalInfo(*s_);
  EXPECT_EQ(HospitalCode(), "");
  EXPECT_EQ(HospitalName(), "");

  // The hospcode read is unguarded, so dropping that table makes the load raise.
  c_->Execute("DROP TABLE hospcode");
  EXPECT_THROW(LoadHospitalInfo(*s_), DatabaseError);
}

TEST(GetFileVersionText, OnlyTheRunningProgramHasAVersion) {
  EXPECT_EQ(GetFileVersionText("/proc/self/exe"), "3.57.12.19");
  EXPECT_EQ(ProgramVersion(), "3.57.12.19");
  EXPECT_EQ(GetFileVersionText("/bin/sh"), "");
  EXPECT_EQ(GetFileVersionText("/no/such/file"), "");
  EXPECT_EQ(GetFileVersionText(""), "");
}

}  // namespace
}  // namespace tolva
