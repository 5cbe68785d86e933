#include "data/StoreTransfer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/FileWriter.h"
#include "ports/EventPump.h"

namespace quarvel {

namespace {

constexpr size_t kDatabaseFields = 7;
constexpr size_t kUrlField = 3;
constexpr size_t kExportPiece = 1 << 20;
constexpr std::int64_t kExportRun = 8192;

int Percent(std::int64_t done, std::int64_t all) {
  if (all <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>(100, done * 100 / all));
}

// A file that cannot be read, said in full ("cannot read PATH: no such
// file"), as the transfers on the files say it.
class ReadError : public std::system_error {
 public:
  ReadError(const std::error_code& error, std::string text)
      : std::system_error(error), text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// The store's work of an import in batches of `batchLines` lines or
// `interval` of monotonic time, whichever comes first.
class StoreBatches {
 public:
  StoreBatches(TableStore& store, const Clock& clock, const QueImportOptions& options)
      : store_(store), clock_(clock), options_(options) {}

  void Begin() {
    store_.BeginWork();
    started_ = clock_.Monotonic();
    lines_ = 0;
  }
  void LineDone() {
    if (++lines_ < options_.batchLines && clock_.Monotonic() - started_ < options_.interval) {
      return;
    }
    store_.CommitWork();
    Begin();
  }
  void Commit() { store_.CommitWork(); }
  void CommitWhatItCan() noexcept {
    if (!store_.InWork()) return;
    try {
      store_.CommitWork();
    } catch (const std::exception&) {
      store_.RollbackWork();
    }
  }

 private:
  TableStore& store_;
  const Clock& clock_;
  const QueImportOptions& options_;
  std::chrono::steady_clock::time_point started_{};
  std::int64_t lines_ = 0;
};

// Runs `line(text, counts)` for every line of `file`, in the order of the
// key `key(text)` (lines of one key in the file's order, so the first
// wins), inside the store's batches; the gauge and the pump after each.
template <typename LineFn, typename KeyFn>
ImportCounts ImportLines(TableStore& store, const std::filesystem::path& file,
                         const QueImportPorts& ports, TransferGauge& gauge,
                         const QueImportOptions& options, LineFn line, KeyFn key) {
  TextLines text;
  std::error_code error;
  if (!ReadTextLines(file, text, error)) {
    throw ReadError(error, "cannot read " + ReadFailure(file, error));
  }
  std::vector<std::pair<std::string_view, std::string_view>> keyed;
  keyed.reserve(text.lines.size());
  for (const std::string_view each : text.lines) keyed.emplace_back(key(each), each);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  StoreBatches batches(store, ports.clock, options);
  const auto all = static_cast<std::int64_t>(keyed.size());
  std::int64_t done = 0;
  ImportCounts counts;
  counts.lines = all;
  try {
    batches.Begin();
    for (const auto& each : keyed) {
      line(each.second, counts);
      ++done;
      gauge.SetGauge(Percent(done, all));
      ports.pump.Pump();
      batches.LineDone();
    }
    batches.Commit();
  } catch (...) {
    batches.CommitWhatItCan();
    throw;
  }
  return counts;
}

ImportCounts ImportDatabase(TableStore& store, const QueImportPorts& ports,
                            const std::filesystem::path& file, TransferGauge& gauge,
                            const QueImportOptions& options) {
  Record record(kDatabaseFields);
  Record address(1);
  RecordTable& pages = store.Table("Pages");
  RecordTable& track = store.Table("Track");
  const auto addLine = [&](std::string_view line, ImportCounts& counts) {
    if (line.find('\0') != std::string_view::npos) {
      ++counts.binary;
      return;
    }
    if (line.find('|') == std::string_view::npos) ++counts.noSeparator;
    const std::vector<std::string_view> fields = DatabaseFields(line);
    for (size_t k = 0; k < kDatabaseFields; ++k) {
      if (k < fields.size()) {
        record[k].assign(fields[k]);
      } else {
        record[k].clear();
      }
    }
    ++(pages.AppendIfAbsent(record) ? counts.added : counts.known);
    if (fields.size() > kUrlField) {
      address[0] = record[kUrlField];
      track.AppendIfAbsent(address);
    }
  };
  const auto urlOf = [](std::string_view line) {
    const std::vector<std::string_view> fields = DatabaseFields(line);
    return fields.size() > kUrlField ? fields[kUrlField] : std::string_view();
  };
  return ImportLines(store, file, ports, gauge, options, addLine, urlOf);
}

ImportCounts ImportTrack(TableStore& store, bool https, const QueImportPorts& ports,
                         const std::filesystem::path& file, TransferGauge& gauge,
                         const QueImportOptions& options) {
  Record address(1);
  RecordTable& track = store.Table("Track");
  const auto addLine = [&](std::string_view line, ImportCounts& counts) {
    const LineVerdict verdict = JudgeAddressLine(line, https);
    if (verdict != LineVerdict::Address) {
      CountSkipped(counts, verdict);
      return;
    }
    address[0].assign(line);
    ++(track.AppendIfAbsent(address) ? counts.added : counts.known);
  };
  return ImportLines(store, file, ports, gauge, options, addLine,
                     [](std::string_view line) { return line; });
}

std::int64_t Export(RecordTable& table, int field, const QueImportPorts& ports,
                    const std::filesystem::path& file, TransferGauge& gauge) {
  std::optional<mode_t> mode;
  const std::filesystem::path target = ExportTarget(file, mode);
  // Made beside the old file and renamed over it at the end: a failed
  // export leaves the old file as it was.
  ReplacementFile out(target, mode);
  const std::int64_t all = table.Count();
  std::int64_t done = 0;
  std::string piece;
  piece.reserve(kExportPiece + 4096);
  ThrottledPump pump(ports.pump, ports.clock);
  std::optional<std::string> after;
  do {
    after = table.Scan(after, kExportRun,
                       [&](const std::vector<std::string_view>& values) {
                         piece += values[0];
                         piece += "\r\n";
                         if (piece.size() >= kExportPiece) {
                           out.Append(piece);
                           piece.clear();
                         }
                         ++done;
                         gauge.SetGauge(Percent(done, all));
                         pump.Pump();
                       },
                       {field});
  } while (after);
  out.Append(piece);
  out.Commit();
  if (done > 0) gauge.SetGauge(100);
  return done;
}

}  // namespace

TransferResult RunStoreTransfer(TransferKind kind, TableStore& store, bool https,
                                const QueImportPorts& ports, const std::filesystem::path& file,
                                TransferGauge& gauge, QueImportOptions options) {
  TransferResult result;
  switch (kind) {
    case TransferKind::ImportDatabase:
      result.imported = ImportDatabase(store, ports, file, gauge, options);
      break;
    case TransferKind::ImportQue:
      options.onLine = [&](std::int64_t done, std::int64_t all) {
        gauge.SetGauge(Percent(done, all));
        ports.pump.Pump();
      };
      result.imported = LoadQueFileInto(store, https, ports, file, options);
      break;
    case TransferKind::ImportTrack:
      result.imported = ImportTrack(store, https, ports, file, gauge, options);
      break;
    case TransferKind::ExportQue:
      result.exported = Export(store.Table("Que"), 0, ports, file, gauge);
      break;
    case TransferKind::ExportSaved:
      result.exported =
          Export(store.Table("Pages"), static_cast<int>(kUrlField), ports, file, gauge);
      break;
    case TransferKind::ExportTrack:
      result.exported = Export(store.Table("Track"), 0, ports, file, gauge);
      break;
  }
  return result;
}

}  // namespace quarvel
