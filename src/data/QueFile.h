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
  // A NUL byte ends the text, as the import commands read files; the
  // command line reads past it.
  bool nulEndsText = false;
};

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
// Reads `file` into `out`; with `nulEndsText` a NUL byte ends the text. False
// (with the reason in `error`) when the file cannot be read; `out` is then
// empty.
bool ReadTextLines(const std::filesystem::path& file, TextLines& out, bool nulEndsText,
                   std::error_code& error);

// Fills the que from a text file of addresses, one per line (CR LF, CR or
// LF). A line is taken when its first seven characters, lower-cased, are
// "http://" (or, when the bound settings follow https, its first eight are
// "https://"); it goes into the que and the track table exactly as read. A file
// that cannot be read shows "Error loading Que File." and adds nothing.
//
// While it runs the status text counts the lines read ("Importing que:
// 12,345 lines"); it ends with "Idle". An address a table already holds is
// skipped; any other failure of a table ends the import and reaches the
// caller as EngineError, with the lines of the batches before it kept.
void LoadQueFile(DataFiles& data, const QueImportPorts& ports, const std::filesystem::path& file,
                 const QueImportOptions& options = {});

// The same for the file named by `path` (folders separated by "\" or "/",
// relative to `base`) as the user gave it: matched exactly first, and without
// regard to case only when one entry alone fits. A name that fits two or more
// entries shows "Error loading Que File." with their names and adds nothing.
void LoadQueFile(DataFiles& data, const QueImportPorts& ports, std::string_view path,
                 const std::filesystem::path& base, const QueImportOptions& options = {});

}  // namespace quarvel
