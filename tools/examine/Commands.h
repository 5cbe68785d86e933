#pragma once

// harvik-inspect: each command lives in a file of its own and registers itself
// with a static Registrar, so that commands can be added without touching the
// dispatcher.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "settings/CrawlSettings.h"

namespace quarvel::inspect {

// A bad command line: main prints the message on standard error, exits 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arguments after the command name, as "--name value" options and flags.
class Args {
 public:
  Args(std::vector<std::string> raw) : raw_(std::move(raw)) {}
  // Value of --name; nullopt when absent; UsageError when it has no value.
  std::optional<std::string> Value(const std::string& name);
  std::string Required(const std::string& name);
  bool Flag(const std::string& name);
  // UsageError for anything that no Value/Flag call consumed.
  void Done() const;

 private:
  std::vector<std::string> raw_;
  std::vector<bool> used_ = std::vector<bool>(raw_.size(), false);
};

// Standard input, read whole as bytes.
std::string ReadStdin();
// Writes bytes to standard output as they are.
void WriteOut(std::string_view bytes);

struct Command {
  const char* usage;  // "robots --site SITE [--url URL]"
  const char* help;   // one line for --help
  int (*run)(Args& args);
};

std::map<std::string, Command>& Registry();

// The settings of the file `ini` as the crawl loads them at start-up.
CrawlSettings InspectSettings(const std::string& ini);

struct Registrar {
  Registrar(const char* name, Command command) { Registry()[name] = command; }
};

// JSON writing. Text values are 8-bit: each byte becomes the code point of the
// same number (U+0000 to U+00FF), encoded as UTF-8, with the usual escapes.
std::string JsonString(std::string_view bytes);
std::string JsonBool(bool value);
std::string JsonStringArray(const std::vector<std::string>& values);

}  // namespace quarvel::inspect
