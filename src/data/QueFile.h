#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "data/DataFiles.h"
#include "ports/Clock.h"
#include "ports/EventPump.h"
#include "ports/MainView.h"
#include "ports/Prompter.h"

namespace quarvel {

// What an import shows and asks, and the clock its batches and progress run
// on.
struct QueImportPorts {
  MainView& view;
  Prompter& prompter;
  EventPump& pump;
  const Clock& clock;
};

// How an import groups its appends. Each batch is one transaction on the que
// and one on the track table, which hold both files' write locks; it is
// committed when `interval` of monotonic time has passed since it began or
// after `batchLines` lines, whichever comes first, so that writers in other
// programs (and a crawl of this one) wait no longer than that. Pending window
// messages run between batches, and inside one only through `onLine`.
struct QueImportOptions {
  std::chrono::milliseconds interval{100};
  std::int64_t batchLines = 20000;
  // The status text "Importing que: N lines" is shown at most this often.
  std::chrono::milliseconds progressInterval{250};
  // Called after every line with the lines taken so far and the lines of
  // the file, inside a batch: the import commands' gauge and pump. Unset for
  // the command line, which pumps between batches alone.
  std::function<void(std::int64_t done, std::int64_t total)> onLine{};
};

// What an import made of the lines of its file: every line read is either
// added or skipped for one of the reasons below, so that the counts add up
// to `lines` and nothing is dropped without a word.
struct ImportCounts {
  std::int64_t lines = 0;  // lines read from the file
  std::int64_t added = 0;  // records the import's first table took
  // Skipped: refused for their key (the table already holds the record).
  std::int64_t known = 0;
  // Skipped: empty lines of a que or track file.
  std::int64_t empty = 0;
  // Skipped: lines of a que or track file that are not an "http://" (or,
  // with https followed, "https://") address.
  std::int64_t notAddress = 0;
  // Skipped: lines that hold a NUL byte, which no text line does (a binary
  // file, or binary bytes inside a text file).
  std::int64_t binary = 0;
  // Not a skip: lines of a database file without a "|" between fields, which
  // set the Title alone (a plain list of addresses is such a file).
  std::int64_t noSeparator = 0;

  std::int64_t Skipped() const { return known + empty + notAddress + binary; }
  // "2 added, 3 skipped (1 empty, 1 not an address, 1 already held)", or
  // "2 added" when nothing was skipped; after it, for a database file, the
  // lines without a "|" (", 4 without a "|" between fields"). The counts are
  // grouped by thousands.
  std::string Summary() const;
};

// Why an import file's line is not an address the que or track takes.
enum class LineVerdict { Address, Empty, NotAddress, Binary };
// The one line rule of every address import (the command line's
// "/importque:", Import Data > Que and Track, harvik-tables import): a line is
// an address when it holds no NUL byte and its first seven characters,
// lower-cased, are "http://" (or its first eight "https://" with `https`).
LineVerdict JudgeAddressLine(std::string_view line, bool https);
// Adds the skip of a line judged `verdict` (not Address) to `counts`.
void CountSkipped(ImportCounts& counts, LineVerdict verdict);

// A text file read whole and split into lines at CR LF, a lone LF or a lone
// CR; the lines point into `bytes`, so the file is held once, not copied per
// line. Not movable: the lines would point into the old object.
struct TextLines {
  TextLines() = default;
  TextLines(const TextLines&) = delete;
  TextLines& operator=(const TextLines&) = delete;
  std::string bytes;
  std::vector<std::string_view> lines;
};
// Reads `file` into `out`, the whole file: a NUL byte ends no line and no
// text, it only makes its line one that imports skip. False (with the reason
// in `error`) when the file cannot be read; `out` is then empty.
bool ReadTextLines(const std::filesystem::path& file, TextLines& out, std::error_code& error);
// The reason a file could not be read, for the line below an error message:
// "PATH: a folder, not a file", "PATH: a FIFO, not a file", "PATH: Permission
// denied", "PATH: no such file".
std::string ReadFailure(const std::filesystem::path& file, const std::error_code& error);

// The first line of the message of a que file that cannot be loaded, and
// the status text of an import that has read `lines` lines ("Importing que:
// 12,345 lines"), for every que import.
inline constexpr const char* kQueLoadError = "Error loading Que File.";
std::string QueImportProgressText(std::int64_t lines);

// Fills the que from a text file of addresses, one per line (CR LF, CR or
// LF). A line is taken when its first seven characters, lower-cased, are
// "http://" (or, when the bound settings follow https, its first eight are
// "https://") and holds no NUL byte; it goes into the que and the track table
// exactly as read. A file that cannot be read shows "Error loading Que File."
// with the reason on the line below (ReadFailure) and adds nothing.
//
// While it runs the status text counts the lines read ("Importing que:
// 12,345 lines"); it ends with "Idle". An address a table already holds is
// skipped; any other failure of a table ends the import and reaches the
// caller as EngineError, with the lines of the batches before it kept.
// Returns what became of the lines (all zero when the file was not read).
ImportCounts LoadQueFile(DataFiles& data, const QueImportPorts& ports,
                         const std::filesystem::path& file, const QueImportOptions& options = {});

// The same for the file named by `path` (folders separated by "\" or "/",
// relative to `base`) as the user gave it: matched exactly first, and without
// regard to case only when one entry alone fits. A name that fits two or more
// entries shows "Error loading Que File." with their names and adds nothing.
ImportCounts LoadQueFile(DataFiles& data, const QueImportPorts& ports, std::string_view path,
                         const std::filesystem::path& base, const QueImportOptions& options = {});

}  // namespace quarvel
