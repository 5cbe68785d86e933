#include "data/QueFile.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ProgramFolder.h"
#include "base/TextSearch.h"
#include "base/WebScheme.h"
#include "data/TrackMark.h"

namespace quarvel {

namespace {

void SplitLines(TextLines& out) {
  const std::string_view text(out.bytes);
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

constexpr const char* kLoadError = kQueLoadError;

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
  return QueImportProgressText(lines);
}

ImportCounts AddLines(DataFiles& data, const QueImportPorts& ports,
                      const std::vector<std::string_view>& lines, const QueImportOptions& options) {
  using Clock = std::chrono::steady_clock;
  const bool https = data.FollowsHttps();
  ImportCounts counts;
  counts.lines = static_cast<std::int64_t>(lines.size());
  // The lines go in in key order (the tables' BINARY order, that of the
  // bytes): each append then lands beside the one before, so a batch writes
  // the few pages it fills, not a page of the whole table for each line, and
  // a long import costs the same per line at any size. What a finished
  // import leaves, and what it counts, does not depend on the order.
  std::vector<std::string_view> inKeyOrder(lines);
  std::sort(inKeyOrder.begin(), inKeyOrder.end());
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
      for (const std::string_view line : inKeyOrder) {
        ++done;
        const LineVerdict verdict = JudgeAddressLine(line, https);
        if (verdict == LineVerdict::Address) {
          // No lookup first: the tables' unique keys refuse an address they
          // hold. A line the que refuses is not put into the track table
          // either; one the que takes but the track already holds stays in
          // the que. A refusal fails alone: the batch goes on.
          record[0].assign(line);
          bool queued = false;
          try {
            data.Que().AppendRecord(record);
            queued = true;
            data.Track().AppendRecord(record);
          } catch (const KeyViolation&) {
            // Refused for its key: already queued or known. Any other
            // failure (a full disk, an I/O error) is a lost write: it ends
            // the import and reaches the caller.
          }
          ++(queued ? counts.added : counts.known);
        } else {
          CountSkipped(counts, verdict);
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
  return counts;
}

std::string Counted(std::int64_t count, const char* what) {
  return FormatCount(count) + " " + what;
}

}  // namespace

std::string QueImportProgressText(std::int64_t lines) {
  return "Importing que: " + FormatCount(lines) + (lines == 1 ? " line" : " lines");
}

std::string ImportCounts::Summary() const {
  std::string text = Counted(added, "added");
  const std::string separators =
      noSeparator == 0 ? "" : ", " + Counted(noSeparator, "without a \"|\" between fields");
  if (Skipped() == 0) return text + separators;
  text += ", " + Counted(Skipped(), "skipped") + " (";
  const std::pair<std::int64_t, const char*> reasons[] = {
      {empty, "empty"},
      {notAddress, notAddress == 1 ? "not an address" : "not addresses"},
      {binary, "with a NUL byte"},
      {known, "already held"},
  };
  const char* separator = "";
  for (const auto& [count, what] : reasons) {
    if (count == 0) continue;
    text += separator + Counted(count, what);
    separator = ", ";
  }
  return text + ")" + separators;
}

LineVerdict JudgeAddressLine(std::string_view line, bool https) {
  if (line.find('\0') != std::string_view::npos) return LineVerdict::Binary;
  if (line.empty()) return LineVerdict::Empty;
  return IsWebAddress(line, https) ? LineVerdict::Address : LineVerdict::NotAddress;
}

void CountSkipped(ImportCounts& counts, LineVerdict verdict) {
  switch (verdict) {
    case LineVerdict::Empty:
      ++counts.empty;
      break;
    case LineVerdict::NotAddress:
      ++counts.notAddress;
      break;
    case LineVerdict::Binary:
      ++counts.binary;
      break;
    case LineVerdict::Address:
      break;
  }
}

std::string ReadFailure(const std::filesystem::path& file, const std::error_code& error) {
  const std::string name = file.string() + ": ";
  if (error == std::errc::no_such_file_or_directory) return name + "no such file";
  if (error == std::errc::is_a_directory) return name + "a folder, not a file";
  if (error == std::errc::invalid_argument) {
    std::error_code ec;
    switch (std::filesystem::status(file, ec).type()) {
      case std::filesystem::file_type::fifo:
        return name + "a FIFO, not a file";
      case std::filesystem::file_type::socket:
        return name + "a socket, not a file";
      case std::filesystem::file_type::block:
      case std::filesystem::file_type::character:
        return name + "a device, not a file";
      default:
        return name + "not a regular file";
    }
  }
  return name + error.message();
}

bool ReadTextLines(const std::filesystem::path& file, TextLines& out, std::error_code& error) {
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
  SplitLines(out);
  return true;
}

ImportCounts LoadQueFile(DataFiles& data, const QueImportPorts& ports,
                         const std::filesystem::path& file, const QueImportOptions& options) {
  TextLines text;
  std::error_code error;
  if (!ReadTextLines(file, text, error)) {
    // The first line as it always was; the reason below it.
    ports.prompter.ShowMessage(std::string(kLoadError) + "\n" + ReadFailure(file, error),
                               MessageIcon::None);
  }
  return AddLines(data, ports, text.lines, options);
}

ImportCounts LoadQueFile(DataFiles& data, const QueImportPorts& ports, std::string_view path,
                         const std::filesystem::path& base, const QueImportOptions& options) {
  std::filesystem::path file;
  try {
    file = ResolvePath(path, base);
  } catch (const AmbiguousNameError& e) {
    // The same message as for a file that cannot be read, with the names
    // the path could mean, so that the user can give one of them exactly.
    ports.prompter.ShowMessage(std::string(kLoadError) + "\n" + e.what(), MessageIcon::None);
    return AddLines(data, ports, {}, options);
  }
  return LoadQueFile(data, ports, file, options);
}

}  // namespace quarvel
