/*
 * Integration tests for JvInterGetValue against a private copy of the sample database. The suite
 * loads the copy once and writes a temporary configuration file with its host, name, user and
 * encrypted password. It then loads one data module from that file and removes the file, and every
 * test shares that module. Call seeds the value with the text "untouched", so a test can tell a
 * function that set nothing from one that set a value. Each test skips when this build's client
 * dataset cannot open packets.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "service/password.h"
#include "service/pelmo_dm.h"
#include "service/private_database_testing.h"
#include "service/periphery/script_functions.h"
#include "wire/dataset/client_dataset.h"

namespace tolva {
namespace {

// A data module configured, through its configuration file, for a private database.
class ScriptFunctions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = std::make_unique<testing::PrivateDatabase>("keld_script_");
    const MySqlSettings s = db_->Settings();
    const auto ini = std::filesystem::temp_directory_path() /
                     ("keld-script-" + std::to_string(::getpid()) + ".ini");
    // The password is written in the form EncryptText gives with the default phrase, not as plain
    // text.
    std::ofstream(ini) << "[SECURITY]\nDB_SERVER=" << s.host << "\nDB_NAME=" << s.database
                       << "\nUSERNAME=" << s.user
                       << "\nPASSWORD=" << EncryptText(s.password, kDefaultPasswordPhrase) << "\n";
    dm_ = std::make_unique<TPelmoDM>();
    dm_->LoadConfig(ini.string(), {});
    // The file is removed as soon as LoadConfig returns, so the module must have read all it needs
    // during that call.
    std::filesystem::remove(ini);
  }
  static void TearDownTestSuite() {
    dm_.reset();
    db_.reset();
  }
  void SetUp() override {
    // The probe runs per test, so a build without packet support skips every test here instead of
    // failing.
    const std::string missing = testing::ClientDataSetMissing(dm_->MyConnection1());
    if (!missing.empty()) GTEST_SKIP() << missing;
  }

  // Runs `name`; the value starts as the text "untouched".
  Variant Call(std::string_view name, std::vector<Variant> args, bool* done_out = nullptr) {
    Variant value = Variant::Text("untouched");
    bool done = false;
    JvInterGetValue(*dm_, name, value, args, done);
    if (done_out != nullptr) *done_out = done;
    return value;
  }
  static Variant T(std::string s) { return Variant::Text(std::move(s)); }

  static std::unique_ptr<testing::PrivateDatabase> db_;
  static std::unique_ptr<TPelmoDM> dm_;
};

std::unique_ptr<testing::PrivateDatabase> ScriptFunctions::db_;
std::unique_ptr<TPelmoDM> ScriptFunctions::dm_;

TEST_F(ScriptFunctions, NamesMatchWholeAndWithoutLetterCase) {
  const Variant count = Variant::Integer(3);
  for (const char* name : {"getsqldata", "GETSQLDATA", "GetSqlData"}) {
    bool done = false;
    // The copy's sys_var holds three rows, so each spelling must reach getsqldata and return 3.
    EXPECT_EQ(Call(name, {T("select count(*) from sys_var")}, &done), count) << name;
    EXPECT_TRUE(done) << name;
  }
  // Call writes its own fresh false through done_out, so the seeded true turning false shows that
  // nothing matched.
  for (const char* name : {"getsqldata2", "getsql", "", "get new guid"}) {
    bool done = true;
    EXPECT_EQ(Call(name, {T("select 1")}, &done), T("untouched")) << name;
    EXPECT_FALSE(done) << name;
  }
}

TEST_F(ScriptFunctions, ValuesOfTheTable) {
  EXPECT_EQ(Call("getsqlsubquerydata", {T("select sys_name from sys_var order by sys_name")}),
            T("'dm_clinic_code','hn_digit','TOLVA-OSTREL-CHANNEL'"));
  // "aaa" with "aa" replaced by "a" gives "aa": the replacement is not applied again to its own
  // output, which would give "a".
  EXPECT_EQ(Call("replacestr", {T("aaa"), T("aa"), T("a")}), T("aa"));
  const Variant guid = Call("get_new_guid", {});
  ASSERT_EQ(guid.type(), VariantType::kText);
  EXPECT_EQ(guid.AsText().size(), 38u);
  // The name is new to the copy, so its counter starts at 1; the mixed-case spelling reaches the
  // same counter and gets 2.
  EXPECT_EQ(Call("getserialnumber", {T("script")}), Variant::Integer(1));
  EXPECT_EQ(Call("GetSerialNumber", {T("script")}), Variant::Integer(2));
}

TEST_F(ScriptFunctions, PacketsGoOutAndDeltasComeBack) {
  const std::string select = "select * from sys_var where sys_name = \"hn_digit\"";
  const Variant packet = Call("Pelmo_GetDataSet", {T(select)});
  ASSERT_EQ(packet.type(), VariantType::kBytes);
  TClientDataSet ds;
  ds.SetData(packet);
  ASSERT_EQ(ds.RecordCount(), 1);
  ds.First();
  ds.Edit();
  ds.FieldByName("sys_value").SetAsString("13");
  ds.Post();
  bool done = false;
  // Pelmo_UpdateDelta sets no value, so "untouched" survives although done is true.
  EXPECT_EQ(Call("Pelmo_UpdateDelta", {ds.Delta(), T(select)}, &done), T("untouched"));
  EXPECT_TRUE(done);
  EXPECT_EQ(Call("getsqldata", {T("select sys_value from sys_var where sys_name = \"hn_digit\"")}),
            T("13"));
  // The where clause matches no row, so the update changes nothing, and a statement without a
  // result set comes back as null.
  EXPECT_TRUE(
      Call("Pelmo_GetDataSet", {T("update sys_var set sys_value = \"9\" where 1<0")}).IsNull());
}

TEST_F(ScriptFunctions, StatusTextAndBadArguments) {
  bool done = false;
  // y given as the text "3" still converts, and the call sets no value.
  EXPECT_EQ(
      Call("WriteCrtXY", {T("hello"), Variant::Integer(70), T("3"), Variant::Integer(14)}, &done),
      T("untouched"));
  EXPECT_TRUE(done);
  done = false;
  // Colour, argument 4, is missing, so the call throws after converting x and y, and done stays
  // false.
  EXPECT_THROW(Call("WriteCrtXY", {T("hello"), Variant::Integer(1), Variant::Integer(2)}, &done),
               Error);
  EXPECT_FALSE(done);
  // The text argument is fine, but "left" as x is no integer and throws.
  EXPECT_THROW(Call("WriteCrtXY", {T("x"), T("left"), Variant::Integer(2), Variant::Integer(4)}),
               Error);
  EXPECT_THROW(Call("getsqldata", {}), Error);
}

}  // namespace
}  // namespace tolva
