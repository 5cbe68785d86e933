#include "FolderTables.h"

#include "base/ProgramFolder.h"
#include "data/DataFiles.h"
#include "ports/ConsolePorts.h"
#include "settings/Settings.h"

namespace quarvel::tables {

CrawlSettings FolderSettings(const std::filesystem::path& folder) {
  CrawlSettings settings;
  LoadSettings(settings, ResolveInFolder(folder, "harvik.ini"), true);
  return settings;
}

TableFiles TableFilesOf(const std::filesystem::path& folder) {
  ConsoleView view;
  ConsolePrompter prompter;
  NullPump pump;
  DataFiles data(view, prompter, pump, folder);
  data.BindDataFiles(FolderSettings(folder));
  TableFiles files{data.Pages().FilePath(), {}};
  if (data.ResponsesFilePresent()) files.responses = data.Responses().FilePath();
  return files;
}

}  // namespace quarvel::tables
