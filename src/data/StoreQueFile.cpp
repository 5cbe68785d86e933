#include "data/StoreQueFile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "base/ProgramFolder.h"
#include "base/TextSearch.h"

namespace quarvel {

namespace {

// The addresses an import gathers before it hands them to the store at once.
constexpr size_t kAppendPiece = 2000;

// The store's open work when the import ends by a failure: what it holds is
// committed when the store still can; else it is dropped, as a failed
// append would be.
void CommitWhatItCan(TableStore& store) noexcept {
  if (!store.InWork()) return;
  try {
    store.CommitWork();
  } catch (const std::exception&) {
    store.RollbackWork();
  }
}

ImportCounts AddLines(TableStore& store, bool https, const QueImportPorts& ports,
                      const std::vector<std::string_view>& lines, const QueImportOptions& options) {
  using Clock = std::chrono::steady_clock;
  ImportCounts counts;
  counts.lines = static_cast<std::int64_t>(lines.size());
  RecordTable& que = store.Table("Que");
  RecordTable& track = store.Table("Track");
  // In key order, as the import into the files: what a finished import
  // leaves and counts does not depend on the order.
  std::vector<std::string_view> inKeyOrder(lines);
  std::sort(inKeyOrder.begin(), inKeyOrder.end());
  const auto total = static_cast<std::int64_t>(lines.size());
  std::int64_t done = 0;
  Clock::time_point shown = ports.clock.Monotonic();
  if (!lines.empty()) ports.view.SetStatusText(QueImportProgressText(0));
  // The addresses gathered, handed to the store at once (a server takes
  // them in few statements) before each commit and every kAppendPiece.
  std::vector<Record> gathered;
  const auto flush = [&] {
    // Que first: an address the que refuses (it holds it) is not put into
    // the track table either; one the que takes but the track holds
    // already stays in the que.
    const std::vector<bool> queued = que.AppendEachIfAbsent(gathered);
    std::vector<Record> tracked;
    for (size_t i = 0; i < gathered.size(); ++i) {
      ++(queued[i] ? counts.added : counts.known);
      if (queued[i]) tracked.push_back(std::move(gathered[i]));
    }
    track.AppendAllIfAbsent(tracked);
    gathered.clear();
  };
  try {
    store.BeginWork();
    Clock::time_point batchStart = ports.clock.Monotonic();
    std::int64_t inBatch = 0;
    for (const std::string_view line : inKeyOrder) {
      ++done;
      const LineVerdict verdict = JudgeAddressLine(line, https);
      if (verdict == LineVerdict::Address) {
        gathered.push_back({std::string(line)});
        if (gathered.size() >= kAppendPiece) flush();
      } else {
        CountSkipped(counts, verdict);
      }
      if (options.onLine) options.onLine(done, total);
      if (++inBatch < options.batchLines &&
          ports.clock.Monotonic() - batchStart < options.interval) {
        continue;
      }
      // Between batches other robots' work goes on, and the window's
      // pending messages run.
      flush();
      store.CommitWork();
      const Clock::time_point now = ports.clock.Monotonic();
      if (now - shown >= options.progressInterval) {
        ports.view.SetStatusText(QueImportProgressText(done));
        shown = now;
      }
      ports.pump.Pump();
      store.BeginWork();
      batchStart = ports.clock.Monotonic();
      inBatch = 0;
    }
    flush();
    store.CommitWork();
  } catch (...) {
    // What was gathered goes in with the rest, when the store still can.
    try {
      if (store.InWork()) flush();
    } catch (const std::exception&) {
      gathered.clear();
    }
    CommitWhatItCan(store);
    ports.view.SetStatusText("Idle");
    throw;
  }
  if (!lines.empty()) ports.view.SetStatusText(QueImportProgressText(done));
  ports.view.SetLeftText(FormatCount(que.Count()));
  ports.view.SetStatusText("Idle");
  return counts;
}

}  // namespace

ImportCounts LoadQueFileInto(TableStore& store, bool https, const QueImportPorts& ports,
                             std::string_view path, const std::filesystem::path& base,
                             const QueImportOptions& options) {
  std::filesystem::path file;
  try {
    file = ResolvePath(path, base);
  } catch (const AmbiguousNameError& e) {
    ports.prompter.ShowMessage(std::string(kQueLoadError) + "\n" + e.what(), MessageIcon::None);
    return AddLines(store, https, ports, {}, options);
  }
  return LoadQueFileInto(store, https, ports, file, options);
}

ImportCounts LoadQueFileInto(TableStore& store, bool https, const QueImportPorts& ports,
                             const std::filesystem::path& file, const QueImportOptions& options) {
  TextLines text;
  std::error_code error;
  if (!ReadTextLines(file, text, error)) {
    ports.prompter.ShowMessage(std::string(kQueLoadError) + "\n" + ReadFailure(file, error),
                               MessageIcon::None);
  }
  return AddLines(store, https, ports, text.lines, options);
}

}  // namespace quarvel
