// harvik-tables convert: Convert Database from the command line, for a robot
// that runs on a server. The same operation as the dialog's, with the saved
// pages of the program folder DIR (bound by its harvik.ini) and the target a
// section of DIR/databases.ini.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "FolderTables.h"
#include "TablesCommands.h"
#include "base/ProgramFolder.h"
#include "base/TextSearch.h"
#include "data/Conversion.h"
#include "data/DataFiles.h"
#include "ports/ConsolePorts.h"
#include "settings/Settings.h"

namespace {

using quarvel::tables::UsageError;

// The gauge as one line redrawn on a terminal; nothing elsewhere, so that
// a log holds the result alone.
class ConsoleConvertView : public quarvel::ConvertView {
 public:
  explicit ConsoleConvertView(std::string target)
      : target_(std::move(target)), terminal_(::isatty(2) == 1) {}
  void SetProgress(int percent) override {
    // The gauge's reset to 0 at the end of a text conversion is not drawn:
    // the line keeps showing how far it came.
    if (!terminal_ || !running_ || (drawn_ && percent < shown_)) return;
    shown_ = percent;
    std::fprintf(stderr, "\rconverting to %s: %3d%%", target_.c_str(), percent);
    std::fflush(stderr);
    drawn_ = true;
  }
  void SetRunning(bool running) override {
    running_ = running;
    if (!running && drawn_) {
      std::fputc('\n', stderr);
      drawn_ = false;
    }
    if (running) shown_ = 0;
  }

 private:
  std::string target_;
  bool terminal_;
  bool running_ = false;
  bool drawn_ = false;
  int shown_ = 0;
};

// The boxes of the operation are its outcome here, which Run prints.
class SilentPrompter : public quarvel::Prompter {
 public:
  void ShowMessage(const std::string&, quarvel::MessageIcon) override {}
  bool Confirm(const std::string&) override { return false; }
  std::string Input(const std::string&, const std::string&, const std::string& initial) override {
    return initial;
  }
};

int Convert(const std::string& targetName, const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::cerr << "harvik-tables: not a folder: " << folder.string() << "\n";
    return 1;
  }
  const auto names = quarvel::ReadTargetNames(folder);
  if (!names) {
    std::cerr << "harvik-tables: cannot read " << (folder / quarvel::kDatabasesIniName).string()
              << "\n";
    return 1;
  }
  bool known = false;
  for (const std::string& name : *names) {
    known = known || quarvel::text::EqualsNoCase(name, targetName);
  }
  if (!known) {
    std::cerr << "harvik-tables: no target [" << targetName << "] in "
              << (folder / quarvel::kDatabasesIniName).string() << "\n";
    return 1;
  }

  const quarvel::CrawlSettings settings = quarvel::tables::FolderSettings(folder);
  quarvel::ConsoleView view;
  SilentPrompter prompter;
  quarvel::NullPump pump;
  quarvel::DataFiles data(view, prompter, pump, folder);
  data.BindDataFiles(settings);

  ConsoleConvertView convertView(targetName);
  quarvel::Converter converter(data.Pages(), {convertView, prompter, pump}, folder);
  const quarvel::ConvertOutcome outcome = converter.Convert(targetName);
  using End = quarvel::ConvertOutcome::End;
  switch (outcome.end) {
    case End::Done:
    case End::Aborted:
      std::cout << "converted " << outcome.written << " records to " << targetName;
      if (outcome.refused > 0) std::cout << ", " << outcome.refused << " refused by the target";
      std::cout << "\n";
      if (outcome.refused > 0) {
        std::cout << "the refused records and the reasons: " << outcome.refusedFile.string()
                  << "\n";
      }
      return 0;
    case End::NoMode:
      std::cerr << "harvik-tables: target [" << targetName
                << "]: ODBC must be 0 (a text file) or 1 (a table); nothing converted\n";
      return 1;
    case End::Failed:
      break;
  }
  std::cerr << "harvik-tables: convert to " << targetName << ": " << outcome.error << "\n";
  if (!outcome.detail.empty()) std::cerr << "  " << outcome.detail << "\n";
  if (outcome.written > 0) {
    std::cerr << "  " << outcome.written << " records were converted before the failure\n";
  }
  return 1;
}

int RunConvert(const std::vector<std::string>& args) {
  if (args.size() != 2) throw UsageError("convert takes a target and a folder");
  return Convert(args[0], args[1]);
}

const quarvel::tables::Registrar convertCommand(
    "convert",
    {"convert TARGET DIR",
     "converts the saved pages of DIR to the target [TARGET] of DIR/databases.ini", RunConvert});

}  // namespace
