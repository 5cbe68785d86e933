#pragma once

#include <cstdint>
#include <string>

namespace quarvel {

// The commands of the main window that operations enable and disable, named
// by what they do. The window maps each to its controls; Exit is the Exit
// button and File > Exit, which always go together.
enum class Command {
  StartSession,     // run a crawl session over the que
  StopSession,      // stop the running session
  Exit,             // close the program
  ShowOptions,      // the options dialog
  AddToQue,         // type a URL into the que
  ClearQue,         // empty the que
  ClearTrackTable,  // empty the track table
  ClearDatabase,    // empty the saved pages
  ShowQueBuilder,   // the options dialog at the que builder
  ConvertDatabase,  // copy the saved pages to a target of databases.ini
  RepairTables,     // repair the three table files
  ExportTables,     // write a table into a text file
  ImportTables,     // read a text file into a table
  ClearResponses,   // empty the responses table
  RefreshPages,     // ask for the saved pages again and update their records
};

// The number of commands, for tables indexed by them.
inline constexpr int kCommandCount = static_cast<int>(Command::RefreshPages) + 1;

// One row of the saved-page list, in column order.
struct SavedPageRow {
  std::string title;
  std::string description;
  std::string url;
  std::string email;
  std::string lastModified;
  std::string fileSize;
};

// How a crawl session went, for the note after its end.
struct SessionSummary {
  std::int32_t done = 0;   // pages handled
  std::int32_t saved = 0;  // pages that passed the save rules
  std::int32_t errors = 0;
  long long milliseconds = 0;  // from its start to its end
  std::string reason;          // why it ended, in words ("the que is empty")
  std::string text;            // the whole note, one line
};

// What the crawl and the table commands show in the main window.
class MainView {
 public:
  virtual ~MainView() = default;

  virtual void SetStatusText(const std::string& text) = 0;  // lblStatus
  virtual void SetSiteText(const std::string& text) = 0;    // lblSite
  // lblLeft; the label is repainted at once.
  virtual void SetLeftText(const std::string& text) = 0;
  virtual void SetDoneText(const std::string& text) = 0;  // lblDone
  virtual void SetProgress(int percent) = 0;              // progbar
  // The status bar: panel 0 database, 1 que, 2 track.
  virtual void SetStatusPanel(int index, const std::string& text) = 0;
  // How many requests are in flight (with many requests at once); 0 at the
  // session end. Views that do not show it ignore it.
  virtual void SetInFlightCount(int count) { static_cast<void>(count); }

  // ListView1: the pages saved in this run, newest first.
  virtual int SavedPageCount() const = 0;
  virtual void ClearSavedPages() = 0;
  virtual void InsertSavedPage(const SavedPageRow& row) = 0;  // at the top

  virtual void SetCommandEnabled(Command command, bool enabled) = 0;

  // A notice that stays until the program ends (a settings file that holds
  // no settings): in the status bar, or on standard error without a window.
  virtual void ShowNotice(const std::string& text) = 0;

  // A crawl session began, and it ended: from the start of RunSession to the
  // end of its last page cycle (a Stop ends the session only once the cycle
  // it interrupted has finished). Each start is followed by one end, also
  // when the session fails. Views that show nothing of a session ignore them.
  virtual void SessionStarted() {}
  virtual void SessionEnded() {}
  // Right before SessionEnded: how the session went and why it ended.
  virtual void ShowSessionSummary(const SessionSummary& summary) { static_cast<void>(summary); }
};

}  // namespace quarvel
