#include "ui/ProgramWindows.h"

#include "base/ProgramFolder.h"
#include "ports/Prompter.h"
#include "reports/ErrorLog.h"
#include "reports/SimpleReport.h"
#include "settings/Settings.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDialog.h"
#include "ui/ParametersWindow.h"
#include "ui/RepairWindow.h"

namespace quarvel::ui {

namespace {
// The answer of the close box while a crawl runs.
constexpr const char* kCloseDuringSession =
    "A crawl is running. Press Stop and wait for it to end before closing Quarvel.";
}  // namespace

ProgramWindows::ProgramWindows(std::vector<std::string> arguments,
                               std::filesystem::path programFolder, const Clock* clock,
                               Prompter* prompter, Desktop* desktop)
    : windows(prompter, desktop),
      program(ProgramPorts{*windows.mainWindow, windows.prompter, windows.pump, windows.desktop,
                           clock ? *clock : systemClock},
              std::move(programFolder)),
      arguments_(std::move(arguments)) {
  Wire();
}

std::filesystem::path ProgramWindows::SettingsFile() const {
  return ResolveInFolder(program.Folder(), "harvik.ini");
}

void ProgramWindows::Launch() const {
  windows.mainWindow->show();
}

// The one place where each window command meets the operation it runs.
void ProgramWindows::Wire() {
  MainWindow& mainWindow = *windows.mainWindow;
  const Clock& clock = program.Ports().clock;
  mainWindow.BindSettings(&program.Settings());

  MainWindowHooks hooks;
  hooks.runSession = [this] { program.Crawl().RunSession(); };           // cmdIndex
  hooks.stop = [this] { program.Crawl().Stop(); };                       // cmdStop
  hooks.addToQue = [this] { program.Data().AddToQue(); };                // mnuSitesAdd
  hooks.clearQue = [this] { program.Data().ClearQue(); };                // mnuSitesDelete
  hooks.clearTrackTable = [this] { program.Data().ClearTrackTable(); };  // ClearAllFiles1
  hooks.clearDatabase = [this] { program.Data().ClearDatabase(); };      // mnuSitesClearDatabase
  hooks.repair = [this] { windows.repairWindow->exec(); };               // mnuSitesRepair
  hooks.showSimpleReport = [this, &clock] {                              // Detailed1
    ShowSimpleReport(program.Stats(), clock, windows.pump, windows.desktop, program.Folder());
  };
  hooks.showErrorLog = [this] {  // mnuRepShowErr
    ShowErrorLog(windows.desktop, windows.pump, program.Folder());
  };
  hooks.clearErrorLog = [this] {
    ClearErrorLog(windows.pump, program.Folder());
  };  // mnuRepClearError
  // After mnuFileOptions or mnuSitesQueBuilder, however the dialog closed.
  hooks.optionsClosed = [this] { ReloadSettings(); };
  // The main window: first shown, each activation, asked to close, closing.
  hooks.startUp = [this] { StartUp(); };
  hooks.firstActivation = [this] {
    if (program.FirstActivation()) windows.mainWindow->close();
  };
  // The window does not close while a session runs in it, and says why.
  hooks.closeQuery = [this] {
    if (!program.Crawl().SessionRunning()) return true;
    windows.prompter.ShowMessage(kCloseDuringSession, MessageIcon::Information);
    return false;
  };
  hooks.shutDown = [this] { program.ShutDown(); };
  mainWindow.SetHooks(hooks);

  OptionsHooks optionHooks;
  optionHooks.saveSettings = [this](const SettingsForm& form) {  // cmdOK
    SaveSettings(form, program.CurrentMainFlags(), SettingsFile());
    program.Data().BindDataFiles(program.Settings());
  };
  windows.optionsDialog->SetHooks(optionHooks);

  // frmRepair: the engine's repair of each table, its progress to the gauge.
  RepairHooks repairHooks;
  repairHooks.repairTable = [this](RepairTarget target, RepairProgressHandler progress) {
    DataFiles& data = program.Data();
    Table& table = target == RepairTarget::Database ? data.Pages()
                   : target == RepairTarget::Que    ? data.Que()
                                                    : data.Track();
    table.SetOnRepairProgress(std::move(progress));
    return table.RepairTable();
  };
  windows.repairWindow->SetHooks(repairHooks);
}

void ProgramWindows::StartUp() {
  MainWindow& main = *windows.mainWindow;
  try {
    program.StartUp(arguments_);
  } catch (...) {
    main.ShowMainFlags(program.Settings());
    windows.optionsDialog->ShowSettings(program.Settings());
    throw;
  }
  main.ShowMainFlags(program.Settings());
  windows.optionsDialog->ShowSettings(program.Settings());
  if (program.ShowUsage()) {
    windows.parametersWindow->exec();
    main.close();
  }
}

void ProgramWindows::ReloadSettings() {
  // The dialog never changes the record: whichever button closed it, the
  // record and the dialog are reloaded from the file.
  LoadSettings(program.Settings(), SettingsFile(), false);
  windows.optionsDialog->ShowSettings(program.Settings());
  program.Data().BindDataFiles(program.Settings());
  program.Data().RefreshQueCount();
  program.Data().RefreshTableCounts();
}

}  // namespace quarvel::ui
