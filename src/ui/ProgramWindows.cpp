#include "ui/ProgramWindows.h"

#include "base/ProgramFolder.h"
#include "crawl/ServerMenuCommands.h"
#include "crawl/ServerSession.h"
#include "data/Conversion.h"
#include "data/PageExport.h"
#include "data/PageRows.h"
#include "data/Transfer.h"
#include "ports/Prompter.h"
#include "reports/ErrorLog.h"
#include "reports/SimpleReport.h"
#include "settings/Settings.h"
#include "ui/ConvertDialog.h"
#include "ui/ImportExportWindow.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDialog.h"
#include "ui/ParametersWindow.h"
#include "ui/PropertiesDialog.h"
#include "ui/RepairWindow.h"
#include "ui/ResultsWindow.h"

namespace quarvel::ui {

namespace {
// The answer of the close box while a crawl runs.
constexpr const char* kCloseDuringSession =
    "A crawl is running. Press Stop and wait for it to end before closing Quarvel.";

// Export Data > Pages... and Sitemap... with the tables on a server: a
// server out of reach is named before the file is asked for.
void ExportServerPages(PagesExportKind kind, const std::string& server, const QueImportPorts& ports,
                       TransferWindow& window) {
  try {
    const PageReader probe{PagesOnServer{server}};
  } catch (const EngineError& e) {
    ports.prompter.ShowMessage(
        std::string("The tables on the server cannot be reached: ") + e.what(), MessageIcon::Error);
    return;
  }
  RunPagesExportCommand(kind, PagesOnServer{server}, ports, window);
}

}  // namespace

ProgramWindows::ProgramWindows(std::vector<std::string> arguments,
                               std::filesystem::path programFolder, const Clock* clock,
                               Prompter* prompter, Desktop* desktop)
    : windows(prompter, desktop),
      program(ProgramPorts{*windows.mainWindow, windows.prompter, windows.pump, windows.desktop,
                           clock ? *clock : systemClock},
              std::move(programFolder)),
      queBuilder(program.Data(), resultPages,
                 QueBuildPorts{*windows.optionsDialog, windows.prompter, windows.pump}),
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
  hooks.runSession = [this] {  // cmdIndex; never while a que build runs
    if (!queBuilder.Running()) program.Crawl().RunSession();
  };
  hooks.stop = [this] { program.Crawl().Stop(); };  // cmdStop
  hooks.addToQue = [this] {                         // mnuSitesAdd
    const std::string& server = program.Settings().TableServer;
    if (server.empty()) {
      program.Data().AddToQue();
      return;
    }
    const ProgramPorts& ports = program.Ports();
    AddToServerQue(server, ports.prompter, ports.view, ports.pump);
  };
  // With the tables on a server the Clear commands empty the server's.
  const auto clear = [this](ServerClear which, void (DataFiles::*onFiles)()) {
    return [this, which, onFiles] {
      const std::string& server = program.Settings().TableServer;
      if (server.empty()) {
        (program.Data().*onFiles)();
        return;
      }
      const ProgramPorts& ports = program.Ports();
      ClearServerTable(server, which, ports.prompter, ports.view, ports.pump);
    };
  };
  hooks.clearQue = clear(ServerClear::Que, &DataFiles::ClearQue);                  // mnuSitesDelete
  hooks.clearTrackTable = clear(ServerClear::Track, &DataFiles::ClearTrackTable);  // ClearAllFiles1
  hooks.clearDatabase =
      clear(ServerClear::Database, &DataFiles::ClearDatabase);  // mnuSitesClearDatabase
  hooks.clearResponses =
      clear(ServerClear::Responses, &DataFiles::ClearResponses);  // mnuSitesClearResponses
  // Import Data and Export Data: each item runs its transfer command in the
  // progress window.
  const auto transfer = [this](TransferKind kind) {
    return [this, kind] {
      const ProgramPorts& ports = program.Ports();
      const QueImportPorts importPorts{ports.view, ports.prompter, ports.pump, ports.clock};
      const std::string& server = program.Settings().TableServer;
      if (server.empty()) {
        RunTransferCommand(kind, program.Data(), importPorts, *windows.importExportWindow);
        return;
      }
      // With the tables on a server the transfer runs on the server's.
      try {
        ServerSession session(server);
        RunTransferCommand(kind, program.Data(), importPorts, *windows.importExportWindow,
                           &session.Store());
        if (IsImport(kind)) {
          session.ShowQueCount(ports.view, ports.pump);
          session.ShowTableCounts(ports.view);
        }
      } catch (const EngineError& e) {
        ports.prompter.ShowMessage(
            std::string("The tables on the server cannot be reached: ") + e.what(),
            MessageIcon::Error);
      }
    };
  };
  hooks.importDatabase = transfer(TransferKind::ImportDatabase);  // mnuImpDatabase
  hooks.importQue = transfer(TransferKind::ImportQue);            // mnuImpQue
  hooks.importTrack = transfer(TransferKind::ImportTrack);        // mnuImpTrack
  hooks.exportQue = transfer(TransferKind::ExportQue);            // mnuExpQue
  hooks.exportDatabase = transfer(TransferKind::ExportSaved);     // mnuExtSaved
  hooks.exportTrack = transfer(TransferKind::ExportTrack);        // mnuExpTrack
  hooks.repair = [this] {                                         // mnuSitesRepair
    if (!program.Settings().TableServer.empty()) {
      program.Ports().prompter.ShowMessage(kRepairOnServerText, MessageIcon::Information);
      return;
    }
    windows.repairWindow->exec();
  };
  hooks.showSimpleReport = [this, &clock] {  // Detailed1
    ShowSimpleReport(program.Stats(), clock, windows.pump, windows.desktop, program.Folder());
  };
  // mnuSitesRefresh: the saved pages asked for again, as a session runs.
  hooks.refreshPages = [this] {
    if (!queBuilder.Running()) program.Crawl().RunRefresh();
  };
  hooks.showErrorLog = [this] {  // mnuRepShowErr
    ShowErrorLog(windows.desktop, windows.pump, program.Folder());
  };
  hooks.clearErrorLog = [this] {
    ClearErrorLog(windows.pump, program.Folder());
  };                            // mnuRepClearError
  hooks.showResults = [this] {  // mnuRepResults
    windows.resultsWindow->ShowFor(ResultsFiles());
  };
  // Export Data > Pages... and Sitemap...: the database file as the settings
  // name it now.
  const auto pagesExport = [this](PagesExportKind kind) {
    return [this, kind] {
      const ProgramPorts& ports = program.Ports();
      const QueImportPorts exportPorts{ports.view, ports.prompter, ports.pump, ports.clock};
      // With the tables on a server the pages are the server's.
      if (const std::string& server = program.Settings().TableServer; !server.empty()) {
        ExportServerPages(kind, server, exportPorts, *windows.importExportWindow);
        return;
      }
      program.Data().BindDataFiles(program.Settings());
      RunPagesExportCommand(kind, program.Data().Pages().FilePath(), exportPorts,
                            *windows.importExportWindow);
    };
  };
  hooks.exportPages = pagesExport(PagesExportKind::Pages);      // mnuExpPages
  hooks.exportSitemap = pagesExport(PagesExportKind::Sitemap);  // mnuExpSitemap
  // After mnuFileOptions or mnuSitesQueBuilder, however the dialog closed.
  hooks.optionsClosed = [this] { ReloadSettings(); };
  // The main window: first shown, each activation, asked to close, closing.
  hooks.startUp = [this] { StartUp(); };
  hooks.firstActivation = [this] {
    if (program.FirstActivation()) windows.mainWindow->close();
  };
  // The window does not close while a session runs in it, and says why.
  hooks.closeQuery = [this] {
    if (queBuilder.Running()) return false;  // the options dialog is open over it
    if (!program.Crawl().SessionRunning()) return true;
    windows.prompter.ShowMessage(kCloseDuringSession, MessageIcon::Information);
    return false;
  };
  hooks.shutDown = [this] { program.ShutDown(); };

  // Convert Database: the tables bound afresh, then the dialog; its
  // conversions run on the saved pages of the program's folder.
  auto converter = std::make_shared<Converter>(
      program.Data().Pages(), ConvertPorts{*windows.convertDialog, windows.prompter, windows.pump},
      program.Folder());
  ConvertHooks convertHooks;
  convertHooks.loadTargets = [this] { return LoadTargetList(program.Folder(), windows.prompter); };
  convertHooks.convert = [converter](const std::string& target) { converter->Convert(target); };
  convertHooks.abort = [converter] { converter->SetConvertAbort(); };  // cmdAbort
  windows.convertDialog->SetHooks(convertHooks);
  hooks.convert = [this] {  // mnuSitesConvert
    program.Data().BindDataFiles(program.Settings());
    windows.convertDialog->exec();
  };
  mainWindow.SetHooks(hooks);

  OptionsHooks optionHooks;
  optionHooks.saveSettings = [this](const SettingsForm& form) {  // cmdOK
    SaveSettings(form, program.CurrentMainFlags(), SettingsFile());
    program.Data().BindDataFiles(program.Settings());
  };
  // cmdSBuild: on the lists as the dialog shows them, unsaved edits included.
  optionHooks.buildQue = [this] {
    const SettingsForm form = windows.optionsDialog->ReadForm();
    queBuilder.BuildQue({form.SearchEngines, form.TargetedKeywords, form.RequireAllTargeted,
                         form.FollowHttps.value_or(false)});
  };
  optionHooks.stopBuild = [this] { queBuilder.Stop(); };  // the dialog closed during a build
  windows.optionsDialog->SetHooks(optionHooks);

  // frmRepair: the engine's repair of each table, its progress to the gauge.
  RepairHooks repairHooks;
  repairHooks.repairTable = [this](RepairTarget target, RepairProgressHandler progress) {
    DataFiles& data = program.Data();
    Table& table = target == RepairTarget::Database    ? data.Pages()
                   : target == RepairTarget::Que       ? data.Que()
                   : target == RepairTarget::Responses ? data.Responses()
                                                       : data.Track();
    table.SetOnRepairProgress(std::move(progress));
    return table.RepairTable();
  };
  repairHooks.repairsResponses = [this] { return program.Data().ResponsesFilePresent(); };
  windows.repairWindow->SetHooks(repairHooks);
}

ResultsSources ProgramWindows::ResultsFiles() {
  // Binding anew closes the tables, which a running session holds: it
  // keeps the binding it began with.
  if (!program.Crawl().SessionRunning()) program.Data().BindDataFiles(program.Settings());
  ResultsSources sources;
  sources.pagesFile = program.Data().Pages().FilePath();
  // A missing responses file leaves the path empty: nothing was recorded.
  if (program.Data().ResponsesFilePresent()) {
    sources.responsesFile = program.Data().Responses().FilePath();
  }
  sources.desktop = &windows.desktop;
  if (const std::string& server = program.Settings().TableServer; !server.empty()) {
    // The tabs read the server's tables, and the folder's files not at all.
    sources.pagesFile.clear();
    sources.responsesFile.clear();
    sources.tableServer = server;
    sources.showProperties = [this, server](const std::string& url) {
      PageReader reader(PagesOnServer{server});
      ShowPageProperties(reader, url);
    };
    return sources;
  }
  sources.showProperties = [this, file = sources.pagesFile](const std::string& url) {
    ShowSavedPageProperties(file, url);
  };
  return sources;
}

void ProgramWindows::ShowSavedPageProperties(const std::filesystem::path& pagesFile,
                                             const std::string& url) const {
  PageReader reader(pagesFile);
  ShowPageProperties(reader, url);
}

void ProgramWindows::ShowPageProperties(PageReader& reader, const std::string& url) const {
  const std::optional<PageRow> page = reader.Find(url);
  if (!page) return;  // removed since the tab read it
  PropertiesDialog& dialog = *windows.propertiesDialog;
  dialog.Fill({page->Field(PageField::Title), page->Field(PageField::Description),
               page->Field(PageField::URL), page->Field(PageField::Email),
               page->Field(PageField::LastModified), page->Field(PageField::FileSize)});
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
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
