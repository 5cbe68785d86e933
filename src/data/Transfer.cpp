#include "data/Transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "base/FileWriter.h"
#include "base/TextSearch.h"
#include "data/StoreTransfer.h"

namespace quarvel {

namespace {

constexpr size_t kDatabaseFields = 7;
constexpr size_t kUrlField = 3;
// An export hands the file writer pieces of about this size.
constexpr size_t kExportPiece = 1 << 20;
// Records an export reads in one run of the table (one read transaction).
constexpr std::int64_t kExportRun = 8192;

// The table work of an import, committed in the order of `tables`: when a
// commit fails, the work of the tables after it is dropped too. A batch ends
// after `batchLines` lines or `interval` of monotonic time, whichever comes
// first, so that writers in other programs wait no longer than that.
class ImportBatches {
 public:
  ImportBatches(std::vector<Table*> tables, const Clock& clock, const QueImportOptions& options)
      : tables_(std::move(tables)), clock_(clock), options_(options) {}

  void Begin() {
    for (Table* table : tables_) table->BeginWork();
    started_ = clock_.Monotonic();
    lines_ = 0;
  }
  // After each line: commits the batch and begins the next when it is due.
  void LineDone() {
    if (++lines_ < options_.batchLines && clock_.Monotonic() - started_ < options_.interval &&
        !LogOutgrown()) {
      return;
    }
    Commit();
    Begin();
  }
  void Commit() {
    for (size_t i = 0; i < tables_.size(); ++i) {
      try {
        tables_[i]->CommitWork();
      } catch (const EngineError&) {
        for (size_t j = i + 1; j < tables_.size(); ++j) tables_[j]->RollbackWork();
        throw;
      }
    }
    // Between batches a log that has outgrown its share is emptied into its
    // file: a long import then needs little more space than its result.
    for (Table* table : tables_) {
      if (table->LogOutgrown()) table->CheckpointLog();
    }
  }
  // Looked at every 256 lines: a batch also ends when a log has outgrown
  // its share (see Table::LogOutgrown).
  bool LogOutgrown() const noexcept {
    if (lines_ % 256 != 0) return false;
    return std::any_of(tables_.begin(), tables_.end(),
                       [](const Table* table) { return table->LogOutgrown(); });
  }
  // Keeps what the open work holds when the import ends by a failure; work
  // whose own write failed is rolled back by its commit.
  void CommitWhatItCan() noexcept {
    try {
      Commit();
    } catch (const EngineError&) {
      for (Table* table : tables_) table->RollbackWork();
    }
  }

 private:
  std::vector<Table*> tables_;
  const Clock& clock_;
  const QueImportOptions& options_;
  std::chrono::steady_clock::time_point started_{};
  std::int64_t lines_ = 0;
};

// A file that cannot be read or written, said in full ("cannot read PATH: a
// FIFO, not a file") rather than by the bare system text.
class FileError : public std::system_error {
 public:
  FileError(const std::error_code& error, std::string text)
      : std::system_error(error), text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Appends, skipping a record the table refuses for its key (false); every
// other failure is a lost write and ends the import.
bool AppendUnlessKnown(Table& table, const std::vector<std::string>& record) {
  try {
    table.AppendRecord(record);
    return true;
  } catch (const KeyViolation&) {
    return false;
  }
}

// Runs `line(text, counts)` for every line of `file`, in the order of their
// tables' key `key(text)` (ReadImportFileByKey), inside batches of
// `tables`; `line` counts what it did with the line.
template <typename LineFn, typename KeyFn>
ImportCounts ImportLines(const std::filesystem::path& file, std::vector<Table*> tables,
                         const QueImportPorts& ports, TransferGauge& gauge,
                         const QueImportOptions& options, LineFn line, KeyFn key) {
  TextLines text;
  ReadImportFileByKey(file, text, key);
  OpenTables open;
  for (Table* table : tables) open.OpenForWriting(*table);
  ImportBatches batches(std::move(tables), ports.clock, options);
  ImportCounts counts;
  ImportEachLine(batches, text.lines, line, counts, gauge, ports.pump);
  return counts;
}

ImportCounts ImportDatabase(DataFiles& data, const QueImportPorts& ports,
                            const std::filesystem::path& file, TransferGauge& gauge,
                            const QueImportOptions& options) {
  std::vector<std::string> record(kDatabaseFields);
  std::vector<std::string> address(1);
  Table& pages = data.Pages();
  Table& track = data.Track();
  // Pages first: a page and its address are committed in the crawl's order.
  const auto addLine = [&](std::string_view line, ImportCounts& counts) {
    bool hasAddress = false;
    if (!ReadDatabaseLine(line, record, counts, &hasAddress)) return;
    ++(AppendUnlessKnown(pages, record) ? counts.added : counts.known);
    if (hasAddress) {
      address[0] = record[kUrlField];
      AppendUnlessKnown(track, address);
    }
  };
  return ImportLines(file, {&pages, &track}, ports, gauge, options, addLine, DatabaseLineUrl);
}

ImportCounts ImportTrack(DataFiles& data, const QueImportPorts& ports,
                         const std::filesystem::path& file, TransferGauge& gauge,
                         const QueImportOptions& options) {
  std::vector<std::string> address(1);
  Table& track = data.Track();
  const bool https = data.FollowsHttps();
  const auto addLine = [&](std::string_view line, ImportCounts& counts) {
    const LineVerdict verdict = JudgeAddressLine(line, https);
    if (verdict != LineVerdict::Address) {
      CountSkipped(counts, verdict);
      return;
    }
    address[0].assign(line);
    ++(AppendUnlessKnown(track, address) ? counts.added : counts.known);
  };
  return ImportLines(file, {&track}, ports, gauge, options, addLine,
                     [](std::string_view line) { return line; });
}

ImportCounts ImportQue(DataFiles& data, const QueImportPorts& ports,
                       const std::filesystem::path& file, TransferGauge& gauge,
                       QueImportOptions options) {
  // The one que import of the program: the command line's LoadQueFile, with
  // the gauge and the pump after every line.
  options.onLine = [&](std::int64_t done, std::int64_t all) {
    gauge.SetGauge(TransferPercent(done, all));
    ports.pump.Pump();
  };
  return LoadQueFile(data, ports, file, options);
}

}  // namespace

// The file an export replaces (see Transfer.h).
std::filesystem::path ExportTarget(const std::filesystem::path& file, std::optional<mode_t>& mode) {
  std::error_code ec;
  std::filesystem::path target = file;
  // Link by link, so that a link to a file still to be made is followed too
  // (a relative link names a path from the link's folder).
  for (int hops = 0; std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec));
       ++hops) {
    const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec || hops == 40) {
      throw FileError(ec ? ec : std::make_error_code(std::errc::too_many_symbolic_link_levels),
                      "cannot write " + file.string() + ": a link that cannot be followed");
    }
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  if (std::filesystem::is_directory(target, ec)) {
    throw std::system_error(std::make_error_code(std::errc::is_a_directory),
                            "cannot write " + file.string());
  }
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    if ((info.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) {
      throw FileError(std::make_error_code(std::errc::permission_denied),
                      "cannot write " + file.string() + ": the file is read-only");
    }
    mode = info.st_mode & 07777;
  }
  return target;
}

namespace {

std::int64_t Export(Table& table, int field, const QueImportPorts& ports,
                    const std::filesystem::path& file, TransferGauge& gauge) {
  OpenTables open;
  return ExportLines(
      file, ports, gauge,
      [&] {
        open.Open(table);
        return table.RecordCount();
      },
      [&](const std::optional<std::string>& after, std::int64_t limit,
          const Table::ScanVisit& visit) { return table.Scan(after, limit, visit, {field}); });
}

}  // namespace

int TransferPercent(std::int64_t done, std::int64_t all) {
  if (all <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>(100, done * 100 / all));
}

void ReadImportFile(const std::filesystem::path& file, TextLines& text) {
  std::error_code error;
  if (!ReadTextLines(file, text, error))
    throw FileError(error, "cannot read " + ReadFailure(file, error));
}

bool ReadDatabaseLine(std::string_view line, std::vector<std::string>& record, ImportCounts& counts,
                      bool* hasAddress) {
  // A NUL byte is in no line of text: the line is binary bytes, not a
  // record.
  if (line.find('\0') != std::string_view::npos) {
    ++counts.binary;
    return false;
  }
  if (line.find('|') == std::string_view::npos) ++counts.noSeparator;
  const std::vector<std::string_view> fields = DatabaseFields(line);
  record.resize(kDatabaseFields);
  for (size_t k = 0; k < kDatabaseFields; ++k) {
    if (k < fields.size()) {
      record[k].assign(fields[k]);
    } else {
      record[k].clear();
    }
  }
  // Only a line that reaches the fourth field adds its address.
  *hasAddress = fields.size() > kUrlField;
  return true;
}

std::string_view DatabaseLineUrl(std::string_view line) {
  const std::vector<std::string_view> fields = DatabaseFields(line);
  return fields.size() > kUrlField ? fields[kUrlField] : std::string_view();
}

std::int64_t ExportLines(const std::filesystem::path& file, const QueImportPorts& ports,
                         TransferGauge& gauge, const std::function<std::int64_t()>& open,
                         const ExportScan& scan) {
  std::optional<mode_t> mode;
  const std::filesystem::path target = ExportTarget(file, mode);
  // Counted once: another program may add records meanwhile, so the gauge
  // is held at 100 and set to 100 after the last record.
  const std::int64_t all = open();
  // The whole file is made beside the old one and renamed over it at the
  // end, so a failed export leaves the old file as it was.
  ReplacementFile out(target, mode);
  std::int64_t done = 0;
  std::string piece;
  piece.reserve(kExportPiece + 4096);
  // Read in runs of a bounded size, each one short read transaction, so
  // the export neither holds a snapshot for long nor takes a write lock.
  ThrottledPump pump(ports.pump, ports.clock);
  std::optional<std::string> after;
  do {
    after = scan(after, kExportRun, [&](const std::vector<std::string_view>& values) {
      piece += values[0];
      piece += "\r\n";
      if (piece.size() >= kExportPiece) {
        out.Append(piece);
        piece.clear();
      }
      ++done;
      gauge.SetGauge(TransferPercent(done, all));
      pump.Pump();
    });
  } while (after);
  out.Append(piece);
  out.Commit();
  if (done > 0) gauge.SetGauge(100);
  return done;
}

bool IsImport(TransferKind kind) {
  return kind == TransferKind::ImportDatabase || kind == TransferKind::ImportQue ||
         kind == TransferKind::ImportTrack;
}

const char* OperationText(TransferKind kind) {
  switch (kind) {
    case TransferKind::ImportDatabase:
      return "Importing Database...";
    case TransferKind::ImportQue:
      return "Importing QUE...";
    case TransferKind::ImportTrack:
      return "Importing TRACK FILE...";
    case TransferKind::ExportQue:
      return "Exporting QUE...";
    case TransferKind::ExportSaved:
      return "Exporting SAVED URLs...";
    case TransferKind::ExportTrack:
      return "Exporting TRACK FILE...";
  }
  return "";
}

const char* DialogTitle(TransferKind kind) {
  switch (kind) {
    case TransferKind::ImportDatabase:
      return "Import Database";
    case TransferKind::ImportQue:
      return "Import QUE";
    case TransferKind::ImportTrack:
      return "Import TRACK FILE";
    case TransferKind::ExportQue:
      return "Export QUE";
    case TransferKind::ExportSaved:
      return "Export SAVED URLs";
    case TransferKind::ExportTrack:
      return "Export TRACK FILE";
  }
  return "";
}

std::vector<std::string_view> DatabaseFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::string_view rest = line;
  for (size_t k = 0; k < kDatabaseFields && !rest.empty(); ++k) {
    const size_t bar = rest.find('|');
    if (bar == std::string_view::npos) {
      fields.push_back(rest);
      rest = {};
    } else {
      fields.push_back(rest.substr(0, bar));
      rest.remove_prefix(bar + 1);
    }
  }
  return fields;
}

std::string TransferOutcome(TransferKind kind, const TransferResult& result, bool https) {
  const auto counted = [](std::int64_t count, const char* one, const char* more) {
    return FormatCount(count) + " " + (count == 1 ? one : more);
  };
  if (!IsImport(kind)) return counted(result.exported, "line written", "lines written");
  const ImportCounts& c = result.imported;
  std::string text = FormatCount(c.added) + " of " + counted(c.lines, "line", "lines") + " taken";
  if (c.Skipped() > 0) {
    const std::string address = https ? "an http:// or https:// address" : "an http:// address";
    const std::pair<std::int64_t, std::string> reasons[] = {
        {c.empty, "empty"},
        {c.notAddress, "not " + address},
        {c.binary, "with a NUL byte"},
        {c.known, "already held"},
    };
    text += "; " + FormatCount(c.Skipped()) + " skipped: ";
    const char* separator = "";
    for (const auto& [count, what] : reasons) {
      if (count == 0) continue;
      text += separator + FormatCount(count) + " " + what;
      separator = ", ";
    }
  }
  if (c.noSeparator > 0) {
    text += "; " + counted(c.noSeparator, "line", "lines") +
            " without a \"|\" between fields (the whole line became the Title)";
  }
  return text;
}

TransferResult RunTransfer(TransferKind kind, DataFiles& data, const QueImportPorts& ports,
                           const std::filesystem::path& file, TransferGauge& gauge,
                           QueImportOptions options) {
  TransferResult result;
  switch (kind) {
    case TransferKind::ImportDatabase:
      result.imported = ImportDatabase(data, ports, file, gauge, options);
      break;
    case TransferKind::ImportQue:
      result.imported = ImportQue(data, ports, file, gauge, std::move(options));
      break;
    case TransferKind::ImportTrack:
      result.imported = ImportTrack(data, ports, file, gauge, options);
      break;
    case TransferKind::ExportQue:
      result.exported = Export(data.Que(), 0, ports, file, gauge);
      break;
    case TransferKind::ExportSaved:
      result.exported = Export(data.Pages(), static_cast<int>(kUrlField), ports, file, gauge);
      break;
    case TransferKind::ExportTrack:
      result.exported = Export(data.Track(), 0, ports, file, gauge);
      break;
  }
  return result;
}

void RunShownTransfer(TransferKind kind, DataFiles& data, const QueImportPorts& ports,
                      const std::string& file, TransferWindow& window, TableStore* store) {
  window.SetCloseEnabled(false);
  ports.pump.Pump();
  window.SetGauge(0);
  std::string outcome;
  try {
    const TransferResult result =
        store != nullptr ? RunStoreTransfer(kind, *store, data.FollowsHttps(), ports, file, window)
                         : RunTransfer(kind, data, ports, file, window);
    outcome = TransferOutcome(kind, result, data.FollowsHttps());
  } catch (const std::exception& e) {
    ports.prompter.ShowMessage(e.what(), MessageIcon::Error);
    outcome = std::string("Stopped: ") + e.what();
  } catch (...) {
    ports.prompter.ShowMessage("An unknown error occurred.", MessageIcon::Error);
    outcome = "Stopped: an unknown error occurred.";
  }
  window.ShowOutcome(outcome);
  // Also after a failure: the window has no title-bar buttons, and a
  // disabled Close would keep the user in it for good.
  window.SetCloseEnabled(true);
  ports.pump.Pump();
}

void RunTransferCommand(TransferKind kind, DataFiles& data, const QueImportPorts& ports,
                        TransferWindow& window, TableStore* store) {
  window.SetOperationText(OperationText(kind));
  if (IsImport(kind)) {
    const std::optional<std::string> file =
        ports.prompter.AskOpenFile({DialogTitle(kind), kImportFilter});
    if (file) {
      window.ShowModal(*file, [&] { RunShownTransfer(kind, data, ports, *file, window, store); });
    }
    // Whether or not a file was picked. Every import refreshes the Left
    // label as well as the status bar, so that the two never disagree (a
    // store's caller shows the store's).
    if (store == nullptr) {
      data.RefreshQueCount();
      data.RefreshTableCounts();
    }
    return;
  }
  const std::optional<std::string> file =
      ports.prompter.AskSaveFile({DialogTitle(kind), kExportFilter});
  if (!file) return;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(*file), ec) &&
      ports.prompter.AskYesNoCancel("OK to overwrite " + *file) != Answer::Yes) {
    return;
  }
  window.ShowModal(*file, [&] { RunShownTransfer(kind, data, ports, *file, window, store); });
}

}  // namespace quarvel
