#include "data/ResultsSummary.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include "data/RecordStore.h"
#include "data/Responses.h"
#include "data/SqliteHandle.h"

namespace quarvel {

using sqlite::Db;
using sqlite::Statement;

std::filesystem::path ResponsesFileFor(const std::filesystem::path& pagesFile) {
  return pagesFile.parent_path() / "responses.dat";
}

namespace {

// The class of a response: its status's first digit for 2xx to 5xx.
size_t ClassIndex(std::string_view state, std::string_view status) {
  if (state == "queued") return 6;
  if (status.empty() || status == "0") return 5;
  const bool threeDigits =
      status.size() == 3 &&
      std::all_of(status.begin(), status.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (threeDigits && status[0] >= '2' && status[0] <= '5')
    return static_cast<size_t>(status[0] - '2');
  return 4;
}

// The records a read of a store's table asks for at a time.
constexpr std::int64_t kStoreRun = 2000;

constexpr std::array<const char*, 7> kClassNames = {"2xx",          "3xx",       "4xx",   "5xx",
                                                    "other status", "no answer", "queued"};

std::vector<Tally> MostFirst(std::vector<Tally> tallies, size_t top, const char* restName) {
  std::sort(tallies.begin(), tallies.end(), [](const Tally& a, const Tally& b) {
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  });
  if (tallies.size() > top) {
    Tally rest{restName, 0};
    for (size_t i = top; i < tallies.size(); ++i) rest.count += tallies[i].count;
    tallies.resize(top);
    tallies.push_back(rest);
  }
  return tallies;
}

}  // namespace

ResponseCounts CountResponses(const std::filesystem::path& file, size_t topOutcomes) {
  ResponseCounts counts;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return counts;
  Db db(file, SQLITE_OPEN_READONLY, "the responses table");
  db.Exec("BEGIN", "reading the responses table");
  counts.present = true;
  std::array<std::int64_t, kClassNames.size()> classes{};
  {
    Statement read(db, "SELECT State, Status, count(*) FROM \"Responses\" GROUP BY State, Status",
                   "reading the responses table");
    while (read.Step()) {
      const std::int64_t n = read.Int(2);
      classes[ClassIndex(read.Text(0), read.Text(1))] += n;
      counts.total += n;
    }
  }
  for (size_t i = 0; i < classes.size(); ++i) {
    if (classes[i] > 0) counts.statusClasses.push_back({kClassNames[i], classes[i]});
  }
  std::vector<Tally> outcomes;
  Statement read(db,
                 "SELECT Outcome, count(*) FROM \"Responses\" WHERE State <> 'queued' "
                 "GROUP BY Outcome",
                 "reading the responses table");
  while (read.Step()) {
    const std::string_view outcome = read.Text(0);
    outcomes.push_back({outcome.empty() ? "(none)" : std::string(outcome), read.Int(1)});
  }
  counts.outcomes = MostFirst(std::move(outcomes), topOutcomes, "other");
  return counts;
}

ResponseCounts CountResponses(RecordTable& responses, size_t topOutcomes) {
  ResponseCounts counts;
  counts.present = true;
  std::array<std::int64_t, kClassNames.size()> classes{};
  std::map<std::string, std::int64_t> byOutcome;
  std::optional<std::string> after;
  do {
    after = responses.Scan(after, kStoreRun,
                           [&](const std::vector<std::string_view>& values) {
                             const std::string_view state = values[0];
                             ++classes[ClassIndex(state, values[1])];
                             ++counts.total;
                             if (state != kStateQueued) ++byOutcome[std::string(values[2])];
                           },
                           {ResponseField::State, ResponseField::Status, ResponseField::Outcome});
  } while (after);
  for (size_t i = 0; i < classes.size(); ++i) {
    if (classes[i] > 0) counts.statusClasses.push_back({kClassNames[i], classes[i]});
  }
  std::vector<Tally> outcomes;
  outcomes.reserve(byOutcome.size());
  for (const auto& [outcome, n] : byOutcome) {
    outcomes.push_back({outcome.empty() ? "(none)" : outcome, n});
  }
  counts.outcomes = MostFirst(std::move(outcomes), topOutcomes, "other");
  return counts;
}

void SiteTally::Update(RecordTable& pages, const std::string& source) {
  const std::int64_t count = pages.Count();
  if (!source.empty() && source == source_ && count == pages_) return;
  bySite_.clear();
  pages_ = 0;
  lastRowid_ = 0;
  lastUrl_.clear();
  file_.clear();
  source_ = source;
  const int url = pages.Schema().keyField;
  std::optional<std::string> after;
  do {
    after = pages.Scan(after, kStoreRun,
                       [&](const std::vector<std::string_view>& values) {
                         ++bySite_[siteOf_(values[0])];
                         ++pages_;
                       },
                       {url});
  } while (after);
}

void SiteTally::Update(const std::filesystem::path& pagesFile) {
  source_.clear();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(pagesFile, ec)) {
    throw EngineError("there is no pages table at " + pagesFile.string());
  }
  Db db(pagesFile, SQLITE_OPEN_READONLY, "the pages table");
  db.Exec("BEGIN", "reading the pages table");
  std::int64_t count = 0;
  {
    Statement read(db, "SELECT n FROM \"PagesCount\"", "reading the pages count");
    if (read.Step()) count = read.Int(0);
  }
  bool again = pagesFile != file_;
  if (!again && lastRowid_ > 0) {
    Statement read(db, "SELECT URL FROM \"Pages\" WHERE rowid = ?", "reading the pages table");
    read.Bind(1, lastRowid_);
    again = !read.Step() || read.Text(0) != lastUrl_;
  }
  if (!again) {
    Statement read(db, "SELECT count(*) FROM \"Pages\" WHERE rowid > ?", "reading the pages table");
    read.Bind(1, lastRowid_);
    again = read.Step() && pages_ + read.Int(0) != count;
  }
  if (again) {
    bySite_.clear();
    pages_ = 0;
    lastRowid_ = 0;
    lastUrl_.clear();
    file_ = pagesFile;
  }
  Statement read(db, "SELECT rowid, URL FROM \"Pages\" WHERE rowid > ? ORDER BY rowid",
                 "reading the pages table");
  read.Bind(1, lastRowid_);
  while (read.Step()) {
    const std::string_view url = read.Text(1);
    ++bySite_[siteOf_(url)];
    ++pages_;
    lastRowid_ = read.Int(0);
    lastUrl_ = std::string(url);
  }
}

std::vector<Tally> SiteTally::Top(size_t n) const {
  std::vector<Tally> all;
  all.reserve(bySite_.size());
  for (const auto& [site, count] : bySite_) all.push_back({site, count});
  return MostFirst(std::move(all), n, "other sites");
}

}  // namespace quarvel
