// Refresh Saved Pages ("/refresh"): every saved page asked for again with the
// cycle's own requests (proxy, time-outs, robots.txt through the gate, Stop),
// conditionally where it can be, and its record kept, replaced or removed by
// the answer (see Refresh.h). Links are not followed and the que is neither
// read nor written. The walk resumes after the position of the last refresh
// that did not reach its end.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "analysis/HtmlFields.h"
#include "analysis/MemoryLinkTables.h"
#include "analysis/PageAnalysis.h"
#include "analysis/PageText.h"
#include "analysis/Site.h"
#include "base/TextSearch.h"
#include "crawl/Crawler.h"
#include "crawl/ErrorCategory.h"
#include "crawl/FailureText.h"
#include "crawl/HeaderFields.h"
#include "crawl/Refresh.h"
#include "crawl/RobotsTag.h"
#include "crawl/SaveRules.h"
#include "data/ResponseETags.h"
#include "data/SessionLock.h"

namespace quarvel {

namespace {

// What a refresh keeps from the commands while it runs: the same as a
// session, since it writes the database and uses the cycle's client.
constexpr std::initializer_list<Command> kBusyCommands = {Command::StartSession, Command::Exit,
                                                          Command::ShowOptions};

// The page fields the refresh reads: URL and LastModified.
constexpr int kUrlField = 3;
constexpr int kLastModifiedField = 4;
constexpr std::int64_t kScanRun = 256;

}  // namespace

void Crawler::RunRefresh() {
  if (sessionRunning_) return;
  sessionRunning_ = true;
  struct Running {
    bool& running;
    ~Running() { running = false; }
  } running{sessionRunning_};
  const SessionLock sessionLock(data_.Que().FilePath().parent_path());
  data_.Pages().OpenForWriting();
  const std::filesystem::path folder = data_.Pages().FilePath().parent_path();
  RefreshPosition position(folder / kRefreshPositionFileName);
  // The ETags of the responses table the settings name (nothing when it is
  // missing).
  ResponseETags etags(data_.Responses().FilePath());
  const std::optional<std::string> start = position.Load();

  RefreshCounts counts;
  for (std::optional<std::string> key = start;;) {
    key = data_.Pages().Scan(key, 4096,
                             [&counts](const std::vector<std::string_view>&) { ++counts.total; },
                             {kUrlField});
    if (!key) break;
  }

  // As a session: the commands wait, Stop works, the view frames it.
  const bool fetchAhead = std::exchange(fetchAhead_, false);
  stats_.SetCrawlInProgress(true);
  robots_.Begin();
  reach_.Begin();
  stats_.BeginSession(ports_.clock.Now());
  ports_.view.SessionStarted();
  SetEnabled(kBusyCommands, false);
  SetEnabled(kTableCommands, false);
  SetEnabled({Command::StopSession}, true);
  stopFlag_ = false;
  // The scheduler keeps HOSTGAP between two requests to a site, as in a
  // session; the requests ahead are the refresh's own (AskAhead).
  scheduler_.Begin(FetchScheduler::Limits{
      1, static_cast<std::size_t>(std::max(settings_.PerHost, 1)), settings_.HostGapMs, 0});
  ApplyProxySettings();
  const auto began = ports_.clock.Monotonic();
  ports_.view.SetLeftText(FormatCount(counts.total));
  ports_.view.SetDoneText(FormatCount(std::int64_t{0}));

  std::exception_ptr failure;
  bool reachedEnd = false;
  bool interrupted = false;
  try {
    std::optional<std::string> after = start;
    while (!stopFlag_ && !interrupted) {
      std::vector<std::pair<std::string, std::string>> run;
      const std::optional<std::string> last =
          data_.Pages().Scan(after, kScanRun,
                             [&run](const std::vector<std::string_view>& v) {
                               run.emplace_back(std::string(v[0]), std::string(v[1]));
                             },
                             {kUrlField, kLastModifiedField});
      for (std::size_t i = 0; i < run.size(); ++i) {
        const auto& [url, lastModified] = run[i];
        // With PARALLEL above 1 the next pages of the run are asked for on
        // the fetch thread while this one is asked, judged and saved (see
        // AskAhead); each Get then takes its answer over.
        const auto askAhead = [&, i] {
          if (fetchAhead) AskAhead(run, i + 1, etags);
        };
        askAhead();
        const std::optional<RefreshOutcome> outcome =
            RefreshPage(url, lastModified, etags, askAhead);
        // A page that was not asked for (robots.txt) leaves no request behind.
        http_.Pool().Drop(url);
        if (!outcome) {  // stopped or lost: this page was not refreshed
          interrupted = true;
          break;
        }
        counts.Add(*outcome);
        position.Save(url);
        after = url;
        ports_.view.SetDoneText(FormatCount(counts.done));
        ports_.view.SetLeftText(FormatCount(counts.total - counts.done));
        ports_.view.SetProgress(
            counts.total > 0 ? static_cast<int>(counts.done * 100 / counts.total) : 100);
        ports_.view.SetStatusText("Idle");
        ports_.pump.Pump();
        // stop.txt ends a refresh as it ends a session.
        if (files_.StopFilePresent()) {
          stats_.SetSessionEnd(SessionEnd::StopFile);
          stopFlag_ = true;
        }
        if (stopFlag_) break;
      }
      if (!last && !stopFlag_ && !interrupted && (run.empty() || after == run.back().first)) {
        reachedEnd = true;
        break;
      }
    }
  } catch (...) {
    failure = std::current_exception();
    stats_.SetSessionEnd(SessionEnd::Failed);
  }
  if (reachedEnd) position.Clear();
  http_.DropAhead();
  http_.Options.ExtraHeaders.clear();
  scheduler_.End();
  fetchAhead_ = fetchAhead;

  stats_.SetCrawlInProgress(false);
  ports_.view.SetStatusText("Idle");
  ports_.view.SetSiteText("None");
  stats_.SetSessionStop(ports_.clock.Now());
  ports_.view.SetProgress(0);
  SessionSummary summary;
  summary.done = static_cast<std::int32_t>(counts.done);
  summary.saved = static_cast<std::int32_t>(counts.replaced);
  summary.errors = static_cast<std::int32_t>(counts.failed + counts.removed);
  summary.milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(ports_.clock.Monotonic() - began)
          .count();
  const bool lostConnection = stats_.ConnectionLost(stats_.SessionCount());
  summary.reason = reachedEnd       ? "every saved page was asked"
                   : failure        ? "a failure"
                   : lostConnection ? "the connection was lost"
                                    : "Stop";
  summary.text = counts.Text() + (reachedEnd ? "" : " (stopped; the next refresh goes on)");
  ports_.view.ShowSessionSummary(summary);
  ports_.view.SessionEnded();
  SetEnabled(kBusyCommands, true);
  SetEnabled(kTableCommands, true);
  SetEnabled({Command::StopSession}, false);
  data_.Pages().Close();
  EndCookies();
  stopFlag_ = false;
  receiveBuffer_.clear();
  receiveBuffer_.shrink_to_fit();
  // The labels show the tables again: the Left label the que's count, no
  // longer the pages the refresh had left.
  try {
    data_.RefreshTableCounts();
    data_.RefreshQueCount();
  } catch (const std::exception&) {
  }
  refreshCounts_ = counts;
  if (failure) std::rethrow_exception(failure);
}

void Crawler::AskAhead(const std::vector<std::pair<std::string, std::string>>& run,
                       std::size_t from, ResponseETags& etags) {
  // The places of a session: PARALLEL requests in all, PERHOST to a site,
  // the cycle's own among them; none ahead where a gap must be kept
  // between two requests to a site (HOSTGAP, or robots.txt's Crawl-delay).
  const std::size_t ahead = static_cast<std::size_t>(std::max(settings_.Parallel, 1)) - 1;
  const std::size_t perSite = static_cast<std::size_t>(std::max(settings_.PerHost, 1)) - 1;
  if (stopFlag_ || ahead == 0 || settings_.HostGapMs > 0) return;
  for (std::size_t j = from; j < run.size() && j < from + ahead; ++j) {
    if (http_.Pool().Count() >= ahead) return;
    const auto& [url, lastModified] = run[j];
    const std::string site = SiteOf(url);
    if (http_.Pool().Has(url) || !robots_.HeldAllow(url)) continue;
    const std::optional<std::chrono::milliseconds> delay = robots_.CrawlDelayOf(site);
    if ((delay && delay->count() > 0) || http_.Pool().CountOf(site + "/") >= perSite) continue;
    // Started with its own conditional headers, so that only its own
    // request takes it over.
    http_.Options.ExtraHeaders = ConditionalHeaders(lastModified, etags.Of(url));
    http_.Pool().Add(url);
  }
}

std::optional<RefreshOutcome> Crawler::RefreshPage(const std::string& url,
                                                   const std::string& lastModified,
                                                   ResponseETags& etags,
                                                   const std::function<void()>& answered) {
  errorLog_.ErrorLoggedForPage = false;
  mayBeSaved_ = false;
  page_ = PageInfo{};
  currentUrl_ = url;
  requestWithheld_ = false;
  const std::string site = SiteOf(url);
  ports_.view.SetSiteText(url);
  // A network that is gone ends the refresh as it ends a session, rather
  // than failing every page left; the page is not refreshed, and the next
  // refresh asks for it first.
  const auto lost = [this, &site](HttpError::Reach reach) {
    if (reach == HttpError::Reach::Reached) return false;
    reach_.Unreached(site, reach == HttpError::Reach::Proxy);
    const std::optional<std::string> why = reach_.Lost(true);
    if (why) ConnectionLost(*why);
    return why.has_value();
  };

  const RobotsGate::Answer answer = robots_.Check(url, site, [this] {
    ports_.view.SetStatusText("Checking robots.txt...");
    ports_.pump.Pump();
  });
  if (stopFlag_ || requestWithheld_ || answer.verdict == RobotsGate::Verdict::Undecided) {
    return std::nullopt;
  }
  if (answer.verdict == RobotsGate::Verdict::Unreachable && lost(answer.reach)) {
    return std::nullopt;
  }
  stats_.AddUrlAttempted();
  if (!answer.allowed()) {
    // The record stays: robots.txt keeps the page from being asked, which
    // says nothing of the page itself.
    if (answer.verdict == RobotsGate::Verdict::Excluded) {
      errorLog_.WriteErrorLog(ErrorCategory::InRobotsTxt, url);
    } else {
      stats_.AddRequestFailed();
      errorLog_.WriteErrorLog(ErrorCategory::ServerError, url);
    }
    return RefreshOutcome::Failed;
  }

  ports_.view.SetStatusText("Refreshing...");
  ports_.pump.Pump();
  page_ = PageInfo{};
  receiveBuffer_.clear();
  std::string().swap(rawBody_);
  http_.Options.ExtraHeaders = ConditionalHeaders(lastModified, etags.Of(url));
  try {
    FetchUrl(url);
  } catch (const std::exception& e) {
    http_.Abort();
    receiveBuffer_.clear();
    if (stopFlag_ || requestWithheld_) return std::nullopt;
    const auto* failed = dynamic_cast<const HttpError*>(&e);
    if (failed && lost(failed->reach())) return std::nullopt;
    answered();
    if (failed && failed->kind() == HttpError::Kind::Status &&
        (failed->status() == 404 || failed->status() == 410)) {
      TableWork work({&data_.Pages()});
      if (data_.Pages().FindKey(url)) data_.Pages().Delete();
      work.Commit();
      errorLog_.WriteErrorLog(RemovedForStatusText(failed->status()), url);
      return RefreshOutcome::Removed;
    }
    // Any other failure keeps the record; a time-out has logged its entry.
    stats_.AddRequestFailed();
    errorLog_.WriteErrorLog(settings_.JudgeByStatus == 1 && failed != nullptr
                                ? FailureErrorText(*failed)
                                : std::string(ErrorCategory::ServerError),
                            url);
    return RefreshOutcome::Failed;
  }
  const int status = http_.StatusCode();
  answered();
  if (status == 304) {
    receiveBuffer_.clear();
    return RefreshOutcome::Unchanged;
  }
  if (status != 200) {
    // No page to judge (a 204, a redirect without a place): kept as it is.
    receiveBuffer_.clear();
    errorLog_.WriteErrorLog("Refresh: status " + std::to_string(status) + ", record kept", url);
    return RefreshOutcome::Failed;
  }
  pageText_ = PageTextFromBody(receiveBuffer_);
  if (settings_.HtmlStandard == 1) rawBody_ = std::move(receiveBuffer_);
  receiveBuffer_.clear();
  return RefreshedRecord(url, site);
}

RefreshOutcome Crawler::RefreshedRecord(const std::string& url, const std::string& site) {
  // The page analysis and the save rules as the cycle runs them (see
  // AnalyseAndSave), with Follow Links off: nothing is queued.
  const bool robotsDirectives = settings_.RobotsRfc == 1 && settings_.ObeyNoIndex == 1;
  RobotsTagDirectives header;
  if (robotsDirectives) {
    header = ReadXRobotsTag(XRobotsTagValues(http_.RcvdHeader()),
                            RobotsProductToken(settings_.UserAgent));
  }
  const bool html = settings_.HtmlStandard == 1;
  const bool metaNoIndex =
      html ? RobotsContentHas(HtmlMetaRobots(pageText_), "noindex") : HasNoIndexTag(pageText_);
  const bool noIndex = settings_.ObeyNoIndex == 1 && (metaNoIndex || header.noIndex);
  SaveInput input;
  input.page.URL = url;
  input.page.LastModified = page_.LastModified;
  input.page.FileSize = page_.FileSize;
  if (!noIndex) {
    CrawlSettings withoutLinks = settings_;
    withoutLinks.FollowLinks = 0;
    MemoryLinkTables tables;
    PageAnalysisContext context{pageText_, currentUrl_, site,       withoutLinks,
                                tables,    ports_.view, mayBeSaved_};
    const std::string contentType =
        html ? HeaderValueOf(http_.RcvdHeader(), "Content-Type") : std::string();
    context.contentType = contentType;
    if (html) context.rawBody = rawBody_;
    context.interrupt = Interrupt{&ports_.pump, &stopFlag_};
    PageAnalysisResult analysed = RunPageAnalysis(context);
    input.page.Title = std::move(analysed.Title);
    input.page.Keywords = std::move(analysed.Keywords);
    input.page.Email = std::move(analysed.Email);
    input.metaDescription = std::move(analysed.MetaDescription);
    input.bodyText = std::move(analysed.BodyText);
  }
  std::string().swap(rawBody_);
  input.mayBeSaved = mayBeSaved_;
  const SaveDecision decision = ApplySaveRules(input, settings_, ports_.clock.CurrentYear());
  TableWork work({&data_.Pages()});
  if (data_.Pages().FindKey(url)) data_.Pages().Delete();
  if (decision.saved) {
    PageInfo stored = StoredFields(decision.page, html);
    data_.Pages().AppendRecord({std::move(stored.Title), std::move(stored.Description),
                                std::move(stored.Keywords), std::move(stored.URL),
                                std::move(stored.LastModified), std::move(stored.FileSize),
                                std::move(stored.Email)});
  }
  work.Commit();
  if (!decision.saved) {
    errorLog_.WriteErrorLog(RemovedByRulesText(input, decision, noIndex), url);
    return RefreshOutcome::Removed;
  }
  for (std::string_view text : decision.errors) errorLog_.WriteErrorLog(text, url);
  // The list of saved pages shows the page as it is now.
  if (ports_.view.SavedPageCount() == 100) ports_.view.ClearSavedPages();
  const PageInfo& shown = decision.page;
  ports_.view.InsertSavedPage(SavedPageRow{shown.Title, shown.Description, shown.URL, shown.Email,
                                           shown.LastModified, shown.FileSize});
  stats_.AddUrlIndexed();
  return RefreshOutcome::Replaced;
}

}  // namespace quarvel
