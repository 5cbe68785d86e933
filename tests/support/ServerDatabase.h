#pragma once

// A fresh database on the tests' PostgreSQL server (PostgresCluster.h) and
// the connection string of it, without a password: the password is handed
// to libpq through PGPASSWORD for the life of the object, as a user's
// ~/.pgpass or PGPASSWORD would.

#include <unistd.h>

#include <string>

#include "support/PostgresCluster.h"
#include "support/ScopedEnv.h"

namespace quarvel::testing {

class ServerDatabase {
 public:
  explicit ServerDatabase(PostgresCluster& cluster) : cluster_(cluster) {
    static int made = 0;
    name_ = "tables" + std::to_string(::getpid()) + "_" + std::to_string(++made);
    cluster.CreateDatabase(name_);
  }

  const std::string& Name() const { return name_; }
  std::string ConnInfo() const {
    return "host=127.0.0.1 port=" + std::to_string(cluster_.Port()) +
           " user=" + PostgresCluster::kUser + " dbname=" + name_;
  }
  std::string Psql(const std::string& sql) const { return cluster_.Psql(sql, name_); }

 private:
  PostgresCluster& cluster_;
  std::string name_;
  ScopedEnv password_{"PGPASSWORD", PostgresCluster::kPassword};
};

}  // namespace quarvel::testing
