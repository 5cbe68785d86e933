#include "quebuilder/QueBuilder.h"

#include <string>

#include "analysis/Links.h"
#include "base/TextSearch.h"
#include "base/WebScheme.h"
#include "data/TrackMark.h"

namespace quarvel {

namespace {

// A harvest pumps after this many candidates: a candidate costs at most two
// lookups and two appends, so the window never waits more than a few
// milliseconds, and the pump's own cost stays small beside the appends.
constexpr std::int64_t kCandidatesPerPump = 16;

bool Contains(std::string_view lowerText, std::string_view lowerNeedle) {
  return !lowerNeedle.empty() && lowerText.find(lowerNeedle) != std::string_view::npos;
}

// Appends the link to one table. A refusal for the unique key means the
// address is known there already; every other failure is thrown.
bool AppendKnownOrNew(Table& table, const std::string& link) {
  try {
    table.AppendRecord({link});
  } catch (const KeyViolation&) {
    return false;
  }
  table.Refresh();
  return true;
}

// Sets the five buttons back also when the build ends with an error.
class RunningBuild {
 public:
  RunningBuild(QueBuildView& view, bool& running, bool& stopFlag) : view_(view), running_(running) {
    running_ = true;
    stopFlag = false;
    view_.SetBuildRunning(true);
  }
  ~RunningBuild() {
    running_ = false;
    view_.SetBuildRunning(false);
  }
  RunningBuild(const RunningBuild&) = delete;
  RunningBuild& operator=(const RunningBuild&) = delete;

 private:
  QueBuildView& view_;
  bool& running_;
};

}  // namespace

std::string EngineName(std::string_view engineAddress, bool https) {
  // An address without a "/" after its host takes its name from the whole
  // address by the same rule, so that its own links are still skipped
  // (rather than keeping the name of the engine before it).
  const text::Pos a =
      text::FindExact(engineAddress, "/", WebSchemeLength(engineAddress, https) == 8 ? 9 : 8);
  std::string name(a > 0 ? engineAddress.substr(0, static_cast<size_t>(a - 1)) : engineAddress);
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(0, dot + 1);
  return name;
}

std::string KeywordQuery(const std::vector<std::string>& keywords, bool allWords) {
  std::string query;
  for (const std::string& keyword : keywords) {
    if (allWords) query += "%2B";
    query += keyword;
    query += '+';
  }
  if (!query.empty() && query.back() == '+') query.pop_back();
  for (char& c : query) {
    if (c == ' ') c = '+';
  }
  return query;
}

std::string RequestAddress(std::string_view engineAddress, std::string_view keywordQuery) {
  return text::ReplaceAll(engineAddress, "!keywords!", keywordQuery);
}

std::string BuildingFromText(std::string_view engineName) {
  return "Building from: " + std::string(engineName) + "...";
}

HarvestCount HarvestLinks(const HarvestContext& c) {
  HarvestCount count;
  const std::string lowerPage = text::LowerAZ(c.page);
  const std::string lowerEngine = text::LowerAZ(c.engineName);
  HrefValues hrefs(c.page, lowerPage);
  std::string link;
  std::string lowerLink;
  while (hrefs.Next() > 0) {
    if (c.stopFlag && *c.stopFlag) break;
    if (++count.candidates % kCandidatesPerPump == 0 && c.pump) {
      c.pump->Pump();
      if (c.stopFlag && *c.stopFlag) break;
    }
    const std::string_view value = hrefs.Value();
    // No link is that long (see kMaxCandidateLength); without the bound the
    // tests below would make a page of unclosed markers quadratic.
    if (value.size() > kMaxCandidateLength) continue;
    link.assign(value);
    if (!link.empty() && link.back() == '/') link.pop_back();

    if (link.find(',') != std::string::npos || link.find('?') != std::string::npos) continue;
    lowerLink = text::LowerAZ(link);
    if (!IsWebAddress(lowerLink, c.followHttps)) continue;
    if (link.find(';') != std::string::npos) continue;
    if (c.track.FindKey(link) || c.que.FindKey(link)) continue;
    bool excluded = false;
    for (std::string_view domain : ExcludedHarvestDomains) {
      if (Contains(lowerLink, domain)) excluded = true;
    }
    if (excluded || Contains(lowerLink, lowerEngine)) continue;

    // The lookups above said the link is new; a unique-key refusal now
    // means another program queued it meanwhile, and then it is known.
    if (!AppendKnownOrNew(c.que, link)) continue;
    AppendKnownOrNew(c.track, link);
    ++count.kept;
  }
  return count;
}

QueBuilder::QueBuilder(DataFiles& data, ResultPageSource& pages, QueBuildPorts ports)
    : data_(data), pages_(pages), ports_(ports) {}

void QueBuilder::Stop() {
  if (!running_) return;
  stopFlag_ = true;
  pages_.Abort();
}

std::int64_t QueBuilder::BuildQue(const QueBuildLists& lists) {
  // A second build from a handler that runs inside this one is refused: the
  // Build button is disabled, and nothing else starts one.
  if (running_) return 0;
  // Copies: the lists may be the dialog's, which a handler inside the pump
  // could change.
  const std::vector<std::string> engines = lists.engines;
  const std::vector<std::string> targeted = lists.targeted;
  const bool https = lists.followHttps;
  const RunningBuild build(ports_.view, running_, stopFlag_);
  if (targeted.empty()) {
    ports_.prompter.ShowMessage(kNoTargetedKeywords, MessageIcon::Information);
    return 0;
  }
  const std::string query = KeywordQuery(targeted, lists.allWords);
  std::int64_t kept = 0;
  for (const std::string& engine : engines) {
    if (stopFlag_) break;
    const std::string engineName = EngineName(engine, https);
    ports_.view.SetQueStatus(BuildingFromText(engineName));
    const std::optional<std::string> page = pages_.Fetch(RequestAddress(engine, query));
    if (stopFlag_) break;
    if (!page) continue;  // a failed request adds nothing; the next engine follows

    OpenTables open;
    open.Open(data_.Pages());
    open.OpenForWriting(data_.Que());
    open.OpenForWriting(data_.Track());
    const TrackMark mark(data_);
    kept += HarvestLinks(HarvestContext{*page, engineName, data_.Que(), data_.Track(), &ports_.pump,
                                        &stopFlag_, https})
                .kept;
  }
  ports_.view.SetQueStatus(kFinishedBuildingQue);
  return kept;
}

}  // namespace quarvel
