#include "drivers/mysql_dataset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "drivers/mysql_connection.h"
#include "drivers/test_database.h"

namespace tolva {
namespace {

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// A decimal record: the given leading bytes, then zeros up to its 34 bytes.
std::string Decimal(std::string head) { return head.append(68 - head.size(), '0'); }

// One column of the given type holding one value, read back through a dataset.
class OneValue {
 public:
  OneValue(MySqlConnection& c, const std::string& type, const std::string& value) {
    c.Execute("drop temporary table if exists v");
    c.Execute("create temporary table v (x " + type + ")");
    c.Execute("insert into v values (" + value + ")");
    dataset_.emplace(StreamQuery(c, "select x from v"), "select x from v");
  }
  MySqlDataset& dataset() { return *dataset_; }

 private:
  std::optional<MySqlDataset> dataset_;
};

TEST(MySqlDataset, ServerTextBecomesTheRecordForm) {
  const struct {
    const char* type;
    const char* value;
    std::optional<std::string> record;  // hex; nothing for null
  } kCases[] = {
      {"tinyint(1)", "1", "ffff"},
      {"tinyint(1)", "0", "0000"},
      {"smallint", "-2", "feff"},
      {"int", "70000", "70110100"},
      {"int", "null", std::nullopt},
      {"smallint unsigned", "65535", "ffff0000"},  // widened, so the upper half fits
      {"int unsigned", "4294967295", "ffffffff00000000"},
      {"bigint unsigned", "18446744073709551615", "ffffffffffffffff"},
      {"bit(12)", "b'101000000001'", "010a000000000000"},
      {"double", "-2.5", "00000000000004c0"},
      {"decimal(5,2)", "-123.45", Decimal("0582123450")},
      {"decimal(5,2)", "0", Decimal("0502")},
      {"decimal(20,6)", "12.5", Decimal("14060000000000001250")},
      // The widest server decimal is narrowed to the record's 64 digits.
      {"decimal(65,2)", "-12.5", "4082" + std::string(60, '0') + "1250"},
      {"date", "'2024-02-29'", "81460b00"},  // day 738,945 counting 1 January 0001 as 1
      {"date", "'0000-00-00'", std::nullopt},
      {"time(1)", "'-01:02:03.5'", "142fc7ff"},  // -3,723,500 ms
      {"datetime(3)", "'2024-02-29 23:59:59.999'", "80ff5b518708cd42"},
      {"varchar(10)", "_tis620 0xCAC100", "cac100"},  // bytes as stored; the builder cuts at NUL
  };
  MySqlConnection c(testing::TestDatabaseSettings());
  for (const auto& t : kCases) {
    SCOPED_TRACE(std::string(t.type) + " " + t.value);
    OneValue v(c, t.type, t.value);
    ASSERT_FALSE(v.dataset().Eof());
    const auto data = v.dataset().FieldData(0);
    ASSERT_EQ(data.has_value(), t.record.has_value());
    if (data) {
      EXPECT_EQ(Hex(*data), *t.record);
    }
  }
}

TEST(MySqlDataset, FieldTypeFollowsSignAndCharacterSet) {
  const struct {
    const char* type;
    TFieldType field;
  } kCases[] = {
      {"smallint", TFieldType::ftSmallint},       {"smallint unsigned", TFieldType::ftInteger},
      {"int unsigned", TFieldType::ftLargeint},    {"varchar(4)", TFieldType::ftString},
      {"varbinary(4)", TFieldType::ftVarBytes},    {"binary(4)", TFieldType::ftBytes},
      {"text", TFieldType::ftMemo},                {"blob", TFieldType::ftBlob},
  };
  MySqlConnection c(testing::TestDatabaseSettings());
  for (const auto& t : kCases) {
    OneValue v(c, t.type, "null");
    EXPECT_EQ(v.dataset().Fields()[0].data_type, t.field) << t.type;
  }
  // A bit literal is binary text flagged unsigned; the flag is about numbers only.
  MySqlDataset literal(StreamQuery(c, "select b'101' as x"), "select b'101' as x");
  EXPECT_EQ(literal.Fields()[0].data_type, TFieldType::ftVarBytes);
}

TEST(MySqlDataset, DecimalBeyondTheRecordIsRefused) {
  MySqlConnection c(testing::TestDatabaseSettings());
  OneValue v(c, "decimal(65,0)", std::string(65, '9'));
  EXPECT_EQ(v.dataset().Fields()[0].precision, 64);
  EXPECT_THROW((void)v.dataset().FieldData(0), DatabaseError);
}

}  // namespace
}  // namespace tolva
