#pragma once

// The que import (LoadQueFile) into the tables of a store that is not the
// program's files: the tables of a server. The same line rule
// (JudgeAddressLine), the same counts, the same messages and status texts
// as the import into the files; the work is committed in batches of the
// store's transactions as QueImportOptions says.

#include <filesystem>
#include <string_view>

#include "data/QueFile.h"
#include "data/RecordStore.h"

namespace quarvel {

// Fills the que of `store` from the file named by `path` (relative to
// `base`, resolved as LoadQueFile resolves it); each address the que takes
// goes into the track table too, one the que refuses does not. `https`: the
// bound settings follow https. A file that cannot be read shows "Error
// loading Que File." with the reason and adds nothing. Ends by showing the
// que's count in the Left label and "Idle". A failure of the store (the
// connection lost, the server's own error) ends the import as EngineError;
// the batches committed before it are kept.
ImportCounts LoadQueFileInto(TableStore& store, bool https, const QueImportPorts& ports,
                             std::string_view path, const std::filesystem::path& base,
                             const QueImportOptions& options = {});
// The same for `file` as it is (the file an open dialog picked).
ImportCounts LoadQueFileInto(TableStore& store, bool https, const QueImportPorts& ports,
                             const std::filesystem::path& file,
                             const QueImportOptions& options = {});

}  // namespace quarvel
