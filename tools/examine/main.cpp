/*
 * Runs the command named by the first argument: finds it in the registry, gives it the remaining
 * arguments and turns the outcome into the exit status. That is the command's own return value, 2
 * for a bad command line or 1 for another exception. A command first asks Args for the options it
 * knows and then calls Done, which refuses the rest. The input, output and JSON helpers here are
 * shared by the commands.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <vector>

#include "Commands.h"

namespace quarvel::inspect {

// The first match wins, and only that pair is marked as used. A second "--url X" therefore stays
// unused and makes Done fail.
std::optional<std::string> Args::Value(const std::string& name) {
  for (size_t i = 0; i < raw_.size(); ++i) {
    if (raw_[i] != name) continue;
    if (i + 1 >= raw_.size()) throw UsageError(name + " needs a value");
    used_[i] = used_[i + 1] = true;
    return raw_[i + 1];
  }
  return std::nullopt;
}

std::string Args::Required(const std::string& name) {
  auto v = Value(name);
  if (!v) throw UsageError(name + " is required");
  return *v;
}

bool Args::Flag(const std::string& name) {
  for (size_t i = 0; i < raw_.size(); ++i) {
    if (raw_[i] == name) {
      used_[i] = true;
      return true;
    }
  }
  return false;
}

void Args::Done() const {
  for (size_t i = 0; i < raw_.size(); ++i) {
    if (!used_[i]) throw UsageError("unexpected argument: " + raw_[i]);
  }
}

std::string ReadStdin() {
  // In blocks straight from the descriptor: a synced iostream hands over one
  // character at a time, which took most of the time of a command on a large
  // page.
  std::string bytes;
  std::vector<char> block(std::size_t{1} << 16);
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, block.data(), block.size());
    if (got > 0) {
      bytes.append(block.data(), static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      // A signal interrupted the read before any byte arrived, so nothing is lost by trying again.
      continue;
    } else {
      return bytes;
    }
  }
}

void WriteOut(std::string_view bytes) {
  // The length is passed along, so zero bytes in the data are written like any others.
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

std::map<std::string, Command>& Registry() {
  // Created on the first call. Registrars in different files run in no fixed order before main,
  // and whichever comes first finds the map ready.
  static std::map<std::string, Command> commands;
  return commands;
}

std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  // Must be unsigned: with a signed char, bytes from 0x80 up would be negative and fall into the
  // control character branch.
  for (unsigned char c : bytes) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else if (c < 0x80) {
          out += static_cast<char>(c);
        } else {
          // Two-byte UTF-8 for 0x80 to 0xFF: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
          out += static_cast<char>(0xC0 | (c >> 6));
          out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
  }
  return out + "\"";
}

std::string JsonBool(bool value) {
  return value ? "true" : "false";
}

std::string JsonStringArray(const std::vector<std::string>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += JsonString(values[i]);
  }
  return out + "]";
}

namespace {

void PrintHelp() {
  std::string text =
      "harvik-inspect: shows what the robot makes of a page, a robots.txt or a settings file.\n"
      "Input is read from standard input; text results are written without a final newline.\n\n"
      "Usage: harvik-inspect COMMAND [OPTIONS] < INPUT\n\nCommands:\n";
  // The map is ordered by key, so the commands are listed by name.
  for (const auto& [name, command] : Registry()) {
    text += "  " + std::string(command.usage) + "\n      " + command.help + "\n";
  }
  std::fputs(text.c_str(), stdout);
}

}  // namespace
}  // namespace quarvel::inspect

int main(int argc, char** argv) {
  using namespace quarvel::inspect;
  if (argc < 2) {
    std::fputs("harvik-inspect: missing command (try --help)\n", stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintHelp();
    return 0;
  }
  auto it = Registry().find(name);
  if (it == Registry().end()) {
    std::fprintf(stderr, "harvik-inspect: unknown command '%s' (try --help)\n", name.c_str());
    return 2;
  }
  try {
    // Skips the program and command names; with no further arguments the range is empty.
    Args args(std::vector<std::string>(argv + 2, argv + argc));
    // The handlers below go from special to general: UsageError is itself a std::exception and
    // would otherwise end with status 1 and no usage line.
    return it->second.run(args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "harvik-inspect %s: %s\nUsage: harvik-inspect %s\n", name.c_str(),
                 e.what(), it->second.usage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "harvik-inspect %s: %s\n", name.c_str(), e.what());
    return 1;
  }
}
