#pragma once

#include <string>

namespace quarvel {

// Commands of the main window that operations enable and disable.
enum class Command {
  cmdIndex,
  cmdStop,
  cmdExit,
  mnuFileOptions,
  mnuFileExit,
  mnuSitesAdd,
  mnuSitesDelete,
  ClearAllFiles1,
  mnuSitesClearDatabase,
  mnuSitesQueBuilder,
  mnuSitesConvert,
  mnuSitesRepair,
  mnuSitesExport,
  mnuSitesImport,
};

// One row of the saved-page list, in column order.
struct SavedPageRow {
  std::string title;
  std::string description;
  std::string url;
  std::string email;
  std::string lastModified;
  std::string fileSize;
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
};

}  // namespace quarvel
