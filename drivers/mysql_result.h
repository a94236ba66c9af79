#ifndef TOLVA_DRIVERS_MYSQL_RESULT_H_
#define TOLVA_DRIVERS_MYSQL_RESULT_H_

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct st_mysql_res MYSQL_RES;

namespace tolva {

class MySqlConnection;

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

// The result of one query, read through a forward cursor.
//
// A stored result (MySqlConnection::Query) holds every row in client memory; it may be
// rewound and may outlive the connection that produced it. A streamed result (StreamQuery)
// reads each row from the connection as the cursor reaches it, so no copy of the whole
// result is ever made: it cannot be rewound, row_count() counts the rows read so far, and
// until it is read to the end or destroyed the connection must stay open and run nothing
// else. Destroying a streamed result before its end reads and drops the rows left.
//
// Values are the server's text forms in the connection's character set (TIS-620 bytes for
// text columns), exactly as sent; a SQL NULL is std::nullopt. A view returned by Value()
// stays valid until the cursor moves or the result is destroyed.
//
// Not thread-safe.
class MySqlResult {
 public:
  // Takes ownership of a stored result; res may be nullptr (no columns).
  explicit MySqlResult(MYSQL_RES* res);
  ~MySqlResult();
  MySqlResult(MySqlResult&& other) noexcept;
  MySqlResult& operator=(MySqlResult&& other) noexcept;
  MySqlResult(const MySqlResult&) = delete;
  MySqlResult& operator=(const MySqlResult&) = delete;

  const std::vector<MySqlColumn>& columns() const { return columns_; }
  std::uint64_t row_count() const;

  // Moves to the next row (the first one on the first call). Returns false past the last.
  // A streamed result raises DatabaseError when the server or the connection fails before
  // the last row (dropping a lost session as MySqlConnection does).
  bool Next();
  // Back before the first row. Requires a stored result.
  void Rewind();
  // Column i (0-based) of the current row. Requires a successful Next() and i < columns().size().
  // Inline: the packet builder asks for every value of every row.
  std::optional<std::string_view> Value(std::size_t i) const {
    assert(row_ != nullptr && i < columns_.size());
    if (row_[i] == nullptr) return std::nullopt;
    return std::string_view(row_[i], lengths_[i]);
  }

 private:
  friend MySqlResult StreamQuery(MySqlConnection& connection, std::string_view sql);
  MySqlResult(MYSQL_RES* res, MySqlConnection* stream_source);
  void Release();  // frees the result; a stream not read to its end ends its statement

  MYSQL_RES* res_ = nullptr;
  MySqlConnection* stream_source_ = nullptr;  // set for a streamed result
  bool stream_ended_ = false;                  // its last row was read
  std::vector<MySqlColumn> columns_;
  char** row_ = nullptr;
  unsigned long* lengths_ = nullptr;
};

// Runs one statement on `connection` (connecting first when needed) and returns its result
// as a streamed MySqlResult (no columns for a statement without a result). Raises
// DatabaseError as MySqlConnection::Query does. Use it where every row is read once, in
// order, and nothing else needs the connection meanwhile.
MySqlResult StreamQuery(MySqlConnection& connection, std::string_view sql);

}  // namespace tolva

#endif  // TOLVA_DRIVERS_MYSQL_RESULT_H_
