#include "service/apply_delta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "service/query_helpers.h"
#include "service/testing/memory_db_session.h"
#include "wire/dataset/client_dataset.h"

namespace tolva {
namespace {

using testing::MemoryDbSession;
using testing::MemoryResult;

constexpr char kSelect[] = "select * from vals";

// Two rows of table vals (key id); row 1 gets s = "x", and row 3 is inserted.
Variant TwoChanges(MemoryDbSession& db) {
  TClientDataSet d;
  OpenSqlDataSet(d, db, kSelect);
  d.First();
  d.Edit();
  d.FieldByName("s").SetAsString("x");
  d.Post();
  d.Insert();
  d.FieldByName("id").SetAsString("3");
  d.FieldByName("s").SetAsString("c");
  d.Post();
  return d.Delta();
}

TEST(ApplyDelta, WritesEachChangedRowOnceFirstByKeyThenByAllFields) {
  constexpr char kInsert[] = "INSERT INTO `vals` (`id`, `s`) VALUES (?, ?) <- 3 c";
  constexpr char kByKey[] = "UPDATE `vals` SET `s` = ? WHERE `id` <=> ? <- x 1";
  constexpr char kByAll[] = "UPDATE `vals` SET `s` = ? WHERE `id` <=> ? AND `s` <=> ? <- x 1 a";
  struct Case {
    std::string refused;  // a statement the database refuses; empty: none
    std::vector<std::string> commands;
    int failures;
    int passes;
  };
  const Case cases[] = {
      {"", {kInsert, kByKey}, 0, 1},
      // A row the key cannot write is found by its old values; the insert is not repeated.
      {kByKey, {kInsert, kByKey, kByAll}, 0, 2},
      // Refused in both passes: counted, never raised.
      {"UPDATE", {kInsert, kByKey, kByAll}, 1, 2},
  };
  for (const Case& c : cases) {
    MemoryDbSession db;
    db.Answer(
        kSelect,
        MemoryResult{{{"id", true, true}, {"s", false, false}}, {{"1", "a"}, {"2", "b"}}, "vals"});
    const Variant delta = TwoChanges(db);
    if (!c.refused.empty()) db.Refuse(c.refused);
    EXPECT_EQ(ApplyDelta(db, delta, kSelect), c.failures) << c.refused;
    std::vector<std::string> commands = db.commands;
    std::sort(commands.begin(), commands.end());
    EXPECT_EQ(commands, c.commands) << c.refused;
    EXPECT_EQ(db.transactions_committed, c.passes) << c.refused;
  }
}

TEST(ApplyDelta, AStatementOfNoSingleTableWritesNothing) {
  MemoryDbSession db;
  db.Answer(kSelect, MemoryResult{{{"id", true, true}, {"s", false, false}}, {{"1", "a"}}, ""});
  const Variant delta = TwoChanges(db);
  EXPECT_THROW((void)ApplyDelta(db, delta, kSelect), Error);
  EXPECT_TRUE(db.commands.empty());
  EXPECT_EQ(db.transactions_committed, 0);
  EXPECT_EQ(ApplyDelta(db, Variant(), kSelect), 0);  // a null delta: nothing to do
}

}  // namespace
}  // namespace tolva
