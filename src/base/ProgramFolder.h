#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

// Where the program's folder came from.
enum class FolderOrigin {
  HarvikHome,  // $HARVIK_HOME
  Executable,  // the executable's folder, which holds harvik.ini (a build tree, a portable copy)
  UserData,    // $XDG_DATA_HOME/quarvel: an installed program; made on its first start
};

struct ProgramFolderChoice {
  std::filesystem::path folder;
  FolderOrigin origin = FolderOrigin::Executable;
};

// The program's folder: $HARVIK_HOME when it is set; else the executable's
// folder when it holds harvik.ini; else the user's data folder
// ($XDG_DATA_HOME/quarvel, by default ~/.local/share/quarvel). Without a home
// folder to put the user's data folder in, the executable's folder.
ProgramFolderChoice ChooseProgramFolder();
std::filesystem::path ProgramFolder();

// The folder of the running executable (the current directory when it cannot
// be found).
std::filesystem::path ExecutableFolder();

// The user's data folder of the program: $XDG_DATA_HOME/quarvel, or
// $HOME/.local/share/quarvel when XDG_DATA_HOME is unset or not absolute;
// empty when neither gives one.
std::filesystem::path UserDataFolder();

// The starting settings file an installation carries, relative to its
// executable: <executable's folder>/../share/quarvel/harvik.ini.
std::filesystem::path StartingSettingsFile();

// A name that matches, without regard to case, more than one entry of a
// folder and none exactly: the program cannot tell which one is meant.
class AmbiguousNameError : public std::runtime_error {
 public:
  AmbiguousNameError(const std::filesystem::path& folder, std::string_view name,
                     std::vector<std::filesystem::path> candidates);
  const std::vector<std::filesystem::path>& Candidates() const { return candidates_; }

 private:
  std::vector<std::filesystem::path> candidates_;
};

// Matches `name` to an entry of `folder`: the entry of exactly that name when
// there is one, else the one entry that differs from it in case alone (older
// settings files hold upper-case names). Without any match the name is
// returned as given, so that a new file is created under that name. Two or
// more entries that differ from it in case alone throw AmbiguousNameError.
std::filesystem::path ResolveInFolder(const std::filesystem::path& folder, std::string_view name);

// Resolves a path whose folders are separated by "\" or "/", matching each
// part as ResolveInFolder does (and throwing as it does). A relative path is
// taken from `base`.
std::filesystem::path ResolvePath(std::string_view path, const std::filesystem::path& base);

}  // namespace quarvel
