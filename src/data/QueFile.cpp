#include "data/QueFile.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/ProgramFolder.h"
#include "base/TextSearch.h"
#include "base/WebScheme.h"
#include "data/TrackMark.h"

namespace quarvel {

namespace {

void SplitLines(TextLines& out, bool nulEndsText) {
  std::string_view text(out.bytes);
  if (nulEndsText) text = text.substr(0, text.find('\0'));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    out.lines.push_back(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      ++end;
    }
    start = end + 1;
  }
}

constexpr const char* kLoadError = "Error loading Que File.";

// A line the que takes: "http://" in any case, also "https://" when the
// bound settings follow secure sites.
bool IsHttpLine(std::string_view line, bool https) {
  return IsWebAddress(line, https);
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
    // Between batches a log that has outgrown its share is emptied into its
    // file: a long import then needs little more space than its result.
    if (que_.LogOutgrown()) que_.CheckpointLog();
    if (track_.LogOutgrown()) track_.CheckpointLog();
  }
  // Looked at every 256 lines: a batch also ends when a log has outgrown
  // its share (see Table::LogOutgrown).
  bool LogOutgrown(std::int64_t lines) const noexcept {
    return lines % 256 == 0 && (que_.LogOutgrown() || track_.LogOutgrown());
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

void AddLines(DataFiles& data, const QueImportPorts& ports,
              const std::vector<std::string_view>& lines, const QueImportOptions& options) {
  using Clock = std::chrono::steady_clock;
  const bool https = data.FollowsHttps();
  {
    OpenTables open;
    open.OpenForWriting(data.Que());
    open.OpenForWriting(data.Track());
    const TrackMark mark(data);
    ImportBatch batch(data.Que(), data.Track());
    std::int64_t done = 0;
    const auto total = static_cast<std::int64_t>(lines.size());
    Clock::time_point shown = ports.clock.Monotonic();
    if (!lines.empty()) ports.view.SetStatusText(ProgressText(0));
    try {
      batch.Begin();
      Clock::time_point batchStart = ports.clock.Monotonic();
      std::int64_t inBatch = 0;
      std::vector<std::string> record(1);
      for (const std::string_view line : lines) {
        ++done;
        if (IsHttpLine(line, https)) {
          // No lookup first: the tables' unique keys refuse an address they
          // hold. A line the que refuses is not put into the track table
          // either; one the que takes but the track already holds stays in
          // the que. A refusal fails alone: the batch goes on.
          try {
            record[0].assign(line);
            data.Que().AppendRecord(record);
            data.Track().AppendRecord(record);
          } catch (const KeyViolation&) {
            // Refused for its key: already queued or known. Any other
            // failure (a full disk, an I/O error) is a lost write: it ends
            // the import and reaches the caller.
          }
        }
        if (options.onLine) options.onLine(done, total);
        if (++inBatch < options.batchLines &&
            ports.clock.Monotonic() - batchStart < options.interval &&
            !batch.LogOutgrown(inBatch)) {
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

bool ReadTextLines(const std::filesystem::path& file, TextLines& out, bool nulEndsText,
                   std::error_code& error) {
  out.bytes.clear();
  out.lines.clear();
  error.clear();
  // A folder or a FIFO is refused before it is opened: reading one would
  // fail or wait for a writer.
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return false;
  }
  if (error) return false;
  if (!std::filesystem::is_regular_file(status)) {
    error =
        std::make_error_code(std::filesystem::is_directory(status) ? std::errc::is_a_directory
                                                                   : std::errc::invalid_argument);
    return false;
  }
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = std::error_code(errno != 0 ? errno : EACCES, std::generic_category());
    return false;
  }
  // Read in one piece of the file's size, then whatever a growing file
  // added meanwhile.
  std::error_code sizeError;
  const std::uintmax_t size = std::filesystem::file_size(file, sizeError);
  if (!sizeError) {
    out.bytes.resize(static_cast<size_t>(size));
    in.read(out.bytes.data(), static_cast<std::streamsize>(size));
    out.bytes.resize(static_cast<size_t>(in.gcount()));
  }
  if (!in.bad()) {
    in.clear();
    out.bytes.append(std::istreambuf_iterator<char>(in), {});
  }
  if (in.bad()) {
    error = std::make_error_code(std::errc::io_error);
    out.bytes.clear();
    return false;
  }
  SplitLines(out, nulEndsText);
  return true;
}

void LoadQueFile(DataFiles& data, const QueImportPorts& ports, const std::filesystem::path& file,
                 const QueImportOptions& options) {
  TextLines text;
  std::error_code error;
  if (!ReadTextLines(file, text, options.nulEndsText, error)) {
    ports.prompter.ShowMessage(kLoadError, MessageIcon::None);
  }
  AddLines(data, ports, text.lines, options);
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
