/*
 * Integration tests that run GetDataPacket on the test database through a MySQL session sharing
 * DBLock, then decode the packet's metadata. They check column types, widths, flags, origins, the
 * primary key and the default order. They also check that commands answer no packet and that a
 * failing query leaves the lock free.
 */
#include "service/data_packet.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/mysql_connection.h"
#include "drivers/mysql_session.h"
#include "drivers/test_database.h"
#include "service/answer_statements.h"
#include "wire/packet/packet_metadata_testing.h"

namespace tolva {
namespace {

// GetDataPacket on the record database's kind of session over `c`.
std::optional<PacketArray> GetDataPacketOn(MySqlConnection& c, std::string_view sql) {
  MySqlSession session(c, DBLock());
  return GetDataPacket(session, sql);
}

// A missing packet fails the expectation and answers empty metadata, so later lookups find nothing
// instead of reading through an empty optional.
Metadata Packet(MySqlConnection& c, const std::string& sql) {
  auto p = GetDataPacketOn(c, sql);
  EXPECT_TRUE(p.has_value()) << sql;
  if (!p) return {};
  return ReadMetadata(Bytes(p->data(), p->data() + p->size()));
}

// Answers the first column with exactly this name, or nullptr; callers that dereference without
// ASSERT_NE rely on the column being there.
const Column* Find(const Metadata& m, const std::string& name) {
  for (const Column& c : m.columns) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

TEST(GetDataPacket, SingleTableQueryCarriesKeyOriginAndOrder) {
  MySqlConnection c(testing::TestDatabaseSettings());
  const Metadata m = Packet(c, "select * from ovst where hn = \"000000010\" order by vstdate desc, vn");
  EXPECT_EQ(m.row_count, 10u);
  const Column* vn = Find(m, "vn");
  ASSERT_NE(vn, nullptr);
  EXPECT_EQ(vn->type, 0x00490001u);
  EXPECT_EQ(Int(vn->params.at("WIDTH")), 13);
  EXPECT_EQ(Int(vn->params.at("PROVFLAGS")), 7);
  EXPECT_EQ(Text(vn->params.at("ORIGIN")), "ovst.vn");
  EXPECT_EQ(Find(m, "vstdate")->type, 0x00060004u);
  EXPECT_EQ(Find(m, "vsttime")->type, 0x00070004u);
  EXPECT_EQ(Find(m, "oqueue")->type, 0x00010004u);
  EXPECT_EQ(Find(m, "hn")->params.count("PROVFLAGS"), 0u);
  const Param& pk = m.dataset.at("PRIMARY_KEY");
  EXPECT_EQ(pk.value, (Bytes{1, 0, 0, 0, 1, 0}));
  const Param& order = m.dataset.at("DEFAULT_ORDER");
  // The DEFAULT_ORDER value starts with a 32-bit count, here 2, followed by one 32-bit entry per
  // sort column.
  ASSERT_EQ(U32(order.value.data()), 2u);
  EXPECT_EQ(U32(order.value.data() + 4), 4u + 0x8000);  // vstdate is column 4, descending
  // This entry lacks the 0x8000 bit, so vn, the second sort column, sorts ascending.
  EXPECT_EQ(U32(order.value.data() + 8), 1u);
}

TEST(GetDataPacket, AnswerStatementHasPlaceholdersUniqueNamesAndNoKey) {
  MySqlConnection c(testing::TestDatabaseSettings());
  // Appending kNoRowsTail is checked below to give zero rows, so only the statement's columns are
  // examined.
  const AnswerTable& ovst = kAnswerTables[8];
  const Metadata m = Packet(c, std::string(ovst.base_statement) + std::string(kNoRowsTail));
  EXPECT_EQ(m.row_count, 0u);
  ASSERT_GT(m.columns.size(), 3u);
  EXPECT_EQ(m.columns[0].name, "quarl_hospcode");
  EXPECT_EQ(Int(m.columns[0].params.at("WIDTH")), 5);
  EXPECT_EQ(Text(m.columns[0].params.at("ORIGIN")), "quarl_hospcode");
  EXPECT_EQ(Int(m.columns[1].params.at("WIDTH")), 44);
  EXPECT_NE(Find(m, "vn_1"), nullptr);  // vn_stat's vn after ovst's
  // Unlike the single-table query above, this statement gets no PRIMARY_KEY, and its vn has no
  // PROVFLAGS.
  EXPECT_EQ(m.dataset.count("PRIMARY_KEY"), 0u);
  EXPECT_EQ(Find(m, "vn")->params.count("PROVFLAGS"), 0u);
}

TEST(GetDataPacket, ValueTypesOfTheSample) {
  MySqlConnection c(testing::TestDatabaseSettings());
  const Metadata m = Packet(
      c, "select unitprice, last_modified, opitemrece_id from opitemrece where 1<0");
  EXPECT_EQ(m.columns[0].type, 0x0005000Au);  // decimal(15,2): BCD of 15 digits, 10 bytes
  EXPECT_EQ(Int(m.columns[0].params.at("DECIMALS")), 2);
  EXPECT_EQ(m.columns[1].type, 0x00080008u);
  EXPECT_EQ(m.columns[2].type, 0x00010008u);
  const Metadata x = Packet(c, "select report_text, film_image, bps, pulse from xray_report, "
                               "opdscreen where 1<0");
  EXPECT_EQ(Text(x.columns[0].params.at("SUBTYPE")), "Text");
  EXPECT_EQ(Text(x.columns[1].params.at("SUBTYPE")), "Binary");
  EXPECT_EQ(x.columns[2].type, 0x00010002u);
  EXPECT_EQ(x.columns[3].type, 0x00010002u);
}

TEST(GetDataPacket, CommandRunsAndAnswersNothing) {
  MySqlConnection c(testing::TestDatabaseSettings());
  c.Execute("create temporary table t (k int primary key)");
  // The temporary table exists only on connection c; each call builds a new session over that same
  // c, so it sees the table. Leading CR/LF and mixed case still classify both statements as
  // commands.
  EXPECT_FALSE(GetDataPacketOn(c, "  \r\n insert into t values (1)").has_value());
  EXPECT_FALSE(GetDataPacketOn(c, "Update t set k = 2").has_value());
  const Metadata m = Packet(c, "SELECT k from t");
  EXPECT_EQ(m.row_count, 1u);
}

TEST(GetDataPacket, FailureLeavesTheLockFree) {
  MySqlConnection c(testing::TestDatabaseSettings());
  // The query raises DatabaseError. try_lock succeeding afterwards shows that the lock_guard
  // released DBLock while unwinding.
  EXPECT_THROW(GetDataPacketOn(c, "select * from no_such_table"), DatabaseError);
  EXPECT_TRUE(DBLock().try_lock());
  DBLock().unlock();
  EXPECT_EQ(Packet(c, "select 1 as one").row_count, 1u);
}

}  // namespace
}  // namespace tolva
