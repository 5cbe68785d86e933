#pragma once

// A fresh database on the tests' PostgreSQL server (PostgresCluster.h) and
// the connection string of it, without a password: the password is handed
// to libpq through PGPASSWORD for the life of the object, as a user's
// ~/.pgpass or PGPASSWORD would.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "data/ServerTables.h"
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

// A test on a fresh database of the tests' server with the program's
// tables made (cluster_, db_); skipped, saying why, where the server's
// binaries are missing. A fixture with more to set up calls this SetUp
// first and returns when IsSkipped().
class ServerTablesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    cluster_ = PostgresCluster::Shared(why);
    if (cluster_ == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << why;
    db_ = std::make_unique<ServerDatabase>(*cluster_);
    CreateServerTables(db_->ConnInfo());
  }

  PostgresCluster* cluster_ = nullptr;
  std::unique_ptr<ServerDatabase> db_;
};

}  // namespace quarvel::testing
