#include "data/StoreTransfer.h"

#include <algorithm>
#include <chrono>
#include <functional>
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

constexpr size_t kUrlField = 3;
// The records an import gathers before it hands them to the store at once
// (RecordTable::AppendEachIfAbsent: a server takes them in few statements).
constexpr size_t kAppendPiece = 2000;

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
  // Runs before each commit: the appends gathered go into the work first.
  void BeforeCommit(std::function<void()> flush) { flush_ = std::move(flush); }
  void LineDone() {
    if (++lines_ < options_.batchLines && clock_.Monotonic() - started_ < options_.interval) {
      return;
    }
    Commit();
    Begin();
  }
  void Commit() {
    if (flush_) flush_();
    store_.CommitWork();
  }
  void CommitWhatItCan() noexcept {
    if (!store_.InWork()) return;
    try {
      if (flush_) flush_();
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
  std::function<void()> flush_;
};

// Runs `line(text, counts)` for every line of `file`, in the order of the
// key `key(text)` (lines of one key in the file's order, so the first
// wins), inside the store's batches; the gauge and the pump after each.
// `flush(counts)` hands what the lines gathered to the store; it runs
// before every commit.
template <typename LineFn, typename KeyFn, typename FlushFn>
ImportCounts ImportLines(TableStore& store, const std::filesystem::path& file,
                         const QueImportPorts& ports, TransferGauge& gauge,
                         const QueImportOptions& options, LineFn line, KeyFn key, FlushFn flush) {
  TextLines text;
  ReadImportFileByKey(file, text, key);
  StoreBatches batches(store, ports.clock, options);
  ImportCounts counts;
  batches.BeforeCommit([&] { flush(counts); });
  ImportEachLine(batches, text.lines, line, counts, gauge, ports.pump);
  return counts;
}

ImportCounts ImportDatabase(TableStore& store, const QueImportPorts& ports,
                            const std::filesystem::path& file, TransferGauge& gauge,
                            const QueImportOptions& options) {
  Record record;
  RecordTable& pages = store.Table("Pages");
  RecordTable& track = store.Table("Track");
  // The pages gathered, and the addresses of those whose line had one,
  // which join the track table whether or not the page was new.
  std::vector<Record> gathered;
  std::vector<Record> addresses;
  const auto flush = [&](ImportCounts& counts) {
    for (const bool added : pages.AppendEachIfAbsent(gathered)) {
      ++(added ? counts.added : counts.known);
    }
    track.AppendAllIfAbsent(addresses);
    gathered.clear();
    addresses.clear();
  };
  const auto addLine = [&](std::string_view line, ImportCounts& counts) {
    bool hasAddress = false;
    if (!ReadDatabaseLine(line, record, counts, &hasAddress)) return;
    gathered.push_back(record);
    if (hasAddress) addresses.push_back({record[kUrlField]});
    if (gathered.size() >= kAppendPiece) flush(counts);
  };
  return ImportLines(store, file, ports, gauge, options, addLine, DatabaseLineUrl, flush);
}

ImportCounts ImportTrack(TableStore& store, bool https, const QueImportPorts& ports,
                         const std::filesystem::path& file, TransferGauge& gauge,
                         const QueImportOptions& options) {
  RecordTable& track = store.Table("Track");
  std::vector<Record> gathered;
  const auto flush = [&](ImportCounts& counts) {
    for (const bool added : track.AppendEachIfAbsent(gathered)) {
      ++(added ? counts.added : counts.known);
    }
    gathered.clear();
  };
  const auto addLine = [&](std::string_view line, ImportCounts& counts) {
    const LineVerdict verdict = JudgeAddressLine(line, https);
    if (verdict != LineVerdict::Address) {
      CountSkipped(counts, verdict);
      return;
    }
    gathered.push_back({std::string(line)});
    if (gathered.size() >= kAppendPiece) flush(counts);
  };
  return ImportLines(
      store, file, ports, gauge, options, addLine, [](std::string_view line) { return line; },
      flush);
}

std::int64_t Export(RecordTable& table, int field, const QueImportPorts& ports,
                    const std::filesystem::path& file, TransferGauge& gauge) {
  return ExportLines(
      file, ports, gauge, [&] { return table.Count(); },
      [&](const std::optional<std::string>& after, std::int64_t limit,
          const std::function<void(const std::vector<std::string_view>&)>& visit) {
        return table.Scan(after, limit, visit, {field});
      });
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
        gauge.SetGauge(TransferPercent(done, all));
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
