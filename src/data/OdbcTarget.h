#pragma once

// A table of an ODBC data source as the target of a conversion, through
// unixODBC's driver manager. The data source is named as in the user's or
// the system's odbc.ini; the login goes in as UID and PWD.
//
// Values never become SQL text: each record is one execution of a prepared
// INSERT with bound parameters, and the table's and columns' names are taken
// from the driver's own catalogue and quoted as identifiers. Rows are
// committed in groups (one commit per row costs a disk flush per row on most
// servers); a row the target refuses is taken back out of its group, which
// is then committed without it, so a refusal costs only that row.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

// A failure of the target: the text says what failed, with the driver's
// diagnostic, the password removed.
class OdbcError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OdbcTarget {
 public:
  // Connects to data source `dsn` as `user` with `password` and finds
  // `table` in the catalogue: the table of exactly that name, else the one
  // table whose name differs from it in case alone. Throws OdbcError when the
  // connection fails or there is no such table.
  OdbcTarget(const std::string& dsn, const std::string& user, const std::string& password,
             const std::string& table);
  ~OdbcTarget();
  OdbcTarget(const OdbcTarget&) = delete;
  OdbcTarget& operator=(const OdbcTarget&) = delete;

  // The table's field names in the table's order.
  const std::vector<std::string>& FieldNames() const;

  // Prepares the INSERT that sets the fields `fields` (indexes into
  // FieldNames, each once); the others are left to the table (its default,
  // its autonumber, or no value). Throws OdbcError when the driver refuses.
  void PrepareInsert(const std::vector<int>& fields);

  // Whether the field `field` (an index into FieldNames) can take the text
  // `value`: nullopt when it can (or when the target cannot say), else the
  // target's reason. The server converts the text as it would in an insert;
  // nothing is written.
  std::optional<std::string> Refuses(int field, const std::string& value);

  // Inserts one record, values in the order of PrepareInsert's fields. Each
  // value goes to the target as text, and the server converts it to its
  // column's type (the driver's own parsing of dates knows no dates of the
  // web); an empty text gives no value (NULL) to a column that does not hold
  // text. Text that is not UTF-8 is taken as Latin-1 and sent as UTF-8,
  // which the server converts to its own encoding. Returns false when the
  // target refused the record (a constraint, a value the column cannot
  // take), with the target's words in LastRefusal. Throws OdbcError on any
  // other failure (a lost connection, a failed commit).
  bool Insert(const std::vector<std::string>& values);
  // Why the last refused record was refused, the password removed.
  const std::string& LastRefusal() const;

  // Commits the rows inserted since the last commit. Throws OdbcError.
  void Commit();

  // Rows per commit.
  static constexpr std::size_t kGroupRows = 500;

 private:
  struct Handles;
  std::unique_ptr<Handles> h_;
};

// `text` with every occurrence of `secret` replaced by "****" (nothing when
// `secret` is empty).
std::string WithoutSecret(std::string text, const std::string& secret);

}  // namespace quarvel
