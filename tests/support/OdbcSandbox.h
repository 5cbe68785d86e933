#pragma once

// ODBC for one test: an odbcinst.ini naming the installed SQLite and
// PostgreSQL drivers and an odbc.ini of the test's data sources, in a
// temporary folder that ODBCSYSINI and ODBCINI point to (never /etc or the
// user's own files). The variables are set while the sandbox lives, and
// Env() hands them to a subprocess.

#include <string>
#include <utility>
#include <vector>

#include "support/ScopedEnv.h"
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
  // A data source on a SQLite file through the SQLite driver.
  void AddSqliteSource(const std::string& name, const std::string& databaseFile);
  // A data source on a database of the PostgreSQL server at 127.0.0.1:`port`.
  void AddPostgresSource(const std::string& name, int port, const std::string& database);
  // The variables for a subprocess that uses the sandbox.
  std::vector<std::pair<std::string, std::string>> Env() const;
  const TempFolder& Folder() const { return folder_; }

 private:
  void Save();
  TempFolder folder_{"quarvel-odbc-"};
  std::string drivers_, sources_;
  ScopedEnv sysIni_;
  ScopedEnv userIni_;
};

}  // namespace quarvel::testing
