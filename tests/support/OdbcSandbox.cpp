/*
 * Looks up the installed ODBC driver libraries and maintains one configuration folder for the
 * whole process. The first sandbox constructed builds the shared state, which writes both ini
 * files and then points the environment variables at them, so a test needs a sandbox before its
 * first ODBC call. Later data sources go through the same shared state, so sandboxes see each
 * other's entries.
 */
#include "support/OdbcSandbox.h"

#include <stdlib.h>
#include <filesystem>

#include <sstream>

#include "support/Subprocess.h"

namespace quarvel::testing {

std::string OdbcDriverPath(const std::string& package, const std::string& file) {
  const std::string dpkg = InstalledProgram("dpkg");
  if (!dpkg.empty()) {
    const ToolRun run = RunTool(dpkg, {"-L", package});
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
      // Comparing the file name alone skips the folders dpkg also lists; the existence check skips
      // a listed file that has since been deleted.
      if (std::filesystem::path(line).filename() == file && std::filesystem::exists(line)) {
        return line;
      }
    }
  }
  for (const char* dir : {"/usr/lib/odbc", "/usr/local/lib/odbc", "/usr/lib64/odbc"}) {
    const std::filesystem::path p = std::filesystem::path(dir) / file;
    if (std::filesystem::exists(p)) return p.string();
  }
  return "";
}

std::string SqliteOdbcDriver() {
  // The static keeps the first answer, even an empty one, so the search for this driver runs once
  // per process.
  static const std::string path = OdbcDriverPath("libsqliteodbc", "libsqlite3odbc.so");
  return path;
}

std::string PostgresOdbcDriver() {
  static const std::string path = OdbcDriverPath("odbc-postgresql", "psqlodbcw.so");
  return path;
}

namespace {

struct Shared {
  TempFolder folder{"quarvel-odbc-"};
  // The whole text of odbc.ini so far. Add writes all of it again, so earlier sections stay in the
  // file.
  std::string sources;
  int names = 0;
  Shared() {
    // The drivers stay loaded once loaded, so that what they keep for the
    // process's life is not reported as leaked from an unloaded library.
    folder.Write("odbcinst.ini", "[SQLite3]\nDriver=" + SqliteOdbcDriver() +
                                     "\nDontDLClose=1\n\n[PostgreSQL Unicode]\nDriver=" +
                                     PostgresOdbcDriver() + "\nDontDLClose=1\n");
    folder.Write("odbc.ini", "");
    ::setenv("ODBCSYSINI", folder.str().c_str(), 1);
    ::setenv("ODBCINI", (folder / "odbc.ini").c_str(), 1);
  }
  void Add(const std::string& section) {
    sources += section;
    folder.Write("odbc.ini", sources);
  }
};

Shared& TheShared() {
  static Shared shared;
  return shared;
}

}  // namespace

OdbcSandbox::OdbcSandbox() {
  TheShared();
}

std::string OdbcSandbox::Name(const std::string& base) {
  // One counter serves all bases: in a fresh process Name("Target") and then Name("Other") give
  // Target1 and Other2.
  return base + std::to_string(++TheShared().names);
}

void OdbcSandbox::AddSqliteSource(const std::string& name, const std::string& databaseFile) {
  // The Driver value has to equal a section name of the odbcinst.ini written in Shared.
  TheShared().Add("[" + name + "]\nDriver=SQLite3\nDatabase=" + databaseFile +
                  "\nTimeout=2000\n\n");
}

void OdbcSandbox::AddPostgresSource(const std::string& name, int port,
                                    const std::string& database) {
  TheShared().Add("[" + name + "]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" +
                  std::to_string(port) + "\nDatabase=" + database + "\nSSLmode=disable\n\n");
}

std::vector<std::pair<std::string, std::string>> OdbcSandbox::Env() const {
  const TempFolder& folder = TheShared().folder;
  return {{"ODBCSYSINI", folder.str()}, {"ODBCINI", (folder / "odbc.ini").string()}};
}

}  // namespace quarvel::testing
