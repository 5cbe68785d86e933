#pragma once

// A throw-away PostgreSQL server for the tests and benchmarks: initdb into a
// temporary folder (as the unprivileged user "nobody" when run as root, since
// the server refuses to run as root), listening on a free port of 127.0.0.1
// only, with password logins. The server is a child of this process that
// dies with it, so a crashed test leaves no server behind; the destructor
// stops it and removes its folder.

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/TempFolder.h"

namespace quarvel::testing {

class PostgresCluster {
 public:
  // The folder of the server's programs (initdb, postgres, psql), "" when
  // the server is not installed. $QUARVEL_PG_BINDIR overrides the search.
  static std::string BinDir();

  struct Options {
    // Off: fsync off, for quick tests. On: the server's durable defaults
    // (benchmarks).
    bool durable = false;
  };
  // Starts the server; throws std::runtime_error with initdb's or the
  // server's words when it cannot.
  explicit PostgresCluster(Options options);
  PostgresCluster() : PostgresCluster(Options{}) {}
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // One server per process, started on first use (nullptr, with the reason
  // in `why`, when it is not installed or does not start) and stopped at
  // the process's exit.
  static PostgresCluster* Shared(std::string& why);

  int Port() const { return port_; }
  static constexpr const char* kUser = "quarvel";
  static constexpr const char* kPassword = "s3cret;pw";

  // Runs `sql` with psql in `database` (unaligned, tuples only, stops at the
  // first error); returns the output. Throws std::runtime_error with psql's
  // words when it fails.
  std::string Psql(const std::string& sql, const std::string& database = "postgres") const;
  // Runs the file `script` with psql the same way; returns the output.
  std::string PsqlFile(const std::string& script, const std::string& database = "postgres") const;
  // A new empty database.
  void CreateDatabase(const std::string& name) const;

 private:
  void Start(bool durable);
  void Stop() noexcept;

  TempFolder folder_{"quarvel-pg-"};
  int port_ = 0;
  pid_t server_ = -1;
};

}  // namespace quarvel::testing
