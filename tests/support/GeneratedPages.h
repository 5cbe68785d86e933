#pragma once

// Saved pages made in bulk for the tests and benchmarks of the pages views
// and exports: `count` pages spread over `sites` hosts, written in one
// statement straight into an existing database table file (the count side
// table follows through its triggers, as for any writer).
//
// Page i (1-based) is "http://site<i % sites>.example/page/<i, 7 digits>",
// titled "Page <i>", FileSize i % 1000 * 37 (a number), LastModified a date
// that does not follow the key order, and a description with a comma and a
// quote in every seventh page.

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/RawTable.h"

namespace quarvel::testing {

inline void FillGeneratedPages(const std::filesystem::path& file, std::int64_t count,
                               int sites = 3) {
  RawDb db(file);
  db.MustExec(
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
      std::to_string(count) +
      ") INSERT INTO Pages (Title, Description, Keywords, URL, LastModified, FileSize, Email) "
      "SELECT 'Page ' || i, CASE WHEN i % 7 = 0 THEN 'a \"quoted\", described page' ELSE "
      "'plain page ' || i END, 'k' || (i % 11), printf('http://site%d.example/page/%07d', i % " +
      std::to_string(sites) +
      ", i), "
      "printf('%s, %02d %s %04d %02d:%02d:%02d GMT', "
      "substr('SunMonTueWedThuFriSat', 1 + 3 * (i % 7), 3), 1 + (i * 7) % 28, "
      "substr('JanFebMarAprMayJunJulAugSepOctNovDec', 1 + 3 * ((i * 5) % 12), 3), "
      "1995 + (i * 13) % 30, (i * 3) % 24, (i * 11) % 60, i % 60), "
      "CAST(i % 1000 * 37 AS TEXT), 'p' || i || '@site.example' FROM c");
}

}  // namespace quarvel::testing
