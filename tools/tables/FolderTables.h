#pragma once

// The tables of a program folder as the program binds them: DIR/harvik.ini
// may name table files elsewhere; without it, the installed harvik.dat,
// que.dat, track.dat (and responses.dat) of DIR.

#include <filesystem>

#include "settings/CrawlSettings.h"

namespace quarvel::tables {

// The settings of the program folder `folder` (its harvik.ini, matched
// without regard to case; the defaults when it has none).
CrawlSettings FolderSettings(const std::filesystem::path& folder);

// The table files of `folder` as its settings bind them. `responses` is
// empty when the folder has no responses table (nothing was recorded).
struct TableFiles {
  std::filesystem::path pages, responses;
};
TableFiles TableFilesOf(const std::filesystem::path& folder);

}  // namespace quarvel::tables
