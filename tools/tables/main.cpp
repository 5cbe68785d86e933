// harvik-tables: makes, fills and moves the program's table files. Each
// command is a file of its own in this folder (TablesCommands.h); this file
// dispatches and writes the usage. A bad command line exits with 2, a failed
// command with 1.

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "TablesCommands.h"

namespace quarvel::tables {

std::map<std::string, Command>& Registry() {
  static std::map<std::string, Command> registry;
  return registry;
}

}  // namespace quarvel::tables

namespace {

void PrintCommands(std::ostream& out, bool forTests) {
  for (const auto& [name, command] : quarvel::tables::Registry()) {
    if (command.forTests != forTests) continue;
    out << "  harvik-tables " << command.usage << "\n      " << command.help << "\n";
  }
}

// The commands for users first; those that tests and benchmarks use come
// last, under a heading of their own.
void PrintUsage(std::ostream& out) {
  out << "usage:\n";
  PrintCommands(out, false);
  out << "  harvik-tables --help\n";
  out << "for tests and benchmarks:\n";
  PrintCommands(out, true);
}

int Usage(const std::string& message) {
  std::cerr << "harvik-tables: " << message << "\n";
  PrintUsage(std::cerr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  const std::string name = argv[1];
  if (name == "--help" || name == "-h") {
    PrintUsage(std::cout);
    return 0;
  }
  const auto& registry = quarvel::tables::Registry();
  auto found = registry.find(name);
  std::vector<std::string> args(argv + 2, argv + argc);
  // A command of two words ("export pages") before the one of its first.
  if (!args.empty() && registry.contains(name + " " + args[0])) {
    found = registry.find(name + " " + args[0]);
    args.erase(args.begin());
  }
  if (found == registry.end()) return Usage("unknown command: " + name);
  try {
    return found->second.run(args);
  } catch (const quarvel::tables::UsageError& e) {
    return Usage(e.what());
  } catch (const std::exception& e) {
    std::cerr << "harvik-tables: " << e.what() << "\n";
    return 1;
  }
}
