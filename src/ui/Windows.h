#pragma once

// The windows of the program and the Qt ports, created once at start-up in
// the program's order (main window, about box, options dialog, properties,
// parameters) and alive until the program ends. Needs a QApplication.

#include <memory>

#include "ui/QtPorts.h"

namespace quarvel::ui {

class HelpKeyFilter;
class AboutBox;
class MainWindow;
class OptionsDialog;
class ParametersWindow;
class PropertiesDialog;

class UiWindows {
 public:
  // `headless` decides whether boxes and windows are shown (see IsHeadless).
  explicit UiWindows(bool headless);
  ~UiWindows();
  UiWindows(const UiWindows&) = delete;
  UiWindows& operator=(const UiWindows&) = delete;

  bool headless;
  QtEventPump pump;
  QtPrompter prompter;
  QtDesktop desktop;

  MainWindow* mainWindow;  // owns the windows below but the parameters window
  AboutBox* aboutBox;
  OptionsDialog* optionsDialog;
  PropertiesDialog* propertiesDialog;
  ParametersWindow* parametersWindow;  // centred on the screen, so without a parent

 private:
  std::unique_ptr<MainWindow> main_;
  std::unique_ptr<ParametersWindow> param_;
  std::unique_ptr<HelpKeyFilter> helpKeys_;
};

}  // namespace quarvel::ui
