// The service start before its listener exists: the start-up check and the once-guard (the
// listener and the start texts against the real services: tests/service_e2e_test.cpp).
#include "service/service_start.h"

#include <gtest/gtest.h>

#include <string>

#include "service/answer_statements.h"
#include "service/pelmo_dm.h"
#include "service/sql_dialect.h"
#include "service/testing/memory_db_session.h"

namespace tolva {
namespace {

using testing::MemoryDbSession;

TEST(StartServer, AFailingTemplateStatementEndsTheStartBeforeAnythingRuns) {
  TPelmoDM dm;
  MemoryDbSession db;
  db.Refuse(ApplyQuoteRule(kAnswerTables[kStartupCheckRows[3] - 1].base_statement), 1054);
  db.Answer("", testing::TextColumn("x", {}));
  try {
    StartServer(dm, {&db, {}, {}});
    ADD_FAILURE() << "no exception";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.code(), 1054u);
  }
  // The first three templates ran, each without rows; no filter, channel or listener.
  ASSERT_EQ(db.queries.size(), 4u);
  EXPECT_EQ(db.queries[0], ApplyQuoteRule(std::string(kAnswerTables[0].base_statement) +
                                          std::string(kNoRowsTail)));
  EXPECT_TRUE(dm.FChannel.empty());
  EXPECT_FALSE(dm.StopService);
}

TEST(StartServer, AModuleWhoseServiceRunsOnlyRunsTheCheckAgain) {
  TPelmoDM dm;
  bool stopped = false;
  dm.StopService = [&](std::chrono::steady_clock::time_point) { return stopped = true; };
  MemoryDbSession db;
  db.Answer("", testing::TextColumn("x", {}));
  StartServer(dm, {&db, {}, {}});
  EXPECT_EQ(db.queries.size(), kStartupCheckRows.size());
  for (const std::string& q : db.queries) EXPECT_TRUE(q.ends_with(kNoRowsTail)) << q;
  EXPECT_TRUE(dm.FChannel.empty());
  EXPECT_FALSE(stopped);
}

}  // namespace
}  // namespace tolva
