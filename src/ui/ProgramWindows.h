#pragma once

// The program with its windows: the windows of UiWindows wired to one
// Program, so that every command of the main window and the options dialog
// reaches the program's operations.

#include <filesystem>
#include <string>
#include <vector>

#include "crawl/Program.h"
#include "data/PageRows.h"
#include "ports/ConsolePorts.h"
#include "quebuilder/QueBuilder.h"
#include "quesearch/HttpResultPages.h"
#include "ui/ResultsWindow.h"
#include "ui/Windows.h"

namespace quarvel::ui {

class ProgramWindows {
 public:
  // `programFolder` empty: the program's folder ($HARVIK_HOME or the folder
  // of the executable). `clock`, `prompter`, `desktop` nullptr: the real
  // ones (tests pass fakes; see UiWindows). Needs a QApplication.
  explicit ProgramWindows(std::vector<std::string> arguments,
                          std::filesystem::path programFolder = {}, const Clock* clock = nullptr,
                          Prompter* prompter = nullptr, Desktop* desktop = nullptr);
  ProgramWindows(const ProgramWindows&) = delete;
  ProgramWindows& operator=(const ProgramWindows&) = delete;

  // Shows the main window (start-up runs when it is first shown).
  void Launch() const;

  std::filesystem::path SettingsFile() const;

  SystemClock systemClock;
  UiWindows windows;
  Program program;
  // The que builder of the options dialog, with its requests.
  HttpResultPages resultPages{windows.pump, program.Ports().clock};
  QueBuilder queBuilder;

 private:
  // Attaches every command of the windows to its operation.
  void Wire();
  // The start-up sequence once the main window is shown: the command line,
  // the settings into the windows, and "/?" shows the parameters and ends.
  void StartUp();
  // After the options dialog: the record, the dialog and the tables from the
  // settings file.
  void ReloadSettings();
  // The table files the Results window reads, as the settings name them now.
  ResultsSources ResultsFiles();
  // The properties window of the saved page `url`, read from `pagesFile`.
  void ShowSavedPageProperties(const std::filesystem::path& pagesFile,
                               const std::string& url) const;
  // The same for a page read by `reader` (the pages of a server).
  void ShowPageProperties(PageReader& reader, const std::string& url) const;
  std::vector<std::string> arguments_;
};

}  // namespace quarvel::ui
