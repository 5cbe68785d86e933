#include "ui/ProgramWindows.h"

#include "base/ProgramFolder.h"
#include "reports/ErrorLog.h"
#include "reports/SimpleReport.h"
#include "settings/Settings.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDialog.h"
#include "ui/ParametersWindow.h"

namespace quarvel::ui {

ProgramWindows::ProgramWindows(std::vector<std::string> arguments, bool headless,
                               std::filesystem::path programFolder, const Clock* clock)
    : windows(headless),
      program(ProgramPorts{*windows.mainWindow, windows.prompter, windows.pump, windows.desktop,
                           clock ? *clock : systemClock},
              std::move(programFolder)),
      arguments_(std::move(arguments)) {
  Wire();
}

std::filesystem::path ProgramWindows::SettingsFile() const {
  return ResolveInFolder(program.programFolder, "harvik.ini");
}

void ProgramWindows::Launch() {
  windows.mainWindow->Launch(windows.headless);
}

void ProgramWindows::Wire() {
  MainWindow& mainWindow = *windows.mainWindow;
  const Clock& clock = program.ports.clock;
  mainWindow.BindSettings(&program.Settings);

  MainWindowHooks hooks;
  hooks.cmdIndexClick = [this] { program.Crawl.RunSession(); };
  hooks.cmdStopClick = [this] { program.Crawl.Stop(); };
  hooks.mnuSitesAddClick = [this] { program.Data.AddToQue(); };
  hooks.mnuSitesDeleteClick = [this] { program.Data.ClearQue(); };
  hooks.ClearAllFiles1Click = [this] { program.Data.ClearTrackTable(); };
  hooks.mnuSitesClearDatabaseClick = [this] { program.Data.ClearDatabase(); };
  hooks.Detailed1Click = [this, &clock] {
    ShowSimpleReport(program.Stats, clock, windows.pump, windows.desktop);
  };
  hooks.mnuRepShowErrClick = [this] { ShowErrorLog(windows.desktop, windows.pump); };
  hooks.mnuRepClearErrorClick = [this] { ClearErrorLog(windows.pump); };
  hooks.OptionsClosed = [this] {
    // The dialog never changes the record: whichever button closed it, the
    // record and the dialog are reloaded from the file.
    LoadSettings(program.Settings, SettingsFile(), false);
    windows.optionsDialog->ShowSettings(program.Settings);
    program.Data.BindDataFiles(program.Settings);
    program.Data.RefreshQueCount();
    program.Data.RefreshTableCounts();
  };
  hooks.FormShow = [this] {
    MainWindow& main = *windows.mainWindow;
    try {
      program.StartUp(arguments_);
    } catch (...) {
      main.ShowMainFlags(program.Settings);
      windows.optionsDialog->ShowSettings(program.Settings);
      throw;
    }
    main.ShowMainFlags(program.Settings);
    windows.optionsDialog->ShowSettings(program.Settings);
    if (program.ShowUsage) {
      if (!windows.headless) windows.parametersWindow->exec();
      main.close();
    }
  };
  hooks.FormActivate = [this] {
    if (program.FirstActivation()) windows.mainWindow->close();
  };
  // The window does not close while a session runs in it.
  hooks.FormCloseQuery = [this] { return !program.Crawl.SessionRunning(); };
  hooks.FormClose = [this] { program.ShutDown(); };
  mainWindow.SetHooks(hooks);

  OptionsHooks optionHooks;
  optionHooks.cmdOKClick = [this](const SettingsForm& form) {
    SaveSettings(form, program.CurrentMainFlags(), SettingsFile());
    program.Data.BindDataFiles(program.Settings);
  };
  windows.optionsDialog->SetHooks(optionHooks);
}

}  // namespace quarvel::ui
