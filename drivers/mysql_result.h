#ifndef TOLVA_DRIVERS_MYSQL_RESULT_H_
#define TOLVA_DRIVERS_MYSQL_RESULT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct st_mysql_res MYSQL_RES;

namespace tolva {

// Server column types as the MySQL protocol numbers them (enum_field_types), named here so
// that callers need not include the client library's headers.
enum class MySqlType : std::uint8_t {
  kDecimal = 0, kTiny = 1, kShort = 2, kLong = 3, kFloat = 4, kDouble = 5, kNull = 6,
  kTimestamp = 7, kLongLong = 8, kInt24 = 9, kDate = 10, kTime = 11, kDateTime = 12,
  kYear = 13, kNewDate = 14, kVarchar = 15, kBit = 16, kJson = 245, kNewDecimal = 246,
  kEnum = 247, kSet = 248, kTinyBlob = 249, kMediumBlob = 250, kLongBlob = 251, kBlob = 252,
  kVarString = 253, kString = 254, kGeometry = 255,
};

// Column flag bits of the protocol (a subset: those the packet builder reads).
inline constexpr unsigned kMySqlNotNullFlag = 1;
inline constexpr unsigned kMySqlPrimaryKeyFlag = 2;
inline constexpr unsigned kMySqlUniqueKeyFlag = 4;
inline constexpr unsigned kMySqlBlobFlag = 16;
inline constexpr unsigned kMySqlUnsignedFlag = 32;
inline constexpr unsigned kMySqlBinaryFlag = 128;
inline constexpr unsigned kMySqlAutoIncrementFlag = 512;
// Character set number of binary data (BLOB, VARBINARY): bytes rather than text.
inline constexpr unsigned kMySqlBinaryCharset = 63;

// Metadata of one result column, copied out of the client library.
struct MySqlColumn {
  std::string name;       // the column's name in the result (its alias when it has one)
  std::string org_name;   // the table column it comes from; empty for an expression
  std::string table;      // the table alias it comes from; empty for an expression
  std::string org_table;  // the table it comes from; empty for an expression
  std::string db;
  MySqlType type = MySqlType::kNull;
  unsigned long length = 0;  // display length in bytes of the connection character set
  unsigned decimals = 0;
  unsigned flags = 0;
  unsigned charset = 0;  // character set number; kMySqlBinaryCharset for bytes

  bool primary_key() const { return (flags & kMySqlPrimaryKeyFlag) != 0; }
  bool not_null() const { return (flags & kMySqlNotNullFlag) != 0; }
  bool is_unsigned() const { return (flags & kMySqlUnsignedFlag) != 0; }
};

// The whole result of one query, held in client memory, read through a cursor.
//
// Values are the server's text forms in the connection's character set (TIS-620 bytes for
// text columns), exactly as sent; a SQL NULL is std::nullopt. A view returned by Value()
// stays valid until the cursor moves or the result is destroyed.
//
// Not thread-safe; the result may outlive the connection that produced it.
class MySqlResult {
 public:
  explicit MySqlResult(MYSQL_RES* res);  // takes ownership; res may be nullptr (no columns)
  ~MySqlResult();
  MySqlResult(MySqlResult&& other) noexcept;
  MySqlResult& operator=(MySqlResult&& other) noexcept;
  MySqlResult(const MySqlResult&) = delete;
  MySqlResult& operator=(const MySqlResult&) = delete;

  const std::vector<MySqlColumn>& columns() const { return columns_; }
  std::uint64_t row_count() const;

  // Moves to the next row (the first one on the first call). Returns false past the last.
  bool Next();
  // Back before the first row.
  void Rewind();
  // Column i (0-based) of the current row. Requires a successful Next() and i < columns().size().
  std::optional<std::string_view> Value(std::size_t i) const;

 private:
  MYSQL_RES* res_ = nullptr;
  std::vector<MySqlColumn> columns_;
  char** row_ = nullptr;
  unsigned long* lengths_ = nullptr;
};

}  // namespace tolva

#endif  // TOLVA_DRIVERS_MYSQL_RESULT_H_
