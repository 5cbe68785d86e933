#pragma once

// harvik-tables: each command lives in a file of its own and registers itself
// with a static Registrar, so that a command is added without touching the
// dispatcher (main.cpp), which also writes --help from the registry.

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel::tables {

// A bad command line: main prints the message and the usage, exits 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Command {
  const char* usage;  // "create DIR"
  const char* help;   // one line for --help
  // The arguments after the command name; returns the exit status. An
  // exception that escapes is printed with "harvik-tables: " and exits 1.
  int (*run)(const std::vector<std::string>& args);
  // A command for tests and benchmarks: --help lists it apart.
  bool forTests = false;
};

std::map<std::string, Command>& Registry();

// create --server CONNINFO: the tables on a server (ServerCommands.cpp).
int CreateOnServer(const std::string& conninfo);
// repair --server CONNINFO: says that repair does not apply there.
int RepairOnServer(const std::string& conninfo);

struct Registrar {
  Registrar(const char* name, Command command) { Registry()[name] = command; }
};

}  // namespace quarvel::tables
