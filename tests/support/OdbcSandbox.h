#pragma once

// ODBC for the tests: an odbcinst.ini naming the installed SQLite and
// PostgreSQL drivers and an odbc.ini of the tests' data sources, in a
// temporary folder that ODBCSYSINI and ODBCINI point to (never /etc or the
// user's own files). The driver manager reads those variables once per
// process, so the folder is one per process, made on first use and removed
// at exit; each sandbox adds its data sources to it under names of their
// own (Name), and Env() hands the variables to a subprocess.

#include <string>
#include <utility>
#include <vector>

#include "support/TempFolder.h"

namespace quarvel::testing {

// The installed driver library `file` of the Debian package `package`
// (found through dpkg's list of the package's files, else in the usual ODBC
// library folders); "" when it is not installed.
std::string OdbcDriverPath(const std::string& package, const std::string& file);
std::string SqliteOdbcDriver();    // libsqlite3odbc.so
std::string PostgresOdbcDriver();  // psqlodbcw.so

class OdbcSandbox {
 public:
  OdbcSandbox();
  // `base` made unique in this process ("Target" -> "Target3").
  static std::string Name(const std::string& base);
  // A data source on a SQLite file through the SQLite driver.
  void AddSqliteSource(const std::string& name, const std::string& databaseFile);
  // A data source on a database of the PostgreSQL server at 127.0.0.1:`port`.
  void AddPostgresSource(const std::string& name, int port, const std::string& database);
  // The variables for a subprocess that uses the sandbox.
  std::vector<std::pair<std::string, std::string>> Env() const;
  // A folder of the sandbox's own, for the test's files.
  const TempFolder& Folder() const { return files_; }

 private:
  TempFolder files_{"quarvel-odbc-files-"};
};

}  // namespace quarvel::testing
