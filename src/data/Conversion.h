#pragma once

// Converting the saved pages into another database: the targets are the
// sections of databases.ini in the program's folder, each either a text file
// built line by line from a template (text mode, ODBC=0) or a table of an
// ODBC data source (table mode, ODBC=1, see OdbcTarget.h).
//
// The conversion is a plain operation: the dialog (or harvik-tables convert)
// shows its gauge and buttons through ConvertView, pending window messages
// run through the EventPump, and failures go to the Prompter's error box.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/DataFiles.h"
#include "ports/EventPump.h"
#include "ports/Prompter.h"
#include "settings/IniFile.h"

namespace quarvel {

// The file of the targets, in the program's folder. The dialog's list reads
// it as "Databases.ini", the conversion as "databases.ini": both are matched
// to the one file without regard to case.
inline constexpr const char* kDatabasesIniName = "databases.ini";
inline constexpr const char* kDatabasesIniLoadError =
    "There was a problem loading: Databases.ini, please make sure this file exists.";
inline constexpr const char* kAliasTableError =
    "Error: Please verify that the Alias and Table names are correct.";

// The eleven keys of one section of databases.ini. A missing key reads as
// empty; a number that is missing, empty or not a whole number reads as 0.
struct ConvertTarget {
  std::int32_t Odbc = 0;                // ODBC: 0 text mode, 1 table mode
  std::string Format;                   // FORMAT
  std::string FileName;                 // FILENAME (text mode)
  std::string Separator;                // SEPARATOR (text mode)
  std::int32_t DescLength = 0;          // DESC-LENGTH
  std::int32_t StartingAutoNumber = 0;  // STARTING-AUTO-NUMBER (text mode)
  std::string AutoNumberFile;           // AUTO-NUMBER-FILE (text mode)
  std::string Alias;                    // ALIAS: the ODBC data source name
  std::string Table;                    // TABLE
  std::string Login;                    // LOGIN, passed as UID
  std::string Password;                 // PASSWORD, passed as PWD; never logged or shown
  std::string RefusedFile;              // REFUSED-FILE: where refused records are listed
};

// Table mode: the records the target refused, one line each (the URL, a
// tab, the target's reason), in REFUSED-FILE, or when that is empty in this
// file of the program's folder. Made anew by a conversion at its first
// refusal; a conversion without refusals leaves it alone.
inline constexpr const char* kRefusedFileName = "convert-refused.txt";

ConvertTarget ReadConvertTarget(const IniFile& ini, std::string_view section);

// The bracket scan of the dialog's list: every text between a "[" and the
// next "]" after it, anywhere in the file (also inside a value), searching
// on just after each "[" found. Sorted without regard to case (A to Z
// folded, ties by bytes), duplicates kept.
std::vector<std::string> ScanTargetNames(std::string_view text);
// The list of targets of the program's folder; nullopt when databases.ini
// cannot be read.
std::optional<std::vector<std::string>> ReadTargetNames(const std::filesystem::path& programFolder);
// The dialog's list as it opens: ReadTargetNames, and when the file cannot be
// read the information box kDatabasesIniLoadError and an empty list.
std::vector<std::string> LoadTargetList(const std::filesystem::path& programFolder,
                                        Prompter& prompter);

// One line of text mode from a template and the seven fields of a record
// (PageInfo order): "!autonumber!" first (only when `number` is 1 or more),
// then "!title!", "!description!", "!keywords!", "!url!", "!lastmodified!",
// "!filesize!" and "!email!", each replaced everywhere in the result of the
// one before. SEPARATOR becomes one blank in every value but the URL; the
// description is cut to DESC-LENGTH first when that is 1 or more.
std::string BuildTextLine(const ConvertTarget& target, const std::vector<std::string>& fields,
                          std::int64_t number);

// What a conversion shows: the gauge progbar2 (0..100) and the buttons
// (running: Convert and Close disabled, Abort enabled; and back).
class ConvertView {
 public:
  virtual ~ConvertView() = default;
  virtual void SetProgress(int percent) = 0;
  virtual void SetRunning(bool running) = 0;
};

struct ConvertPorts {
  ConvertView& view;
  Prompter& prompter;
  EventPump& pump;
};

struct ConvertOutcome {
  enum class End {
    Done,     // every record was handled
    Aborted,  // ConvertAbort ended it before the last record
    Failed,   // an error box ended it (`error`)
    NoMode,   // ODBC was neither 0 nor 1: nothing was done
  };
  End end = End::Done;
  std::int64_t written = 0;           // lines, or rows the target took
  std::int64_t refused = 0;           // table mode: records the target refused (skipped)
  std::string error;                  // the text of the error box
  std::string detail;                 // the reason behind it (a driver's words, password removed)
  std::filesystem::path refusedFile;  // where the refused records are listed (refused > 0)
};

// "N converted, M refused", and where the refused records are listed.
std::string ConvertSummary(const ConvertOutcome& outcome);

struct ConvertOptions {
  // Text mode: the records read in one run of the table (one read
  // transaction) between two runs of pending window messages, so that
  // Abort acts before the next run. 1: the window's messages after every
  // record.
  std::int64_t recordsPerPump = 256;
};

class Converter {
 public:
  // `pages` is the bound database table; databases.ini is read from
  // `programFolder`; relative output names are taken from the current
  // directory.
  Converter(Table& pages, ConvertPorts ports, std::filesystem::path programFolder,
            ConvertOptions options = {});

  // Runs a conversion to the section `targetName` of databases.ini. Errors
  // are shown through the prompter and returned; so is ConvertSummary when
  // the target refused records (an information box). The buttons are
  // restored whatever happens.
  ConvertOutcome Convert(std::string_view targetName);

  // "Abort": the conversion stops before its next record.
  void SetConvertAbort() { convertAbort_ = true; }
  bool ConvertAbort() const { return convertAbort_; }

 private:
  void ConvertText(const ConvertTarget& target, ConvertOutcome& outcome);
  void ConvertTable(const ConvertTarget& target, ConvertOutcome& outcome);
  void ShowProgress(std::int64_t done, std::int64_t count);
  // Lets pending messages run (Abort, painting) between records or runs.
  void EndOfRecord();

  Table& pages_;
  ConvertPorts ports_;
  std::filesystem::path programFolder_;
  ConvertOptions options_;
  bool convertAbort_ = false;
  int shownPercent_ = -1;
};

}  // namespace quarvel
