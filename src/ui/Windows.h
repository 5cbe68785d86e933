#pragma once

// The windows of the program and the Qt ports, created once at start-up in
// the program's order (main window, about box, options dialog, properties,
// parameters) and alive until the program ends. Needs a QApplication on a
// platform that shows windows (tests use the offscreen one).

#include <memory>

#include "ui/QtPorts.h"

namespace quarvel::ui {

class AboutBox;
class ConvertDialog;
class HelpKeyFilter;
class ImportExportWindow;
class MainWindow;
class OptionsDialog;
class ParametersWindow;
class PropertiesDialog;
class RepairWindow;
class ResultsWindow;
class ScreenFitFilter;

class UiWindows {
 public:
  // The boxes go through `prompter`, documents and help through `desktop`;
  // nullptr for either: the Qt one below (tests pass fakes).
  explicit UiWindows(Prompter* prompter = nullptr, Desktop* desktop = nullptr);
  ~UiWindows();
  UiWindows(const UiWindows&) = delete;
  UiWindows& operator=(const UiWindows&) = delete;

  QtEventPump pump;
  QtPrompter qtPrompter;
  QtDesktop qtDesktop;
  // What the windows and the program use: the Qt ports unless replaced. The
  // prompter also shows the application's error box (ShowApplicationError).
  Prompter& prompter;
  Desktop& desktop;

  MainWindow* mainWindow;  // owns the windows below but the parameters window
  AboutBox* aboutBox;
  OptionsDialog* optionsDialog;
  PropertiesDialog* propertiesDialog;
  ParametersWindow* parametersWindow;      // centred on the screen, so without a parent
  ImportExportWindow* importExportWindow;  // the import and export commands' progress
  ConvertDialog* convertDialog;            // Database > Convert Database
  RepairWindow* repairWindow;              // Database > Repair Database
  ResultsWindow* resultsWindow;            // Reports > Results

 private:
  std::unique_ptr<MainWindow> main_;
  std::unique_ptr<ParametersWindow> param_;
  std::unique_ptr<HelpKeyFilter> helpKeys_;
  std::unique_ptr<ScreenFitFilter> screenFit_;
};

}  // namespace quarvel::ui
