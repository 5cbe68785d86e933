#include "data/QueFile.h"

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/ProgramFolder.h"
#include "base/TextSearch.h"

namespace quarvel {

namespace {

bool ReadLines(const std::filesystem::path& file, std::vector<std::string>& lines) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return false;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    lines.emplace_back(bytes, start, end - start);
    if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() &&
        bytes[end + 1] == '\n') {
      ++end;
    }
    start = end + 1;
  }
  return true;
}

constexpr const char* kLoadError = "Error loading Que File.";

void AddLines(DataFiles& data, EventPump& pump, const std::vector<std::string>& lines) {
  {
    OpenTables open;
    open.Open(data.Que());
    open.Open(data.Track());
    for (const std::string& line : lines) {
      pump.Pump();
      if (text::LowerAZ(text::Copy(line, 1, 7)) != "http://") continue;
      // No lookup first: the tables' unique keys refuse an address they hold.
      // A line the que refuses is not put into the track table either; one
      // the que takes but the track already holds stays in the que.
      try {
        data.Que().AppendRecord({line});
        data.Que().Refresh();
        data.Track().AppendRecord({line});
        data.Track().Refresh();
      } catch (const KeyViolation&) {
        // Refused for its key: already queued or known. Any other failure
        // (a lock held past the retries, a full disk) is a lost write: it
        // ends the import and reaches the caller.
      }
    }
  }
  data.RefreshQueCount();
}

}  // namespace

void LoadQueFile(DataFiles& data, Prompter& prompter, EventPump& pump,
                 const std::filesystem::path& file) {
  std::vector<std::string> lines;
  if (!ReadLines(file, lines)) {
    lines.clear();
    prompter.ShowMessage(kLoadError, MessageIcon::None);
  }
  AddLines(data, pump, lines);
}

void LoadQueFile(DataFiles& data, Prompter& prompter, EventPump& pump, std::string_view path,
                 const std::filesystem::path& base) {
  std::filesystem::path file;
  try {
    file = ResolvePath(path, base);
  } catch (const AmbiguousNameError& e) {
    // The same message as for a file that cannot be read, with the names
    // the path could mean, so that the user can give one of them exactly.
    prompter.ShowMessage(std::string(kLoadError) + "\n" + e.what(), MessageIcon::None);
    AddLines(data, pump, {});
    return;
  }
  LoadQueFile(data, prompter, pump, file);
}

}  // namespace quarvel
