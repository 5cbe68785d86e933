#pragma once

// The records held by the interior pages of a table of text keys, read from
// the bytes of the file. In the b-tree of a WITHOUT ROWID table (the que and
// the track table) every interior page holds records too, one between each
// two children. SQLite's cursors reach such a record only on their way to the
// leaves around it; when both of those leaves are damaged, every seek near
// the record ends in damage, so a repair reads these pages itself.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quarvel {

// The first field of every record in the interior pages of the b-tree whose
// root is page `rootPage` of `file` (in no particular order), for the pages
// that read as sound: a page is taken only when it is an interior page of an
// index b-tree whose cells lie inside it, whose keys are text in strictly
// rising order and inside the range that its parent gives it; the pages
// below a page that is not taken are not visited. Leaves are not read
// (SQLite's cursors read those). `pump` runs after every page.
//
// The bytes of `file` must be the table's committed state: no write-ahead
// log with frames beside it (its pages would be newer than the file's).
std::vector<std::string> InteriorPageKeys(const std::filesystem::path& file, std::int64_t rootPage,
                                          const std::function<void()>& pump);

}  // namespace quarvel
