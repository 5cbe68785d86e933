#pragma once

// Import and export: the six commands of the Database menu that move the
// three tables to and from plain text files, and the transfer they run in
// the progress window. The transfer itself (RunTransfer) needs no window:
// the progress window, the command-line tool and the tests each hand it a
// gauge.
//
// File formats. A file is read whole and split into lines at CR LF, a lone
// LF or a lone CR; a line that holds a NUL byte is skipped (binary bytes,
// not text) and the lines after it are read on. A que or track file holds one
// address per line: a line is taken when its first seven characters,
// without regard to case, are "http://" (or "https://" when the bound
// settings follow https), exactly as written (JudgeAddressLine). A database
// file holds one record per line, its fields separated by "|" in the order
// of the database table (Title, Description, Keywords, URL, LastModified,
// FileSize, Email); text after the seventh field is ignored, and the fourth
// field also goes into the track table. Every skipped line is counted with
// its reason (ImportCounts). An export writes the exported field
// of every record in index order, each line ended by CR LF.
//
// The tables refuse what their keys do not admit: such a record is skipped
// silently. Any other table failure (a locked table past its retries, a
// full disk, a read-only file) ends the transfer with the engine's message;
// the work of the batches before it is kept.

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/DataFiles.h"
#include "data/QueFile.h"
#include "data/RecordStore.h"

namespace quarvel {

enum class TransferKind {
  ImportDatabase,  // "Import Data" > "Database"
  ImportQue,       // "Import Data" > "Que"
  ImportTrack,     // "Import Data" > "Track"
  ExportQue,       // "Export Data" > "Que"
  ExportSaved,     // "Export Data" > "Saved": the URLs of the saved pages
  ExportTrack,     // "Export Data" > "Track"
};

bool IsImport(TransferKind kind);
// The text of the progress window's caption and status label, such as
// "Importing QUE...".
const char* OperationText(TransferKind kind);
// The title of the command's file dialog, such as "Import QUE".
const char* DialogTitle(TransferKind kind);

// The filters of the open and the save dialog.
inline constexpr const char* kImportFilter =
    "Database Files (*.db)|*.db|Text Files (*.txt)|*.txt|All Files (*.*)|*.*";
inline constexpr const char* kExportFilter = "All Files (*.*)|*.*";

// Where a transfer shows how far it has come: 0 to 100, set after every line
// or record (done x 100 / all, truncated).
class TransferGauge {
 public:
  virtual ~TransferGauge() = default;
  virtual void SetGauge(int percent) = 0;
};

// The progress window (frmImpExp) as the commands see it.
class TransferWindow : public TransferGauge {
 public:
  // The caption and the status label.
  virtual void SetOperationText(const std::string& text) = 0;
  virtual void SetCloseEnabled(bool enabled) = 0;
  // How the transfer ended (TransferOutcome), shown below the operation
  // text, which stays as it is.
  virtual void ShowOutcome(const std::string& text) = 0;
  // Puts `file` into the window, shows it modally and runs `shown` the
  // moment it appears; returns once the user has closed it.
  virtual void ShowModal(const std::string& file, const std::function<void()>& shown) = 0;
};

// The fields a database line sets, at most seven: field k is the text up to
// the k-th "|" of the line; the fields after the rest of the line ran out
// are not set.
std::vector<std::string_view> DatabaseFields(std::string_view line);

// The share of `done` in `all` as a percentage for the gauge (0 when `all`
// is not positive, never past 100).
int TransferPercent(std::int64_t done, std::int64_t all);

// Reads the lines of an import file (ReadTextLines); throws std::system_error
// saying "cannot read PATH: why" when it cannot be read.
void ReadImportFile(const std::filesystem::path& file, TextLines& text);

// Reads the lines of an import file (ReadImportFile) into `text` in the
// order of their table's key, `key(line)` (lines of one key in the file's
// order, so the first still wins): each append then lands beside the one
// before, and a long import costs the same per line at any size.
template <typename KeyFn>
void ReadImportFileByKey(const std::filesystem::path& file, TextLines& text, KeyFn key) {
  ReadImportFile(file, text);
  std::vector<std::pair<std::string_view, std::string_view>> keyed;
  keyed.reserve(text.lines.size());
  for (const std::string_view each : text.lines) keyed.emplace_back(key(each), each);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) text.lines[i] = keyed[i].second;
}

// Runs `line(text, counts)` for each of `lines` inside `batches` (the
// files' or a store's: Begin, LineDone, Commit, CommitWhatItCan), setting
// the gauge and pumping after each; on a failure what the batches hold is
// committed and the failure goes on. `counts.lines` is set first.
template <typename Batches, typename LineFn>
void ImportEachLine(Batches& batches, const std::vector<std::string_view>& lines, LineFn line,
                    ImportCounts& counts, TransferGauge& gauge, EventPump& pump) {
  const auto all = static_cast<std::int64_t>(lines.size());
  std::int64_t done = 0;
  counts.lines = all;
  try {
    batches.Begin();
    for (const std::string_view each : lines) {
      line(each, counts);
      ++done;
      gauge.SetGauge(TransferPercent(done, all));
      pump.Pump();
      batches.LineDone();
    }
    batches.Commit();
  } catch (...) {
    batches.CommitWhatItCan();
    throw;
  }
}

// A line of a database import as a page record, into `record` (seven
// fields, "" past the end of the line), counting a line without a "|".
// False for a line of binary bytes (a NUL byte in it), counted and left
// out. `*hasAddress`: whether the line reaches the URL field, so that its
// address joins the track table.
bool ReadDatabaseLine(std::string_view line, std::vector<std::string>& record, ImportCounts& counts,
                      bool* hasAddress);
// The key a database line is imported in the order of: its URL field.
std::string_view DatabaseLineUrl(std::string_view line);

// One field of a table's records written to `file`, a line each (CR LF) in
// key order, through the file writer (see ExportTarget); the gauge is set
// and the pump runs (throttled) after each record. `open` opens the table
// once the target is known and returns its record count; `scan` reads one
// run of at most `limit` records after `after` as Table::Scan does. Returns
// the records written.
using ExportScan = std::function<std::optional<std::string>(
    const std::optional<std::string>& after, std::int64_t limit,
    const std::function<void(const std::vector<std::string_view>&)>& visit)>;
std::int64_t ExportLines(const std::filesystem::path& file, const QueImportPorts& ports,
                         TransferGauge& gauge, const std::function<std::int64_t()>& open,
                         const ExportScan& scan);

// What a transfer did: for an import the fate of every line of its file
// (added to the first table, or skipped and why), for an export the records
// written.
struct TransferResult {
  ImportCounts imported;
  std::int64_t exported = 0;
};

// The line the progress window shows at the end of a transfer: for an
// import "3 of 5 lines taken; 2 skipped: 1 empty, 1 not an http:// address"
// (and for a database file the lines without a "|", whose whole text became
// a Title), for an export "3 lines written". `https`: the bound settings
// follow https, so an address may also start with "https://".
std::string TransferOutcome(TransferKind kind, const TransferResult& result, bool https);

// Runs one transfer between `file` and the tables of `data`. After every
// line or record the gauge is set and `ports.pump` runs once. Imports commit
// their table work in batches as `options` says (never one transaction per
// line); a que import is LoadQueFile itself, so it shows its status texts
// and refreshes the Left label. Throws EngineError for a table failure and
// std::system_error for a file that cannot be read or written (an export
// then leaves the old file as it was).
TransferResult RunTransfer(TransferKind kind, DataFiles& data, const QueImportPorts& ports,
                           const std::filesystem::path& file, TransferGauge& gauge,
                           QueImportOptions options = {});

// The file an export replaces. A symbolic link is written through: the file
// it names (also one still to be made) is replaced and the link stays. A
// file that exists keeps its permission bits (`mode`); a read-only one (no
// write bit, or one this user may not write) is refused, as the save dialog
// refuses it, instead of being replaced by a writable file.
std::filesystem::path ExportTarget(const std::filesystem::path& file, std::optional<mode_t>& mode);

// What the progress window does when it appears: "Close" disabled, the
// window's messages run, the gauge at 0, the transfer; a failure is shown in
// the error box; then the outcome (TransferOutcome, or after a failure
// "Stopped: " and the error) and "Close" is enabled again, also after a
// failure (the window has no other way out).
// With `store` the transfer runs on its tables (RunStoreTransfer) instead of
// those of `data`.
void RunShownTransfer(TransferKind kind, DataFiles& data, const QueImportPorts& ports,
                      const std::string& file, TransferWindow& window, TableStore* store = nullptr);

// The six menu commands. An import asks for an existing file, runs the
// transfer in the window and refreshes the Left label and the status bar
// (also when no file was picked). An export asks for a file to write, asks
// "OK to overwrite %s" when it exists (anything but Yes stops) and runs the
// transfer in the window.
// With `store` the transfer runs on its tables; the caller then shows its
// counts.
void RunTransferCommand(TransferKind kind, DataFiles& data, const QueImportPorts& ports,
                        TransferWindow& window, TableStore* store = nullptr);

}  // namespace quarvel
