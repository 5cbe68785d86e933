#pragma once

// Import Data and Export Data on the tables of a store that is not the
// program's files: the tables of a server. The same file formats, line
// rules, counts and outcome as the transfers on the files (Transfer.h),
// the work committed in batches of the store's transactions.

#include <filesystem>

#include "data/QueFile.h"
#include "data/RecordStore.h"
#include "data/StoreQueFile.h"
#include "data/Transfer.h"

namespace quarvel {

// One transfer between `file` and the tables of `store`; `https`: the bound
// settings follow https. After every line or record the gauge is set and
// `ports.pump` runs. Throws EngineError for a failure of the store (the
// batches before it are kept) and std::system_error for a file that cannot
// be read or written (an export then leaves the old file as it was).
TransferResult RunStoreTransfer(TransferKind kind, TableStore& store, bool https,
                                const QueImportPorts& ports, const std::filesystem::path& file,
                                TransferGauge& gauge, QueImportOptions options = {});

}  // namespace quarvel
