#include "data/DataFiles.h"

#include <exception>
#include <system_error>

#include "analysis/TextSearch.h"

namespace quarvel {

namespace {

const char* kMustClose = "Error: You must first close any applications using this database.";

}  // namespace

std::vector<CreatedTable> CreateProgramTables(const std::filesystem::path& folder) {
  std::vector<CreatedTable> result;
  const std::pair<const char*, TableKind> files[] = {
      {kDatabaseFileName, TableKind::Database},
      {kQueFileName, TableKind::Que},
      {kTrackFileName, TableKind::Track},
  };
  for (const auto& [name, kind] : files) {
    const std::filesystem::path file = ResolveInFolder(folder, name);
    result.push_back({file, CreateTableFile(file, kind)});
  }
  return result;
}

DataFiles::DataFiles(MainView& view, Prompter& prompter, EventPump& pump,
                     std::filesystem::path programFolder)
    : view_(view), prompter_(prompter), pump_(pump), programFolder_(std::move(programFolder)) {}

void DataFiles::BindOne(Database& database, Table& table, const std::string& pathText,
                        const char* fixedName) {
  table.Close();
  // Folders are separated by "\" as the settings write them, and by "/" as
  // paths on this system are written.
  const size_t last = pathText.find_last_of("\\/");
  if (last == std::string::npos) {
    // A bare name, whatever it says, means the installed file of the
    // program's folder.
    database.SetDirectory(programFolder_);
    database.SetDatabaseName(fixedName);
    table.SetDatabaseName(fixedName);
    table.SetTableName(std::string(fixedName) + ".dat");
    return;
  }
  // A relative folder is taken from the current directory, like every other
  // relative path the user gives.
  std::error_code ec;
  std::filesystem::path base = std::filesystem::current_path(ec);
  if (ec) base = programFolder_;
  database.SetDirectory(ResolvePath(std::string_view(pathText).substr(0, last + 1), base));
  const std::string rest = pathText.substr(last + 1);
  const std::string name = rest.size() > 4 ? rest.substr(0, rest.size() - 4) : std::string();
  database.SetDatabaseName(name);
  table.SetDatabaseName(name);
  table.SetTableName(name + ".dat");
}

void DataFiles::BindDataFiles(const CrawlSettings& settings) {
  DisconnectDataFiles();
  BindOne(data1, Table1, settings.DatabaseFile, "Harvik");
  BindOne(data2, Table2, settings.QueFile, "Que");
  BindOne(data3, Table3, settings.TrackFile, "Track");
  data1.Connect();
  data2.Connect();
  data3.Connect();
}

void DataFiles::DisconnectDataFiles() {
  Table1.Close();
  Table2.Close();
  Table3.Close();
  data1.Disconnect();
  data2.Disconnect();
  data3.Disconnect();
}

void DataFiles::ShowTableCounts() {
  view_.SetStatusPanel(0, "Database: " + FormatCount(Table1.RecordCount()));
  view_.SetStatusPanel(1, "Que: " + FormatCount(Table2.RecordCount()));
  view_.SetStatusPanel(2, "Track: " + FormatCount(Table3.RecordCount()));
}

void DataFiles::ShowQueCount() {
  view_.SetLeftText(FormatCount(Table2.RecordCount()));
  pump_.Pump();
}

void DataFiles::RefreshTableCounts() {
  OpenTables open;
  open.Open(Table1);
  open.Open(Table2);
  open.Open(Table3);
  ShowTableCounts();
}

void DataFiles::RefreshQueCount() {
  OpenTables open;
  open.Open(Table2);
  ShowQueCount();
}

void DataFiles::EmptyDatabaseTable() {
  Table1.EmptyTable();
}

void DataFiles::EmptyQueTable() {
  Table2.EmptyTable();
  RefreshQueCount();
}

void DataFiles::EmptyTrackTable() {
  Table3.EmptyTable();
}

void DataFiles::mnuSitesAddClick() {
  const std::string url = prompter_.Input("Add New URL", "New URL:", "http://");
  // Cancel returns the initial text; it and anything as short change nothing.
  if (url.size() <= 7) return;
  OpenTables open;
  open.Open(Table2);
  open.Open(Table3);
  if (Table2.FindKey(url) || Table3.FindKey(url)) {
    prompter_.ShowMessage("URL already in the Que or Track File.", MessageIcon::Error);
  } else {
    Table2.AppendRecord({url});
    Table3.AppendRecord({url});
    ShowQueCount();
  }
  open.Open(Table1);
  ShowTableCounts();
}

void DataFiles::mnuSitesDeleteClick() {
  if (prompter_.Confirm("Delete all URLs in que to be indexed?")) {
    try {
      EmptyQueTable();
      view_.SetDoneText("0");
    } catch (const std::exception&) {
      prompter_.ShowMessage(kMustClose, MessageIcon::None);
    }
  }
  RefreshTableCounts();
}

void DataFiles::ClearAllFiles1Click() {
  // The question names what the command empties: the track table only.
  if (prompter_.Confirm("Delete the contents of the track file?")) {
    try {
      EmptyTrackTable();
    } catch (const std::exception&) {
      prompter_.ShowMessage(kMustClose, MessageIcon::None);
    }
  }
  RefreshTableCounts();
}

void DataFiles::mnuSitesClearDatabaseClick() {
  if (prompter_.Confirm("Delete the contents of Database?")) {
    Table1.SetExclusive(true);
    try {
      Table1.EmptyTable();
    } catch (const std::exception&) {
      prompter_.ShowMessage(kMustClose, MessageIcon::None);
    }
    Table1.SetExclusive(false);  // also after a failure
  }
  try {
    RefreshTableCounts();
  } catch (const std::exception&) {
    // The counts stay as they were shown.
  }
}

}  // namespace quarvel
