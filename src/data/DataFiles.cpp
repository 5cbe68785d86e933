#include "data/DataFiles.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "base/TextSearch.h"
#include "data/SearchIndex.h"
#include "data/TrackMark.h"

namespace quarvel {

namespace {

const char* kMustClose = "Error: You must first close any applications using this database.";

// The search index of an emptied pages table goes too: it would keep the
// text of the deleted pages.
void ForgetSearchIndex(const Table& pages) noexcept {
  try {
    RemoveSearchIndex(pages.FilePath());
  } catch (const std::exception&) {
    // No path to the table: the index, if any, is found out of date later.
  }
}

// A table name that matches two files differing in case alone fails the
// binding, with both names in the message, rather than the first open later
// picking one of them.
void CheckTableName(const Database& database, const Table& table) {
  ResolveInFolder(database.Directory(), table.TableName());
}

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

CreatedTable CreateResponsesTable(const std::filesystem::path& folder) {
  const std::filesystem::path file = ResolveInFolder(folder, kResponsesFileName);
  return {file, CreateTableFile(file, TableKind::Responses)};
}

DataFiles::DataFiles(MainView& view, Prompter& prompter, EventPump& pump,
                     std::filesystem::path programFolder)
    : view_(view), prompter_(prompter), pump_(pump), programFolder_(std::move(programFolder)) {}

void DataFiles::BindOne(Database& database, Table& table, const std::string& pathText,
                        const char* fixedName, const char* installedName, std::string& diskName) {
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
    CheckTableName(database, table);
    diskName = installedName;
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
  CheckTableName(database, table);
  diskName = table.TableName();
}

namespace {

// A folder as a shell takes it: quoted when it holds anything but the
// characters of plain paths.
std::string ShellWord(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789/._-+~") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

void DataFiles::CheckTableFilesExist() const {
  const std::pair<const Database*, const std::string*> tables[] = {
      {&pagesFile_, &pagesDiskName_}, {&queFile_, &queDiskName_}, {&trackFile_, &trackDiskName_}};
  std::string text;
  std::vector<std::filesystem::path> folders;
  for (const auto& [database, diskName] : tables) {
    if (diskName->empty()) continue;  // not bound
    const std::filesystem::path file = ResolveInFolder(database->Directory(), *diskName);
    std::error_code ec;
    // Anything there, or a folder that cannot be read, is left to the open.
    if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found) {
      continue;
    }
    text += "Table file \"" + file.string() + "\": cannot open: the file is missing\n";
    if (std::find(folders.begin(), folders.end(), database->Directory()) == folders.end()) {
      folders.push_back(database->Directory());
    }
  }
  if (text.empty()) return;
  text += "Empty tables (harvik.dat, que.dat, track.dat) are made with:";
  for (const std::filesystem::path& folder : folders) {
    text += "\n  harvik-tables create " + ShellWord(folder.string());
  }
  throw EngineError(text);
}

void DataFiles::BindDataFiles(const CrawlSettings& settings) {
  DisconnectDataFiles();
  followHttps_ = settings.FollowHttps == 1;
  BindOne(pagesFile_, Pages(), settings.DatabaseFile, "Harvik", kDatabaseFileName, pagesDiskName_);
  BindOne(queFile_, Que(), settings.QueFile, "Que", kQueFileName, queDiskName_);
  BindOne(trackFile_, Track(), settings.TrackFile, "Track", kTrackFileName, trackDiskName_);
  // Settings made in code name no responses file: nothing is recorded then.
  responsesDiskName_.clear();
  if (!settings.ResponsesFile.empty()) {
    BindOne(responsesFile_, Responses(), settings.ResponsesFile, "Responses", kResponsesFileName,
            responsesDiskName_);
  }
  pagesFile_.Connect();
  queFile_.Connect();
  trackFile_.Connect();
  responsesFile_.Connect();
}

void DataFiles::DisconnectDataFiles() {
  Pages().Close();
  Que().Close();
  Track().Close();
  Responses().Close();
  pagesFile_.Disconnect();
  queFile_.Disconnect();
  trackFile_.Disconnect();
  responsesFile_.Disconnect();
}

void DataFiles::ShowTableCounts() {
  view_.SetStatusPanel(0, "Database: " + FormatCount(Pages().RecordCount()));
  view_.SetStatusPanel(1, "Que: " + FormatCount(Que().RecordCount()));
  view_.SetStatusPanel(2, "Track: " + FormatCount(Track().RecordCount()));
}

void DataFiles::ShowQueCount() {
  shownQueCount_ = Que().RecordCount();
  view_.SetLeftText(FormatCount(shownQueCount_));
  pump_.Pump();
}

void DataFiles::RefreshTableCounts() {
  OpenTables open;
  open.Open(Pages());
  open.Open(Que());
  open.Open(Track());
  ShowTableCounts();
}

void DataFiles::RefreshQueCount() {
  OpenTables open;
  open.Open(Que());
  ShowQueCount();
}

void DataFiles::EmptyDatabaseTable() {
  Pages().EmptyTable();
  ForgetSearchIndex(Pages());
}

void DataFiles::EmptyQueTable() {
  Que().EmptyTable();
  RefreshQueCount();
}

void DataFiles::EmptyTrackTable() {
  Track().EmptyTable();
}

bool DataFiles::ResponsesFilePresent() const {
  if (responsesDiskName_.empty()) return false;
  try {
    std::error_code ec;
    const std::filesystem::path file =
        ResolveInFolder(responsesFile_.Directory(), responsesDiskName_);
    return std::filesystem::symlink_status(file, ec).type() !=
           std::filesystem::file_type::not_found;
  } catch (const std::exception&) {
    return true;  // a name that fits two files: the open says so
  }
}

void DataFiles::EmptyResponsesTable() {
  if (ResponsesFilePresent()) Responses().EmptyTable();
}

void DataFiles::ClearResponses() {
  if (!ResponsesFilePresent()) {
    prompter_.ShowMessage("There is no responses file: nothing is recorded.",
                          MessageIcon::Information);
    return;
  }
  if (prompter_.Confirm("Delete the contents of the responses file?")) {
    try {
      EmptyResponsesTable();
    } catch (const std::exception&) {
      prompter_.ShowMessage(kMustClose, MessageIcon::None);
    }
  }
}

void DataFiles::AddToQue() {
  const std::string url = prompter_.Input("Add New URL", "New URL:", "http://");
  // Cancel returns the initial text; it and anything as short change nothing.
  if (url.size() <= 7) return;
  OpenTables open;
  open.OpenForWriting(Que());
  open.OpenForWriting(Track());
  const TrackMark mark(*this);
  if (Que().FindKey(url) || Track().FindKey(url)) {
    prompter_.ShowMessage("URL already in the Que or Track File.", MessageIcon::Error);
  } else {
    Que().AppendRecord({url});
    Track().AppendRecord({url});
    ShowQueCount();
  }
  open.Open(Pages());
  ShowTableCounts();
}

void DataFiles::ClearQue() {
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

void DataFiles::ClearTrackTable() {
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

void DataFiles::ClearDatabase() {
  if (prompter_.Confirm("Delete the contents of Database?")) {
    Pages().SetExclusive(true);
    try {
      Pages().EmptyTable();
      ForgetSearchIndex(Pages());
    } catch (const std::exception&) {
      prompter_.ShowMessage(kMustClose, MessageIcon::None);
    }
    Pages().SetExclusive(false);  // also after a failure
  }
  try {
    RefreshTableCounts();
  } catch (const std::exception&) {
    // The counts stay as they were shown.
  }
}

}  // namespace quarvel
