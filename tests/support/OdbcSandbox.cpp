#include "support/OdbcSandbox.h"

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
  static const std::string path = OdbcDriverPath("libsqliteodbc", "libsqlite3odbc.so");
  return path;
}

std::string PostgresOdbcDriver() {
  static const std::string path = OdbcDriverPath("odbc-postgresql", "psqlodbcw.so");
  return path;
}

OdbcSandbox::OdbcSandbox()
    : sysIni_("ODBCSYSINI", folder_.str()), userIni_("ODBCINI", (folder_ / "odbc.ini").string()) {
  drivers_ = "[SQLite3]\nDriver=" + SqliteOdbcDriver() +
             "\n\n[PostgreSQL Unicode]\nDriver=" + PostgresOdbcDriver() + "\n";
  Save();
}

void OdbcSandbox::AddSqliteSource(const std::string& name, const std::string& databaseFile) {
  sources_ += "[" + name + "]\nDriver=SQLite3\nDatabase=" + databaseFile + "\nTimeout=2000\n\n";
  Save();
}

void OdbcSandbox::AddPostgresSource(const std::string& name, int port,
                                    const std::string& database) {
  sources_ += "[" + name +
              "]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" + std::to_string(port) +
              "\nDatabase=" + database + "\nSSLmode=disable\n\n";
  Save();
}

void OdbcSandbox::Save() {
  folder_.Write("odbcinst.ini", drivers_);
  folder_.Write("odbc.ini", sources_);
}

std::vector<std::pair<std::string, std::string>> OdbcSandbox::Env() const {
  return {{"ODBCSYSINI", folder_.str()}, {"ODBCINI", (folder_ / "odbc.ini").string()}};
}

}  // namespace quarvel::testing
