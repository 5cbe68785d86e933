#include "data/ResponseETags.h"

#include <sqlite3.h>

#include <system_error>

namespace quarvel {

ResponseETags::ResponseETags(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return;
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db_, "SELECT ETag FROM Responses WHERE URL = ?1", -1, &lookup_, nullptr) !=
          SQLITE_OK) {
    // A file of another kind, or one without the table: nothing recorded.
    sqlite3_finalize(lookup_);
    lookup_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  sqlite3_busy_timeout(db_, 1000);
}

ResponseETags::~ResponseETags() {
  sqlite3_finalize(lookup_);
  sqlite3_close(db_);
}

std::optional<std::string> ResponseETags::Of(std::string_view url) {
  if (lookup_ == nullptr) return std::nullopt;
  sqlite3_reset(lookup_);
  sqlite3_bind_text(lookup_, 1, url.data(), static_cast<int>(url.size()), SQLITE_TRANSIENT);
  std::optional<std::string> etag;
  if (sqlite3_step(lookup_) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(lookup_, 0);
    const int size = sqlite3_column_bytes(lookup_, 0);
    if (text != nullptr && size > 0) {
      etag.emplace(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    }
  }
  sqlite3_reset(lookup_);
  return etag;
}

}  // namespace quarvel
