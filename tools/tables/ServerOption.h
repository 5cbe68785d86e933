#pragma once

// The "--server CONNINFO" option of the commands that work on a folder's
// tables or, with it, on the tables of a server in the folder's place.

#include <optional>
#include <string>
#include <vector>

#include "TablesCommands.h"

namespace quarvel::tables {

// Removes "--server CONNINFO" from `args` and returns CONNINFO; nullopt
// when the option is not there. A second one, or one without its string,
// is a usage error.
inline std::optional<std::string> TakeServerOption(std::vector<std::string>& args) {
  std::optional<std::string> server;
  for (size_t i = 0; i < args.size();) {
    if (args[i] != "--server") {
      ++i;
      continue;
    }
    if (server) throw UsageError("--server is given twice");
    if (i + 1 >= args.size()) throw UsageError("--server takes a connection string");
    server = args[i + 1];
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(i + 2));
  }
  return server;
}

// Removes the flag `name` from `args`; whether it was there.
inline bool TakeFlag(std::vector<std::string>& args, const std::string& name) {
  bool found = false;
  for (size_t i = 0; i < args.size();) {
    if (args[i] == name) {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      found = true;
    } else {
      ++i;
    }
  }
  return found;
}

}  // namespace quarvel::tables
