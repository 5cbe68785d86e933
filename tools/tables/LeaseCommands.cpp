// harvik-tables leases: which robots crawl a server's tables (from the
// robots' lease and claim tables), and --clear-stale, which drops the rows
// of robots that are gone.

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "FolderTables.h"
#include "TablesCommands.h"
#include "data/ServerLeaseList.h"
#include "data/ServerTables.h"
#include "settings/CrawlSettings.h"

namespace {

using quarvel::tables::UsageError;

std::string Counted(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

void PrintHolder(const quarvel::LeaseHolder& holder) {
  std::cout << "  " << quarvel::RobotText(holder);
  std::cout << ": " << Counted(holder.sites, "site", "sites") << ", "
            << Counted(holder.claims, "claimed address", "claimed addresses");
  if (holder.stale) std::cout << "; gone (its leases and claims have expired)";
  std::cout << "\n";
}

int RunLeases(const std::vector<std::string>& given) {
  // --clear-stale before or after the store.
  std::vector<std::string> args;
  bool clearStale = false;
  for (size_t i = 0; i < given.size(); ++i) {
    const bool value = i > 0 && given[i - 1] == "--server";
    if (given[i] == "--clear-stale" && !value) {
      clearStale = true;
    } else {
      args.push_back(given[i]);
    }
  }
  size_t at = 0;
  if (at >= args.size()) throw UsageError("leases takes a folder or --server CONNINFO");
  const bool server = args[at] == "--server";
  if (server && at + 1 >= args.size()) throw UsageError("--server takes a connection string");
  const std::string& store = args[server ? at + 1 : at];
  at += server ? 2 : 1;
  if (at != args.size()) throw UsageError("leases takes a folder or --server CONNINFO");

  std::string conninfo = store;
  if (!server) {
    const std::filesystem::path folder = store;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
      throw quarvel::EngineError("not a folder: " + folder.string());
    }
    conninfo = quarvel::tables::FolderSettings(folder).TableServer;
    if (conninfo.empty()) {
      std::cout << "the tables of " << folder.string()
                << " are files, which one robot crawls at a time: they hold no leases\n";
      return 0;
    }
  }

  const quarvel::ServerConnection connection(conninfo);
  if (clearStale) {
    const quarvel::ClearedLeases cleared = quarvel::ClearStaleLeases(connection.Handle());
    std::cout << "dropped " << Counted(cleared.leases, "expired lease", "expired leases") << " and "
              << Counted(cleared.claims, "expired claim", "expired claims") << "\n";
  }
  const std::vector<quarvel::LeaseHolder> holders = quarvel::ListLeaseHolders(connection.Handle());
  if (holders.empty()) {
    std::cout << "no robot holds a lease on " << connection.Describe() << "\n";
    return 0;
  }
  std::cout << "robots on " << connection.Describe() << ":\n";
  for (const quarvel::LeaseHolder& holder : holders) PrintHolder(holder);
  return 0;
}

const quarvel::tables::Registrar leasesCommand(
    "leases", {"leases DIR|--server CONNINFO [--clear-stale]",
               "lists the robots that crawl a table server's tables (a folder's by its "
               "harvik.ini): host, process, since when, their sites and claimed addresses, and "
               "those that are gone; --clear-stale first drops the leases and claims that have "
               "expired and says how many",
               RunLeases});

}  // namespace
