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

bool IsHttpLine(const std::string& line) {
  if (line.size() < 7) return false;
  return text::LowerAZ(std::string_view(line).substr(0, 7)) == "http://";
}

// The import's transactions on the que and the track table. Committed in
// that order: when the que's commit fails, the track's work is dropped too,
// so that no address is marked as known in the track table without being in
// the que.
class ImportBatch {
 public:
  ImportBatch(Table& que, Table& track) : que_(que), track_(track) {}

  void Begin() {
    que_.BeginWork();
    track_.BeginWork();
  }
  void Commit() {
    try {
      que_.CommitWork();
    } catch (const EngineError&) {
      track_.RollbackWork();
      throw;
    }
    track_.CommitWork();
  }
  // Keeps what the open work holds when the import ends by a failure; a
  // commit that fails then loses the batch, as a failed append would.
  void CommitWhatItCan() noexcept {
    try {
      Commit();
    } catch (const EngineError&) {
      que_.RollbackWork();
      track_.RollbackWork();
    }
  }

 private:
  Table& que_;
  Table& track_;
};

std::string ProgressText(std::int64_t lines) {
  return "Importing que: " + FormatCount(lines) + (lines == 1 ? " line" : " lines");
}

void AddLines(DataFiles& data, const QueImportPorts& ports, const std::vector<std::string>& lines,
              const QueImportOptions& options) {
  using Clock = std::chrono::steady_clock;
  {
    OpenTables open;
    open.OpenForWriting(data.Que());
    open.OpenForWriting(data.Track());
    ImportBatch batch(data.Que(), data.Track());
    std::int64_t done = 0;
    Clock::time_point shown = ports.clock.Monotonic();
    if (!lines.empty()) ports.view.SetStatusText(ProgressText(0));
    try {
      batch.Begin();
      Clock::time_point batchStart = ports.clock.Monotonic();
      std::int64_t inBatch = 0;
      for (const std::string& line : lines) {
        ++done;
        if (IsHttpLine(line)) {
          // No lookup first: the tables' unique keys refuse an address they
          // hold. A line the que refuses is not put into the track table
          // either; one the que takes but the track already holds stays in
          // the que. A refusal fails alone: the batch goes on.
          try {
            data.Que().AppendRecord({line});
            data.Track().AppendRecord({line});
          } catch (const KeyViolation&) {
            // Refused for its key: already queued or known. Any other
            // failure (a full disk, an I/O error) is a lost write: it ends
            // the import and reaches the caller.
          }
        }
        if (++inBatch < options.batchLines &&
            ports.clock.Monotonic() - batchStart < options.interval) {
          continue;
        }
        // Between batches the locks are free: other programs write, and the
        // window's pending messages run.
        batch.Commit();
        const Clock::time_point now = ports.clock.Monotonic();
        if (now - shown >= options.progressInterval) {
          ports.view.SetStatusText(ProgressText(done));
          shown = now;
        }
        ports.pump.Pump();
        batch.Begin();
        batchStart = ports.clock.Monotonic();
        inBatch = 0;
      }
      batch.Commit();
    } catch (...) {
      batch.CommitWhatItCan();
      ports.view.SetStatusText("Idle");
      throw;
    }
    if (!lines.empty()) ports.view.SetStatusText(ProgressText(done));
  }
  data.RefreshQueCount();
  ports.view.SetStatusText("Idle");
}

}  // namespace

void LoadQueFile(DataFiles& data, const QueImportPorts& ports, const std::filesystem::path& file,
                 const QueImportOptions& options) {
  std::vector<std::string> lines;
  if (!ReadLines(file, lines)) {
    lines.clear();
    ports.prompter.ShowMessage(kLoadError, MessageIcon::None);
  }
  AddLines(data, ports, lines, options);
}

void LoadQueFile(DataFiles& data, const QueImportPorts& ports, std::string_view path,
                 const std::filesystem::path& base, const QueImportOptions& options) {
  std::filesystem::path file;
  try {
    file = ResolvePath(path, base);
  } catch (const AmbiguousNameError& e) {
    // The same message as for a file that cannot be read, with the names
    // the path could mean, so that the user can give one of them exactly.
    ports.prompter.ShowMessage(std::string(kLoadError) + "\n" + e.what(), MessageIcon::None);
    AddLines(data, ports, {}, options);
    return;
  }
  LoadQueFile(data, ports, file, options);
}

}  // namespace quarvel
