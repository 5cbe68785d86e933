#pragma once

// The three tables of the program and the operations on them as a whole:
// binding them to their files, the record counts of the main window, the
// emptying operations of the command line and the table commands of the
// Database menu. The main window owns the one DataFiles object.
//
// Tables are closed between operations: every operation here opens what it
// needs and closes it again, also when it fails.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/ProgramFolder.h"
#include "data/TableEngine.h"
#include "ports/EventPump.h"
#include "ports/MainView.h"
#include "ports/Prompter.h"
#include "settings/CrawlSettings.h"

namespace quarvel {

// The names of the three table files that the installation provides.
inline constexpr const char* kDatabaseFileName = "harvik.dat";
inline constexpr const char* kQueFileName = "que.dat";
inline constexpr const char* kTrackFileName = "track.dat";
// The responses table: what each requested address got. Optional: while its
// file is missing nothing is recorded.
inline constexpr const char* kResponsesFileName = "responses.dat";

struct CreatedTable {
  std::filesystem::path file;
  bool created = false;  // false: a file of that name (in any case) was there and is left alone
};

// Makes the three empty table files in `folder`; an existing file, matched
// without regard to case, is never touched. Throws EngineError on failure.
std::vector<CreatedTable> CreateProgramTables(const std::filesystem::path& folder);
// Makes the empty responses table in `folder` (harvik-tables create and the
// build make it beside the three); an existing file is never touched.
CreatedTable CreateResponsesTable(const std::filesystem::path& folder);

// Opens tables for one operation and closes them again when it goes out of
// scope, so that a failing operation never leaves a table open.
class OpenTables {
 public:
  OpenTables() = default;
  OpenTables(const OpenTables&) = delete;
  OpenTables& operator=(const OpenTables&) = delete;
  ~OpenTables() {
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) (*it)->Close();
  }
  void Open(Table& table) {
    table.Open();
    tables_.push_back(&table);
  }
  // For an operation that writes: see Table::OpenForWriting.
  void OpenForWriting(Table& table) {
    table.OpenForWriting();
    tables_.push_back(&table);
  }

 private:
  std::vector<Table*> tables_;
};

class DataFiles {
 public:
  DataFiles(MainView& view, Prompter& prompter, EventPump& pump,
            std::filesystem::path programFolder = ProgramFolder());
  DataFiles(const DataFiles&) = delete;
  DataFiles& operator=(const DataFiles&) = delete;

  // The three tables: the saved pages (the database file), the que and the
  // track table, each in its own table file.
  Table& Pages() { return pages_; }
  Table& Que() { return que_; }
  Table& Track() { return track_; }
  // The responses table ([PATHS] RESPONSES), bound like the others.
  Table& Responses() { return responses_; }
  // Whether the responses table's file is there: without it a session
  // records nothing, and its commands leave it alone.
  bool ResponsesFilePresent() const;
  const Database& PagesDatabase() const { return pagesFile_; }
  const Database& QueDatabase() const { return queFile_; }
  const Database& TrackDatabase() const { return trackFile_; }

  const std::filesystem::path& ProgramFolderPath() const { return programFolder_; }

  // Binds the tables to the files named by DatabaseFile, QueFile and
  // TrackFile. Closes any open table first. Opening a table later fails when
  // its file is missing. A folder or file name that matches, without regard
  // to case, two or more entries and none exactly throws AmbiguousNameError
  // (naming them); the tables are then left disconnected.
  void BindDataFiles(const CrawlSettings& settings);
  // Throws EngineError when the file of a bound table is missing: one line
  // for each missing file, named by the path it is looked for on disk (a
  // bare name of the settings stands for the installed file of the program's
  // folder, harvik.dat, que.dat or track.dat), then the command that makes
  // empty tables in their folders.
  void CheckTableFilesExist() const;
  // FollowHttps of the settings bound last: the que file and the imports
  // take "https://" lines too when it is on.
  bool FollowsHttps() const { return followHttps_; }
  // Disconnects the three databases (closing the main window).
  void DisconnectDataFiles();

  // The status bar: "Database: ", "Que: ", "Track: " with the counts. All
  // three tables must be open.
  void ShowTableCounts();
  // lblLeft := the que count, then pending messages run. The que table must
  // be open.
  void ShowQueCount();
  // The que count shown last (the Left label's number).
  std::int64_t ShownQueCount() const { return shownQueCount_; }
  // Opens the three tables, shows the counts, closes them.
  void RefreshTableCounts();
  // Opens the que table, shows its count, closes it.
  void RefreshQueCount();

  // Empty one closed table; errors go to the caller. EmptyQueTable then shows
  // the new que count.
  void EmptyDatabaseTable();
  void EmptyQueTable();
  void EmptyTrackTable();
  // Empties the responses table when its file is there; else nothing.
  void EmptyResponsesTable();

  // The commands of the Database menu.
  void AddToQue();
  void ClearQue();
  void ClearTrackTable();
  void ClearDatabase();
  void ClearResponses();

 private:
  // `diskName` gets the name the file is looked for by in the database's
  // folder.
  void BindOne(Database& database, Table& table, const std::string& pathText, const char* fixedName,
               const char* installedName, std::string& diskName);

  Database pagesFile_, queFile_, trackFile_, responsesFile_;
  Table pages_{pagesFile_, TableKind::Database};
  Table que_{queFile_, TableKind::Que};
  Table track_{trackFile_, TableKind::Track};
  Table responses_{responsesFile_, TableKind::Responses};
  MainView& view_;
  Prompter& prompter_;
  EventPump& pump_;
  std::filesystem::path programFolder_;
  std::int64_t shownQueCount_ = 0;
  bool followHttps_ = false;
  std::string pagesDiskName_, queDiskName_, trackDiskName_, responsesDiskName_;
};

}  // namespace quarvel
