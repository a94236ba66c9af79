/*
 * Tests TClientDataSet against one packet that PacketBuilder assembles in memory: two rows over
 * five columns, with origin, provider flags, a required flag and nulls. The tests check that
 * fields are created from the columns, that values read back as text and Variant, and that
 * non-packets are refused. They follow edits with the change log off and on through export,
 * reimport and the delta. They also cover the Data property's length-prefixed stream form and
 * fields declared before the data arrives. Each test builds its own dataset, so no state is shared
 * between tests.
 */
#include "wire/dataset/client_dataset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wire/component/component_stream.h"
#include "wire/dataset/ds_base.h"
#include "wire/dataset/store_import_testing.h"

namespace tolva {
namespace {

using testing::PacketBuilder;
// Passed as the attribute argument of the ORIGIN texts and ORed into the PROVFLAGS attribute; no
// test looks at it directly.
constexpr std::uint32_t kRoundtrip = 0x80000000;

// An answer-shaped packet: hn (text 9, key), vn (i32, required), cid (text 13), d (date),
// note (memo); two rows, the second with nulls.
std::vector<std::uint8_t> AnswerPacket() {
  // Five columns are declared below, and their order is the field order the tests index as 0 to 4.
  PacketBuilder b(5);
  // The PROVFLAGS value is the single byte 7, which CreateFieldForColumn reads as flags value 7;
  // OpensFieldsFromColumns expects that to equal pfInUpdate | pfInWhere | pfInKey.
  b.Column("hn", 0x490001)
      .U16(0, "WIDTH", 9)
      .Param(0, "PROVFLAGS", 0x10001 | kRoundtrip, {7})
      .Text(0, "ORIGIN", "patient.hn", kRoundtrip);
  // kFieldRequired on the column is what CreateFieldForColumn turns into the field's Required().
  b.Column("vn", 0x10004, kFieldRequired).Text(0, "ORIGIN", "ovst.vn", kRoundtrip);
  b.Column("cid", 0x490001).U16(0, "WIDTH", 13);
  b.Column("d", 0x60004);
  // The SUBTYPE parameter is what makes this blob column come back as a TMemoField instead of a
  // TBlobField.
  b.Column("note", 0x4B0004).Text(0, "SUBTYPE", "Text");
  b.Param(1, "PRIMARY_KEY", 0x820002, {1, 0, 0, 0, 1, 0});
  // 2026-01-02 is store day 739618 (days since 0001-01-01, plus 1).
  b.Status().Str("000123").Fixed<std::int32_t>(42).Str("").Fixed<std::int32_t>(739618).Str(
      "\xE4\xA2\xE9");
  // Blank for cid, d and note gives the nulls that ReadsValuesAsTextAndVariant checks on the
  // second row.
  b.Status().Str("000124").Fixed<std::int32_t>(43).Blank().Blank().Blank();
  return b.Take();
}

// Size is 0 for every type that does not take a width from its column; only the two text columns
// report 9 and 13.
TEST(ClientDataSet, OpensFieldsFromColumns) {
  TClientDataSet ds;
  ds.SetData(AnswerPacket());
  ASSERT_TRUE(ds.Active());
  EXPECT_EQ(ds.RecordCount(), 2);
  ASSERT_EQ(ds.FieldCount(), 5u);
  struct Expect {
    const char* name;
    std::string_view class_name;
    TFieldType type;
    int size;
  } expect[] = {
      {"hn", "TStringField", TFieldType::ftString, 9},
      {"vn", "TIntegerField", TFieldType::ftInteger, 0},
      {"cid", "TStringField", TFieldType::ftString, 13},
      {"d", "TDateField", TFieldType::ftDate, 0},
      {"note", "TMemoField", TFieldType::ftMemo, 0},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(ds.Fields(i).FieldName(), expect[i].name);
    EXPECT_EQ(ds.Fields(i).ClassName(), expect[i].class_name);
    EXPECT_EQ(ds.Fields(i).DataType(), expect[i].type);
    EXPECT_EQ(ds.Fields(i).Size(), expect[i].size);
  }
  // The lookup ignores case: "HN" finds the column named hn.
  const TField& hn = ds.FieldByName("HN");
  EXPECT_EQ(hn.Origin(), "patient.hn");
  EXPECT_EQ(hn.ProviderFlags(), pfInUpdate | pfInWhere | pfInKey);
  EXPECT_TRUE(ds.FieldByName("vn").Required());
  EXPECT_THROW(ds.FieldByName("nothing"), EDatabaseError);
}

TEST(ClientDataSet, ReadsValuesAsTextAndVariant) {
  TClientDataSet ds;
  ds.SetData(AnswerPacket());
  ds.First();
  EXPECT_EQ(ds.FieldByName("hn").AsString(), "000123");
  EXPECT_EQ(ds.FieldByName("vn").AsVariant(), Variant::Integer(42));
  // The first row stores cid as an empty text, which is a value, while the second row's Blank is a
  // real null.
  EXPECT_FALSE(ds.FieldByName("cid").IsNull()) << "an empty text is not null";
  EXPECT_EQ(ds.FieldByName("d").AsString(), "2026-01-02");
  EXPECT_EQ(ds.FieldByName("d").AsVariant(), Variant::DateTime(46024));
  EXPECT_EQ(ds.FieldByName("note").AsString(), "\xE4\xA2\xE9") << "TIS-620 bytes stay as they are";
  ds.Next();
  EXPECT_FALSE(ds.Eof());
  EXPECT_TRUE(ds.FieldByName("cid").IsNull());
  EXPECT_EQ(ds.FieldByName("cid").AsString(), "");
  EXPECT_TRUE(ds.FieldByName("note").AsVariant().IsNull());
  ds.Next();
  EXPECT_TRUE(ds.Eof());
}

// Up to 21 bytes is refused as no packet at all with EDatabaseError; 22 zero bytes pass that size
// check and fail in the packet reader with kPacketMismatch.
TEST(ClientDataSet, DataSetterRefusesWhatIsNoPacket) {
  TClientDataSet ds;
  EXPECT_THROW(ds.SetData(Variant::Text("x")), EDatabaseError);
  EXPECT_THROW(ds.SetData(Variant::Bytes(std::vector<std::uint8_t>(21, 0))), EDatabaseError);
  try {
    ds.SetData(Variant::Bytes(std::vector<std::uint8_t>(22, 0)));
    FAIL();
  } catch (const EDBClient& e) {
    EXPECT_EQ(e.code(), PacketResult::kPacketMismatch);
    EXPECT_STREQ(e.what(), "Mismatch in datapacket.");
  }
  // A failed SetData leaves the dataset closed rather than half open.
  EXPECT_FALSE(ds.Active());
  ds.SetData(Variant());  // null: closed, no packet
  EXPECT_TRUE(ds.Data().IsNull());
}

TEST(ClientDataSet, EditsWithLogOffTravelInTheRows) {
  TClientDataSet ds;
  const auto original = AnswerPacket();
  ds.SetData(original);
  // The provider sent the empty cid as length 0; the store sends an empty text as 01 00.
  const auto exported = ds.Data().AsBytes();
  // Exactly one byte longer, because the only empty text in the packet is cid on the first row.
  EXPECT_EQ(exported.size(), original.size() + 1);
  // With the log off, each Post rewrites the row itself, so ChangeCount stays 0 and the reimported
  // rows carry status 0.
  ds.SetLogChanges(false);
  for (ds.First(); !ds.Eof(); ds.Next()) {
    ds.Edit();
    // Sixteen characters go in; the column's width of 13 cuts them to "1234567890123".
    ds.FieldByName("cid").SetAsString("1234567890123456");  // cut to 13
    ds.FieldByName("d").SetAsString("2025-12-31");
    ds.Post();
  }
  EXPECT_EQ(ds.ChangeCount(), 0);
  const Variant out = ds.Data();

  TClientDataSet again;
  again.SetData(out);
  for (again.First(); !again.Eof(); again.Next()) {
    EXPECT_EQ(again.FieldByName("cid").AsString(), "1234567890123");
    EXPECT_EQ(again.FieldByName("d").AsString(), "2025-12-31");
    EXPECT_EQ(again.RecordStatus(), 0);
  }
  // A second export of the reimported data is byte for byte the same, so the round trip is stable.
  EXPECT_EQ(again.Data(), out);
}

// Only the text present when Post runs is compared with the original, not each assignment made
// during the edit.
TEST(ClientDataSet, APostLogsAChangeOnlyWhenATextEndsDifferent) {
  struct Case {
    const char* field;
    std::vector<std::string> values;  // set in turn within one edit
    int changes;
  };
  const Case cases[] = {
      {"hn", {"000123"}, 0},               // the value it holds
      {"hn", {"999", "000123"}, 0},        // another value, then back
      {"cid", {""}, 0},                    // empty stays empty
      {"hn", {std::string("000123\0x", 8)}, 1},  // bytes behind a zero still count
      {"hn", {"0001234567"}, 1},           // cut to the width, still different
      {"hn", {"000999"}, 1},
  };
  for (const Case& c : cases) {
    TClientDataSet ds;
    ds.SetData(AnswerPacket());
    ds.First();
    ds.Edit();
    for (const std::string& v : c.values) ds.FieldByName(c.field).SetAsString(v);
    ds.Post();
    EXPECT_EQ(ds.ChangeCount(), c.changes) << c.field << " " << c.values.back();
  }
}

// The delta has three rows: the prior image of the edited row, the modified row, in which
// untouched fields read as unchanged, and the inserted row, whose unset fields are null.
TEST(ClientDataSet, DeltaCarriesOriginalsChangesAndInserts) {
  TClientDataSet ds;
  ds.SetData(AnswerPacket());
  ds.First();
  ds.Edit();
  ds.FieldByName("cid").SetAsString("999");
  ds.Post();
  ds.Insert();
  ds.FieldByName("hn").SetAsString("000200");
  ds.FieldByName("vn").SetAsVariant(Variant::Integer(7));
  ds.Post();
  EXPECT_EQ(ds.ChangeCount(), 2);
  EXPECT_EQ(ds.RecordCount(), 3);

  TClientDataSet delta;
  delta.SetData(ds.Delta());
  ASSERT_EQ(delta.RecordCount(), 3);
  delta.First();
  EXPECT_EQ(delta.RecordStatus(), kStatusPrior);
  EXPECT_EQ(delta.FieldByName("hn").AsString(), "000123");
  EXPECT_EQ(delta.FieldByName("cid").AsString(), "");
  EXPECT_EQ(delta.FieldByName("hn").ProviderFlags() & pfInKey, pfInKey);
  delta.Next();
  EXPECT_EQ(delta.RecordStatus(), kStatusModified);
  EXPECT_TRUE(delta.FieldByName("hn").IsUnchanged());
  EXPECT_EQ(delta.FieldByName("cid").AsString(), "999");
  delta.Next();
  EXPECT_EQ(delta.RecordStatus(), kStatusInserted);
  EXPECT_EQ(delta.FieldByName("vn").AsString(), "7");
  EXPECT_TRUE(delta.FieldByName("note").IsNull());

  TClientDataSet unchanged;
  unchanged.SetData(AnswerPacket());
  // A dataset with no logged changes has a null Delta, not an empty packet.
  EXPECT_TRUE(unchanged.Delta().IsNull());
}

// Data of a dataset with a pending change carries its log, so the reimport still has one change
// and exports the same bytes.
TEST(ClientDataSet, ChangeLogSurvivesExportAndImport) {
  TClientDataSet ds;
  ds.SetData(AnswerPacket());
  ds.First();
  ds.Edit();
  ds.FieldByName("note").SetAsString("new");
  ds.Post();
  const Variant with_log = ds.Data();
  TClientDataSet again;
  again.SetData(with_log);
  EXPECT_EQ(again.ChangeCount(), 1);
  EXPECT_EQ(again.RecordCount(), 2);
  again.First();
  EXPECT_EQ(again.FieldByName("note").AsString(), "new");
  EXPECT_EQ(again.Data(), with_log);
}

// Each rejected value must leave the edit buffer as it was; Clear then nulls vn, and Cancel brings
// back the posted 42.
TEST(ClientDataSet, SettingValuesChecksThem) {
  TClientDataSet ds;
  ds.SetData(AnswerPacket());
  EXPECT_THROW(ds.FieldByName("cid").SetAsString("x"), EDatabaseError) << "not editing";
  ds.Edit();
  EXPECT_THROW(ds.FieldByName("vn").SetAsString("4x"), EDatabaseError);
  // The value is well formed but too large for the 32-bit column, so it is rejected too.
  EXPECT_THROW(ds.FieldByName("vn").SetAsString("9999999999"), EDatabaseError);
  EXPECT_THROW(ds.FieldByName("d").SetAsString("2025-02-30"), EDatabaseError);
  ds.FieldByName("vn").Clear();
  EXPECT_TRUE(ds.FieldByName("vn").IsNull());
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("vn").AsInteger(), 42);
}

TEST(ClientDataSet, DataPropertyValueAndItsReading) {
  TClientDataSet ds;
  EXPECT_FALSE(ds.DataPropertyStored()) << "an inactive dataset writes no Data";
  ds.SetData(AnswerPacket());
  EXPECT_TRUE(ds.DataPropertyStored());
  std::string value;
  ds.WriteDataProperty(value);
  std::uint32_t n;
  std::memcpy(&n, value.data(), 4);
  // The property value is a four-byte length followed by exactly that many packet bytes.
  EXPECT_EQ(value.size(), n + 4u);
  // Pins the first four bytes of the packet itself, just after the length.
  EXPECT_EQ(value.substr(4, 4), "\x96\x19\xE0\xBD");
  EXPECT_FALSE(ds.HasSavedPacket()) << "an active dataset keeps no saved packet";

  TClientDataSet read;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
  std::vector<std::uint8_t> lying(bytes, bytes + value.size());
  lying[0] += 1;  // one byte more than follows
  EXPECT_THROW(read.ReadDataProperty(lying), EReadError);
  // A read that throws leaves no saved packet behind.
  EXPECT_FALSE(read.HasSavedPacket());
  // A zero length makes ReadPacketFromStream return before it touches any saved packet.
  read.ReadDataProperty(std::vector<std::uint8_t>{0, 0, 0, 0});
  EXPECT_FALSE(read.HasSavedPacket()) << "a length of 0 brings no packet";
  read.ReadDataProperty({bytes, value.size()});
  std::string again;
  read.WriteDataProperty(again);  // never opened: writes the saved packet and keeps it
  EXPECT_EQ(again, value);
  EXPECT_TRUE(read.HasSavedPacket());
  // Loaded opens the dataset from the saved packet that ReadDataProperty kept.
  read.Loaded(true);
  EXPECT_TRUE(read.Active());
  EXPECT_EQ(read.RecordCount(), 2);
}

// The saved packet is the dataset's own storage: handed back to the same dataset, it must
// be read before the dataset lets it go.
TEST(ClientDataSet, ItsOwnSavedPacketHandedBackStillOpens) {
  // SavedPacket() is a view into the dataset's own buffer, which both SetData and
  // ReadPacketFromStream replace while reading from it.
  const std::vector<std::uint8_t> packet = AnswerPacket();
  TClientDataSet by_setter;
  by_setter.ReadPacketFromStream(packet, false);
  by_setter.SetData(by_setter.SavedPacket());
  EXPECT_EQ(by_setter.RecordCount(), 2);

  TClientDataSet by_stream;
  by_stream.ReadPacketFromStream(packet, false);
  by_stream.ReadPacketFromStream(by_stream.SavedPacket(), false);
  by_stream.Open();
  EXPECT_EQ(by_stream.RecordCount(), 2);
}

// Fields added before SetData are the only fields the dataset keeps, and each is bound by name to
// its column.
TEST(ClientDataSet, FieldsReadBackBindToTheirColumns) {
  TClientDataSet ds;
  auto hn = CreateFieldByClassName("TStringField");
  ASSERT_NE(hn, nullptr);
  FieldProperty name = FieldProperty::String("FieldName", "hn");
  FieldProperty size = FieldProperty::Integer("Size", 9);
  EXPECT_TRUE(hn->SetPublishedProperty(name));
  EXPECT_TRUE(hn->SetPublishedProperty(size));
  // Precision is not a TStringField property, so setting it is refused.
  EXPECT_FALSE(
      hn->SetPublishedProperty(FieldProperty::Integer("Precision", 3)));
  ds.AddField(std::move(hn));
  ds.SetData(AnswerPacket());
  EXPECT_EQ(ds.FieldCount(), 1u);
  EXPECT_EQ(ds.FieldByName("hn").AsString(), "000123");

  TClientDataSet wrong;
  auto vn = CreateFieldByClassName("TStringField");
  name.text = "vn";
  vn->SetPublishedProperty(name);
  wrong.AddField(std::move(vn));
  // A declared field whose class does not fit its column makes SetData throw and leaves the
  // dataset closed.
  EXPECT_THROW(wrong.SetData(AnswerPacket()), EDatabaseError);
  EXPECT_FALSE(wrong.Active());
  EXPECT_EQ(CreateFieldByClassName("TNoSuchField"), nullptr);
}

}  // namespace
}  // namespace tolva
