#pragma once

// The ETags that the responses table (responses.dat: table "Responses", key
// URL, a field ETag among others) holds for the addresses it recorded. A
// refresh asks for a saved page with If-None-Match when its last answer had
// one. The file is read on a connection of its own, read-only, so that a
// crawl in another program never waits on it; a missing file or table means
// nothing was recorded.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quarvel {

class ResponseETags {
 public:
  explicit ResponseETags(const std::filesystem::path& file);
  ~ResponseETags();
  ResponseETags(const ResponseETags&) = delete;
  ResponseETags& operator=(const ResponseETags&) = delete;

  // The ETag of `url`'s last answer; nothing when the file, the row or the
  // value is missing, or the file cannot be read.
  std::optional<std::string> Of(std::string_view url);

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
};

}  // namespace quarvel
