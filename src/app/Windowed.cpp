#include "app/Windowed.h"

#include <string>
#include <vector>

#include "crawl/Program.h"
#include "ports/ConsolePorts.h"
#include "reports/ErrorLog.h"
#include "reports/SimpleReport.h"
#include "settings/ProgramFolder.h"
#include "settings/Settings.h"
#include "ui/AppErrors.h"
#include "ui/TfrmHarvik.h"
#include "ui/TfrmOptions.h"
#include "ui/TfrmParam.h"
#include "ui/Windows.h"

namespace quarvel {

namespace {

// Opens the three tables, shows their counts (and the que count), closes them.
void RefreshCounts(DataFiles& data) {
  struct CloseAll {
    DataFiles& data;
    ~CloseAll() {
      data.Table1.Close();
      data.Table2.Close();
      data.Table3.Close();
    }
  } closer{data};
  data.Table2.Open();
  data.ShowQueCount();
  data.Table1.Open();
  data.Table3.Open();
  data.ShowTableCounts();
}

}  // namespace

int RunWindowed(int argc, char** argv) {
  ui::QuarvelApplication app(argc, argv);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  ui::UiWindows windows(false);
  SystemClock clock;
  ui::TfrmHarvik& frmHarvik = *windows.frmHarvik;
  Program program(ProgramPorts{frmHarvik, windows.prompter, windows.pump, windows.desktop, clock});
  const auto settingsFile = [&program] {
    return ResolveInFolder(program.programFolder, "harvik.ini");
  };

  frmHarvik.BindSettings(&program.Settings);
  ui::MainWindowHooks hooks;
  hooks.cmdIndexClick = [&] { program.Crawl.cmdIndexClick(); };
  hooks.cmdStopClick = [&] { program.Crawl.cmdStopClick(); };
  hooks.mnuSitesAddClick = [&] { program.Data.mnuSitesAddClick(); };
  hooks.mnuSitesDeleteClick = [&] { program.Data.mnuSitesDeleteClick(); };
  hooks.ClearAllFiles1Click = [&] { program.Data.ClearAllFiles1Click(); };
  hooks.mnuSitesClearDatabaseClick = [&] { program.Data.mnuSitesClearDatabaseClick(); };
  hooks.Detailed1Click = [&] {
    Detailed1Click(program.Stats, clock, windows.pump, windows.desktop);
  };
  hooks.mnuRepShowErrClick = [&] { mnuRepShowErrClick(windows.desktop, windows.pump); };
  hooks.mnuRepClearErrorClick = [&] { mnuRepClearErrorClick(windows.pump); };
  hooks.OptionsClosed = [&] {
    // The dialog never changes the record: whatever button closed it, the
    // record and the dialog are reloaded from the file.
    LoadSettings(program.Settings, settingsFile(), false);
    windows.frmOptions->ShowSettings(program.Settings);
    program.Data.BindDataFiles(program.Settings);
    RefreshCounts(program.Data);
  };
  hooks.FormShow = [&] {
    try {
      program.FormShow(arguments);
    } catch (...) {
      frmHarvik.ShowMainFlags(program.Settings);
      windows.frmOptions->ShowSettings(program.Settings);
      throw;
    }
    frmHarvik.ShowMainFlags(program.Settings);
    windows.frmOptions->ShowSettings(program.Settings);
    if (program.ShowUsage) {
      windows.frmParam->exec();
      frmHarvik.close();
    }
  };
  hooks.FormActivate = [&] {
    if (program.FormActivate()) frmHarvik.close();
  };
  // The window does not close while a session runs in it.
  hooks.FormCloseQuery = [&] { return !program.Crawl.SessionRunning(); };
  hooks.FormClose = [&] { program.FormClose(); };
  frmHarvik.SetHooks(hooks);

  ui::OptionsHooks optionHooks;
  optionHooks.cmdOKClick = [&](const SettingsForm& form) {
    SaveSettings(form, program.CurrentMainFlags(), settingsFile());
    program.Data.BindDataFiles(program.Settings);
  };
  windows.frmOptions->SetHooks(optionHooks);

  frmHarvik.Launch(false);
  return app.exec();
}

}  // namespace quarvel
