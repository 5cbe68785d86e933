#include "crawl/Crawler.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/PageAnalysis.h"
#include "analysis/PageText.h"
#include "base/TextSearch.h"
#include "crawl/ErrorCategory.h"
#include "crawl/HeaderFields.h"
#include "crawl/HttpError.h"
#include "crawl/RobotsTag.h"
#include "crawl/SaveRules.h"
#include "crawl/SessionLinkTables.h"

namespace quarvel {

namespace {

// Two sites are the same when their texts are, without regard to case (the
// scheme and the host are case-insensitive; a site holds nothing else).
bool SameSite(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (text::LowerAZ(a[i]) != text::LowerAZ(b[i])) return false;
  }
  return true;
}

// The Database menu's commands, which a session disables while it holds the
// tables.
constexpr std::initializer_list<Command> kTableCommands = {
    Command::mnuSitesAdd,           Command::mnuSitesDelete,     Command::ClearAllFiles1,
    Command::mnuSitesClearDatabase, Command::mnuSitesQueBuilder, Command::mnuSitesConvert,
    Command::mnuSitesRepair,        Command::mnuSitesExport,     Command::mnuSitesImport};

}  // namespace

Crawler::Crawler(CrawlSettings& settings, DataFiles& data, SessionStats& stats, ErrorLog& errorLog,
                 CrawlPorts ports)
    : settings_(settings),
      data_(data),
      stats_(stats),
      errorLog_(errorLog),
      ports_(ports),
      files_(data.ProgramFolderPath()),
      connectivity_(ports.clock),
      batch_(data, ports.clock) {
  http_.Pump = &ports_.pump;
  http_.RcvdStream = &receiveBuffer_;
  http_.OnWaiting = [this] { OnClientWaiting(); };
  http_.OnHeaderEnd = [this](const std::vector<std::string>& lines, int) {
    ports_.pump.Pump();
    HeaderFields fields = ParseHeaderFields(lines);
    page_.FileSize = std::move(fields.FileSize);
    page_.LastModified = std::move(fields.LastModified);
  };
  http_.OnDocData = [this](const char*, std::size_t) { OnBodyData(); };
  http_.OnTransferStart = [this](const std::string& url) { KeepHostLimits(url); };
  // The page text of a response fetched ahead is made on the fetch thread.
  http_.AheadTextMaker = [](const std::string& body) { return PageTextFromBody(body); };
}

void Crawler::SetEnabled(std::initializer_list<Command> commands, bool on) {
  for (Command c : commands) ports_.view.SetCommandEnabled(c, on);
}

// --- session ------------------------------------------------------------------

void Crawler::RunSession() {
  // A second session never starts inside the first: the window keeps the
  // command disabled, and a nested call (from a pumped handler) does nothing.
  if (sessionRunning_) return;
  sessionRunning_ = true;
  receiveBuffer_.clear();
  pageText_.clear();
  try {
    OpenTablesAndCrawl();
  } catch (...) {
    // A table that cannot be opened ends the session before it began; the
    // window's error box shows the engine's text.
    sessionRunning_ = false;
    throw;
  }
  sessionRunning_ = false;
}

void Crawler::OpenTablesAndCrawl() {
  // A table that can only be read, or that was found damaged, ends the
  // session before a page is fetched for nothing.
  data_.Pages().OpenForWriting();
  try {
    data_.Que().OpenForWriting();
    data_.Track().OpenForWriting();
  } catch (...) {
    data_.Pages().Close();
    data_.Que().Close();
    throw;
  }
  stats_.SetCrawlInProgress(true);
  knownLinks_.Clear();
  robotsRules_.clear();
  lastRobotsSite_.clear();
  robotsRfcRules_ = RobotsRfcRules();
  robotsRfcSite_.clear();
  robotsRfcRefused_.reset();
  aheadSites_.clear();
  cycleRequestSite_.clear();
  walkQueCount_ = -1;
  takesSinceWalk_ = 0;
  removedSinceWalk_ = 0;
  queAppends_.clear();
  walkSeen_.reset();
  ports_.pump.Pump();
  stats_.BeginSession(ports_.clock.Now());

  SetEnabled({Command::cmdIndex}, false);
  SetEnabled({Command::cmdStop}, true);
  SetEnabled({Command::cmdExit, Command::mnuFileOptions, Command::mnuFileExit}, false);
  SetEnabled(kTableCommands, false);

  stopFlag_ = false;
  pageCount_ = 0;
  if (settings_.MaxPages >= 1) {
    try {
      pageCount_ = static_cast<std::int32_t>(data_.Pages().RecordCount());
    } catch (const std::exception&) {
      pageCount_ = 0;
    }
  }
  std::int64_t queCount = 0;
  try {
    queCount = data_.Que().RecordCount();
  } catch (const std::exception&) {
    queCount = 0;
  }
  if (queCount == 0) {
    ports_.prompter.ShowMessage("Cannot index - no URLs in URL list.", MessageIcon::Information);
    stopFlag_ = true;
  }
  if (settings_.MaxPages != 0 && pageCount_ >= settings_.MaxPages) {
    ShowPageLimitReached();
    stopFlag_ = true;
  }
  ApplyProxySettings();
  tableFailure_ = nullptr;
  try {
    if (queCount >= 1 && !stopFlag_) {
      batch_.Begin();
      while (PageCycle()) {
      }
    }
  } catch (...) {
    // A failure that no step swallows (a table that cannot be written, a
    // table damaged under the session) goes to the window's error box; the
    // session end still runs, so the commands come back and the tables are
    // closed. The open batch is dropped, not committed: it may hold the take
    // of a page whose save failed, and its URLs return to the que with it.
    batch_.Rollback();
    SessionEnd();
    ShowCountsOfTheFiles();
    throw;
  }
  SessionEnd();
  if (tableFailure_) {
    // A failed commit ended the session: the counts shown were those of work
    // that is gone, so they are read again from the files, and the failure
    // reaches the caller (the error box, the headless exit status 1).
    ShowCountsOfTheFiles();
    std::rethrow_exception(std::exchange(tableFailure_, nullptr));
  }
}

void Crawler::ShowCountsOfTheFiles() noexcept {
  try {
    data_.RefreshTableCounts();
    data_.RefreshQueCount();
  } catch (const std::exception&) {
    // A file that cannot even be counted keeps the counts shown last; the
    // failure that ended the session is what is reported.
  }
}

void Crawler::ThrowTableFailure() {
  if (tableFailure_) std::rethrow_exception(std::exchange(tableFailure_, nullptr));
}

void Crawler::ShowPageLimitReached() {
  CommitBatch(false);  // no other program waits on the tables while the box is open
  ports_.prompter.ShowMessage("You have the maximum web pages to index set at " +
                                  std::to_string(settings_.MaxPages) +
                                  ", which has been reached.  Indexing has been stopped.",
                              MessageIcon::Information);
}

void Crawler::SessionEnd() {
  stats_.SetCrawlInProgress(false);
  ports_.pump.Pump();
  ports_.view.SetStatusText("Idle");
  stats_.SetSessionStop(ports_.clock.Now());
  ports_.pump.Pump();
  ports_.view.SetProgress(0);
  SetEnabled({Command::mnuFileOptions, Command::mnuFileExit, Command::cmdIndex}, true);
  SetEnabled({Command::cmdStop}, false);
  SetEnabled({Command::cmdExit}, true);
  SetEnabled(kTableCommands, true);
  ports_.pump.Pump();
  CommitBatch(false);
  data_.Pages().Close();
  data_.Que().Close();
  data_.Track().Close();
  http_.DropAhead();
  aheadSites_.clear();
  ports_.view.SetInFlightCount(0);
  // The whole list of the session's links, flushed to the disk this time.
  if (foundLinksUnflushed_ && files_.WriteFoundLinks(FileSync::Flush)) {
    foundLinksUnflushed_ = false;
  }
  stopFlag_ = false;
  receiveBuffer_.clear();
  receiveBuffer_.shrink_to_fit();
  knownLinks_.Clear();
}

void Crawler::Stop() {
  stopFlag_ = true;
  ports_.view.SetCommandEnabled(Command::cmdStop, false);
  options_.autoRun = false;
  requeueUrl_ = true;
  http_.Abort();
  http_.DropAhead();
  stats_.SetCrawlInProgress(false);
  ports_.pump.Pump();
  ports_.view.SetStatusText("Idle");
  ports_.view.SetSiteText("None");
  stats_.SetSessionStop(ports_.clock.Now());
  ports_.pump.Pump();
  ports_.view.SetProgress(0);
  // Options, Exit, Daziv-Iv! and the table commands stay disabled until the
  // running page cycle has finished and the loop has ended: a second session
  // must not start inside this one, the window must not close under it, and
  // the table commands would close the tables the finishing cycle still uses.
  // The session end enables them all.
  ports_.pump.Pump();
}

// --- page cycle -----------------------------------------------------------------

std::string Crawler::TakeNextUrl() {
  // The URL taken stays in the que: it is deleted in the work that saves its
  // page, or at the end of a cycle that does not (see DropTakenUrl), so that
  // no commit can leave it gone from the que with its page unsaved. Empty
  // and unreadable records are deleted here. A table error (locked, read-only,
  // damaged) is no fault of the record: it ends the session as itself.
  TableWork work{&data_.Que()};
  for (;;) {
    // First reads the file itself, so it sees every record added so far;
    // a refresh before it would cost three queries for nothing.
    data_.Que().First();
    if (data_.Que().Eof()) break;  // every remaining record was empty or unreadable
    std::string url;
    bool readable = true;
    try {
      url = data_.Que().FieldAsText("URL");
    } catch (const EngineError&) {
      readable = false;  // a record whose URL field cannot be read as text
    }
    if (readable && !url.empty()) {
      work.Commit();
      return url;
    }
    if (!readable) errorLog_.WriteErrorLog(ErrorCategory::UrlCorrupt, url);
    data_.Que().Delete();
  }
  work.Commit();
  return {};
}

void Crawler::DropTakenUrl(const std::string& url) {
  // A record that another program deleted meanwhile is gone all the same.
  if (data_.Que().FindKey(url)) {
    data_.Que().Delete();
    ++removedSinceWalk_;
  }
}

bool Crawler::PageCycle() {
  const std::int32_t year = ports_.clock.CurrentYear();
  errorLog_.ErrorLoggedForPage = false;
  mayBeSaved_ = false;
  page_ = PageInfo{};

  const std::string url = TakeNextUrl();
  // A response fetched ahead serves only the URL taken now; see FetchNextAhead.
  if (ParallelOn()) {
    if (url.empty()) {
      http_.DropAhead();
    } else {
      PruneAhead(url);
    }
  } else if (url.empty() || url != http_.AheadURL()) {
    http_.DropAhead();
  }
  if (url.empty()) {
    // The que ran dry while taking: end the session cleanly, without a message.
    ports_.view.SetStatusText("Idle");
    ports_.view.SetSiteText("None");
    return false;
  }
  currentUrl_ = url;
  files_.WriteDebugTrail(url);
  ports_.pump.Pump();

  requeueUrl_ = false;
  cycleCounts_ = true;
  // A lost connection leaves the URL in the que for the next session.
  bool keepInQue = false;
  if (connectivity_.IsConnectionLost()) {
    CommitBatch(false);  // no other program waits on the tables while the box is open
    ports_.prompter.ShowMessage("Connection to the Internet has been lost.", MessageIcon::None);
    stopFlag_ = true;
    requeueUrl_ = true;
    cycleCounts_ = false;
    keepInQue = true;
    http_.DropAhead();
    ports_.pump.Pump();
  }

  const std::string site = SiteOf(url);
  const bool excluded = CheckRobots(url, site);
  const bool fetched = !requeueUrl_ && !excluded && FetchPage(url);
  // A commit that failed before a request ends the session here, before this
  // page's work is done without a batch.
  ThrowTableFailure();
  if (fetched) {
    AnalyseAndSave(url, site, year);
  } else if (!keepInQue) {
    // Excluded, failed or stopped: the URL leaves the que (the error log has
    // its entry where there is one).
    TableWork work{&data_.Que()};
    DropTakenUrl(url);
    work.Commit();
  }
  return EndOfCycle();
}

void Crawler::AnalyseAndSave(const std::string& url, const std::string& site, std::int32_t year) {
  // With the robots standard and Obey NOINDEX on, the X-Robots-Tag header
  // of the response counts as the robots META tag does: its noindex as the
  // page's NOINDEX, and its nofollow, or the META tag's, keeps the page's
  // links out of the que. Obey NOINDEX off ignores the robots directives of
  // the page altogether (its META tag as before), so it gates nofollow too.
  const bool robotsDirectives = settings_.RobotsRfc == 1 && settings_.ObeyNoIndex == 1;
  RobotsTagDirectives header;
  if (robotsDirectives) {
    header = ReadXRobotsTag(XRobotsTagValues(http_.RcvdHeader()),
                            RobotsProductToken(settings_.UserAgent));
  }
  const bool noIndex = settings_.ObeyNoIndex == 1 && (HasNoIndexTag(pageText_) || header.noIndex);
  const bool noFollow = robotsDirectives && (header.noFollow || HasNoFollowTag(pageText_));
  // With https followed, links resolve against the address the page was
  // finally served from; the record keeps the que address.
  const std::string servedFrom = settings_.FollowHttps == 1 ? http_.Location() : std::string();
  SaveInput input;
  input.page.URL = url;
  input.page.LastModified = page_.LastModified;
  input.page.FileSize = page_.FileSize;
  // The lookups and appends of link extraction and the save run as one
  // transaction per table: no request is made and no dialog shown meanwhile.
  TableWork work({&data_.Pages(), &data_.Que(), &data_.Track()});
  // The take's delete joins the page's work: it lands with the save or not
  // at all. It comes first, so that the que's head is the next URL when the
  // next page is fetched ahead.
  DropTakenUrl(url);
  if (!noIndex) {
    SessionLinkTables tables(data_, knownLinks_);
    if (ParallelOn()) tables.KeepQueAppends(&queAppends_);
    // A page that asks for its links not to be followed is analysed as with
    // Follow Links off.
    std::optional<CrawlSettings> withoutLinks;
    if (noFollow) {
      withoutLinks = settings_;
      withoutLinks->FollowLinks = 0;
    }
    PageAnalysisContext context{
        pageText_, currentUrl_, site,       withoutLinks ? *withoutLinks : settings_,
        tables,    ports_.view, mayBeSaved_};
    context.servedFrom = servedFrom;
    context.interrupt = Interrupt{&ports_.pump, &stopFlag_};
    context.foundLinks = options_.saveFoundLinks ? &files_.FoundLinks() : nullptr;
    PageAnalysisResult analysed = RunPageAnalysis(context);
    input.page.Title = std::move(analysed.Title);
    input.page.Keywords = std::move(analysed.Keywords);
    input.page.Email = std::move(analysed.Email);
    input.metaDescription = std::move(analysed.MetaDescription);
    input.bodyText = std::move(analysed.BodyText);
  }
  input.mayBeSaved = mayBeSaved_;
  const SaveDecision decision = ApplySaveRules(input, settings_, year);
  page_ = decision.page;
  mayBeSaved_ = decision.mayBeSaved;
  for (std::string_view text : decision.errors) errorLog_.WriteErrorLog(text, currentUrl_);
  if (decision.reachesRequeueStep && requeueUrl_) {
    try {
      data_.Que().AppendRecord({url});
      if (ParallelOn()) queAppends_.push_back(url);
    } catch (const KeyViolation&) {
      // Another program queued it meanwhile: it is in the que all the same.
    }
  }
  // The que is as the next take finds it once the links are in and the URL
  // is back where requeued: the request fetched ahead runs while the page
  // is saved.
  FetchNextAhead(pageCount_ + (decision.saved ? 1 : 0));
  if (decision.saved) SavePage(decision.page);
  // A failed commit ends the session (its exception reaches RunSession's
  // caller); the addresses remembered from this page's track appends went
  // with it, and the session end forgets them.
  work.Commit();
}

void Crawler::SavePage(const PageInfo& shown) {
  if (ports_.view.SavedPageCount() == 100) {
    ports_.pump.Pump();
    ports_.view.ClearSavedPages();
  }
  ports_.pump.Pump();
  ports_.view.InsertSavedPage(SavedPageRow{shown.Title, shown.Description, shown.URL, shown.Email,
                                           shown.LastModified, shown.FileSize});
  ports_.pump.Pump();
  stats_.AddUrlIndexed();
  ++pageCount_;
  // A URL already saved (also by another program meanwhile) keeps its stored
  // record as it is; any other failure is a page that was not saved and ends
  // the session.
  PageInfo stored = StoredFields(shown);
  data_.Pages().AppendRecordIfAbsent({std::move(stored.Title), std::move(stored.Description),
                                      std::move(stored.Keywords), std::move(stored.URL),
                                      std::move(stored.LastModified), std::move(stored.FileSize),
                                      std::move(stored.Email)});
}

bool Crawler::EndOfCycle() {
  ports_.view.SetStatusText("Idle");
  ports_.view.SetSiteText("None");
  if (cycleCounts_) {
    stats_.AddUrlAttempted();
    ++doneCount_;
    ports_.view.SetDoneText(FormatCount(doneCount_));
    data_.ShowQueCount();
    ports_.pump.Pump();
    const std::int64_t left = data_.ShownQueCount();
    const std::int64_t done = doneCount_;
    ports_.view.SetProgress(left + done > 0 ? static_cast<int>(done * 100 / (left + done)) : 0);
  }
  if (options_.saveFoundLinks) {
    // found.txt is rewritten whole, so a rewrite per cycle made a session
    // with many links slow and grew with the list: it is rewritten at most
    // once per kFoundLinksInterval, renamed without a flush to the disk
    // (readers still see a whole file), and flushed once at the session end.
    foundLinksUnflushed_ = true;
    const auto now = ports_.clock.Monotonic();
    if (now >= nextFoundLinksWrite_ && files_.WriteFoundLinks(FileSync::NoFlush)) {
      nextFoundLinksWrite_ = now + kFoundLinksInterval;
    }
  }
  // The Left label was set a moment ago when the cycle counted; nothing in
  // between changes the que, so it is counted again only when it was not.
  if (!cycleCounts_) data_.ShowQueCount();
  if (settings_.MaxPages != 0 && pageCount_ >= settings_.MaxPages) {
    ShowPageLimitReached();
    stopFlag_ = true;
  }
  std::int64_t left = 0;
  try {
    // The count is read from the file itself: no refresh needed first.
    left = data_.Que().RecordCount();
  } catch (const std::exception&) {
    left = 0;
    ports_.view.SetLeftText("0");
  }
  data_.ShowTableCounts();
  if (files_.StopFilePresent()) {
    stopFlag_ = true;
    options_.autoRun = true;
  }
  const bool goOn = left != 0 && !stopFlag_;
  if (goOn && batch_.Due()) CommitBatch(true);
  // Stop, stop.txt, the page limit and a failed commit cancel the request
  // fetched ahead: it is aborted and never saved.
  if (!goOn || stopFlag_) http_.DropAhead();
  return goOn && !stopFlag_;
}

void Crawler::CommitBatch(bool again) {
  try {
    batch_.Commit(again);
  } catch (const EngineError&) {
    // The batch's work from the failed table on is gone (its pages unsaved,
    // their URLs still in the que): a disk that refuses the commit would
    // refuse the next one as well, so the session ends, and the failure is
    // thrown when the cycle can stop (ThrowTableFailure) or at the session end.
    knownLinks_.Clear();
    stopFlag_ = true;
    if (!tableFailure_) tableFailure_ = std::current_exception();
  }
}

// --- page retrieval -------------------------------------------------------------

void Crawler::ApplyProxySettings() {
  if (settings_.UseProxy == 1) {
    http_.Proxy = settings_.ProxyAddress;
    http_.ProxyPort = std::to_string(settings_.ProxyPort);
    http_.ProxyUsername = settings_.ProxyUserName;
    http_.ProxyPassword = settings_.ProxyPassword;
  } else {
    http_.Proxy.clear();
    http_.ProxyPort = "80";
    // No user name means no proxy authorization is sent.
    http_.ProxyUsername.clear();
    http_.ProxyPassword.clear();
  }
  http_.MaxBodyBytes = settings_.MaxBodyBytes;
  http_.CaFile = settings_.CaFile;
  // A pooled request fetched ahead may wait long before the cycle takes it
  // over; the fetch thread bounds it by twice the cycle's own limits, so
  // that when the cycle's limits end a page first, as they do at PARALLEL
  // 1, it is the cycle that logs it.
  http_.AheadIdleSeconds = settings_.TimeoutLimit > 0 ? 2 * settings_.TimeoutLimit : 0;
  http_.AheadMaxSeconds = 2 * settings_.MaxRequestSeconds;
}

// Fetching ahead. On a fast server the cycle spends much of its time between
// two requests; link extraction is the only step that changes the que, so
// once the page's links are in, the que's head is (nearly always) the next
// URL taken. Its request is started here on the client's fetch thread, which
// only transfers (and makes the page text of a whole response): the events,
// the pump, the time-out and every window effect stay on this thread. When
// the next cycle takes that URL, FetchUrl's Get uses the response, completing
// it under the cycle's own "Connecting..."/"Receiving..." texts and time-out
// ticks, which count only while the cycle waits; a response whose URL is not
// taken next is dropped (PageCycle), never saved under another URL.
//
// Nothing is fetched ahead when the session ends after this cycle for a
// reason known now (Stop, a lost connection, the page limit), for a site
// whose robots.txt has not been read in this run (the next cycle would read
// it first: the head's site must be the one whose rules are held), or for a
// URL those rules exclude. Stop.txt is known only at the cycle's end, and a
// Stop pressed while the page is saved only after the request began: then
// the one request fetched ahead may have reached the server; it is aborted
// at the cycle's end and never saved. The batch is open while this request is in flight: that is no
// write lock held across a request, since the lock matters only while the
// cycle waits on the network, and FetchUrl still commits the batch before
// it waits, for a response fetched ahead as for a fresh one.
void Crawler::FetchNextAhead(std::int32_t pagesAfterThis) {
  if (ParallelOn()) {
    ScheduleAhead();
    return;
  }
  if (!fetchAhead_ || stopFlag_ || requeueUrl_) return;
  if (settings_.MaxPages != 0 && pagesAfterThis >= settings_.MaxPages) return;
  std::string next;
  try {
    data_.Que().First();
    if (data_.Que().Eof()) return;
    next = data_.Que().FieldAsText("URL");
  } catch (const std::exception&) {
    return;  // the take reports an unreadable record
  }
  if (next.empty()) return;
  if (!RobotsReadAndAllow(next)) return;
  http_.FetchAhead(next);
}

// Many requests in flight (CrawlSettings::Parallel above 1). The page cycle
// stays as it is, one page at a time in que order; what changes is how many
// of the next entries are already on their way when the cycle takes them.
// The que is in key order, which is site by site, so its head alone would
// keep one site busy: the entries are chosen by site instead. Walking the que
// from its head, each site below its PERHOST limit whose gap has passed gets
// its next entries not yet fetched ahead, until PARALLEL requests (the
// cycle's own included) are in flight. A site that has its share is skipped
// with one seek past its entries (they are contiguous in key order). The walk
// reads the que table itself, so it is always in step with the que: links
// just appended, entries another program added or took. It is bounded per
// call (kWalkRecords), so a long que costs no more than a short one.
//
// A page is fetched ahead only when robots.txt allows it: by the rules the
// cycle holds (RobotsReadAndAllow), or by its site's robots.txt, itself
// fetched ahead first as a pooled request of exactly the URL the cycle's
// robots check asks for later, so that the cycle takes that response over
// and reads the very same rules. A robots.txt that does not arrive whole
// with a status below 300 leaves the site to the cycle's own robots check:
// nothing of it is fetched ahead before the cycle reaches it.
//
// Bounds: no more is started once the responses held pass kAheadHeldLimit
// bytes, nor more entries than the page limit leaves, nor anything once the
// session is ending. A response whose entry left the que is dropped at the
// next take (PruneAhead), and everything pooled at the session end.
namespace {

constexpr std::int64_t kAheadHeldLimit = std::int64_t{64} * 1024 * 1024;
// What the next sites may hold ahead while the servers are near: while the
// median time to a whole response fetched ahead is below kNearResponseMicros.
constexpr std::int64_t kNearHeldLimit = std::int64_t{1024} * 1024;
constexpr double kNearResponseMicros = 3000;
// What all may hold ahead at near servers before the gaps of the cycle's own
// site wait too (see ScheduleAhead).
constexpr std::int64_t kNearGapsHeldLimit = std::int64_t{2} * 1024 * 1024;
// Records the walk reads at most per call, and records per read.
constexpr std::int64_t kWalkRecords = 512;
constexpr std::int64_t kWalkBlock = 32;
// The wait loop schedules at most once per this much monotonic time.
constexpr std::chrono::microseconds kScheduleInterval{500};
// A gap between two requests to one site is kept with this margin, so that
// the server sees it whole despite the jitter of connection set-up (the
// start is taken when the request is handed to the network, the server's
// when the request line has arrived).
constexpr std::chrono::milliseconds kGapMargin{5};

std::chrono::milliseconds HostGap(std::int32_t ms) {
  return ms > 0 ? std::chrono::milliseconds(ms) + kGapMargin : std::chrono::milliseconds(0);
}

bool IsRobotsUrl(const std::string& url, const std::string& site) {
  return url.size() == site.size() + 11 && url.compare(0, site.size(), site) == 0 &&
         url.compare(site.size(), 11, "/robots.txt") == 0;
}

}  // namespace

void Crawler::PruneAhead(const std::string& taken) {
  ++takesSinceWalk_;
  http_.DropAheadBefore(taken,
                        [](const std::string& url) { return IsRobotsUrl(url, SiteOf(url)); });
  // The sites' resume points need nothing: the entries before the take are
  // gone, and those appended behind a resume point moved it back.
}

bool Crawler::MayFetchAhead(const std::string& url, const std::string& site, bool& started,
                            bool& siteWaits) {
  started = false;
  siteWaits = false;
  if (CycleHoldsRobotsOf(site)) return RobotsReadAndAllow(url);
  // The cycle's own site waits for the cycle's robots check.
  siteWaits = true;
  if (site == SiteOf(currentUrl_)) return false;
  AheadSite& s = aheadSites_[site];
  const std::string robotsUrl = site + "/robots.txt";
  if (s.robotsState == 0) {
    if (http_.FetchAheadToo(robotsUrl)) {
      s.robotsState = 1;
      started = true;
    } else {
      s.robotsState = 3;
    }
    return false;
  }
  if (s.robotsState == 1) {
    if (http_.AheadRunning(robotsUrl)) return false;
    int status = 0;
    std::string body;
    if (http_.PeekAhead(robotsUrl, status, body) && status < 300) {
      // Read as the cycle will read the same response, so that nothing is
      // requested that the cycle's rules would exclude.
      if (settings_.RobotsRfc == 1) {
        s.rfcRules = RobotsRfcRules::Parse(body, RobotsProductToken(settings_.UserAgent));
      } else {
        s.rules = ParseRobotsBody(body, site);
      }
      s.robotsState = 2;
    } else {
      s.robotsState = 3;
    }
  }
  if (s.robotsState != 2) return false;
  siteWaits = false;
  return settings_.RobotsRfc == 1 ? s.rfcRules.IsAllowed(url) : !IsExcludedByRobots(s.rules, url);
}

void Crawler::ScheduleAhead() {
  if (!ParallelOn() || stopFlag_ || requeueUrl_ || !sessionRunning_) return;
  const auto now = ports_.clock.Monotonic();
  lastSchedule_ = now;
  const std::size_t parallel = static_cast<std::size_t>(settings_.Parallel);
  const std::size_t perHost = static_cast<std::size_t>(settings_.PerHost);
  const auto gap = HostGap(settings_.HostGapMs);
  if (gap.count() == 0 && !ChangedSinceWalk()) return;

  // What is in flight now, per site: the pooled requests that still
  // transfer and the cycle's own request.
  std::unordered_map<std::string, std::size_t> running;
  std::size_t total = 0;
  std::size_t pagesAhead = http_.PooledCount();
  for (const std::string& url : http_.RunningUrls()) {
    ++running[SiteOf(url)];
    ++total;
  }
  if (!cycleRequestSite_.empty()) {
    ++running[cycleRequestSite_];
    ++total;
  }
  ports_.view.SetInFlightCount(static_cast<int>(total));
  if (total >= parallel || http_.AheadHeldBytes() >= kAheadHeldLimit) return;
  // The page limit: no more entries ahead than pages may still be saved
  // after the one the cycle has in hand.
  std::size_t pageRoom = static_cast<std::size_t>(-1);
  if (settings_.MaxPages != 0) {
    const std::int64_t room = std::int64_t{settings_.MaxPages} - pageCount_ - 1;
    if (room <= 0) return;
    pageRoom = std::min(pageRoom, static_cast<std::size_t>(room));
  }
  const std::string headSite = currentUrl_.empty() ? std::string() : SiteOf(currentUrl_);
  const AheadRoom room = RoomAhead(headSite);

  auto siteFree = [&](const std::string& site) {
    if (running[site] >= perHost) return false;
    if (gap.count() > 0) {
      const AheadSite& s = aheadSites_[site];
      if (s.started && ports_.clock.Monotonic() - s.lastStart < gap) return false;
    }
    return true;
  };
  auto noteStart = [&](const std::string& site) {
    AheadSite& s = aheadSites_[site];
    s.lastStart = ports_.clock.Monotonic();
    s.started = true;
    ++running[site];
    ++total;
  };

  if (!CatchUpWithQue()) return;

  // Looks at one entry of `site`: Next goes on with the walk, SkipSite
  // passes over the site's other entries, Stop ends the walk.
  enum class Look { Next, SkipSite, Stop };
  auto look = [&](const std::string& url, const std::string& site, bool inBlock) {
    AheadSite* known = nullptr;
    if (inBlock) known = &aheadSites_[site];
    // Looked at: the walk resumes the site after it next time.
    auto next = [&] {
      if (known) known->resume = url;
      return Look::Next;
    };
    const bool beyond = !known || url > known->furthest;
    if (site == headSite ? (beyond ? room.headFull : room.headGapsFull) : room.othersFull) {
      return Look::SkipSite;
    }
    if (http_.HasAhead(url)) return next();
    // The site has its share: seek past its entries.
    if (!siteFree(site)) return Look::SkipSite;
    bool robotsStarted = false;
    bool siteWaits = false;
    const bool allowed = MayFetchAhead(url, site, robotsStarted, siteWaits);
    if (robotsStarted) noteStart(site);
    // Its robots.txt is not known yet: none of the site's entries goes in
    // this walk, so that none is passed over for a later one.
    if (siteWaits) return Look::SkipSite;
    if (!allowed) return next();
    if (pagesAhead >= pageRoom) return Look::Stop;
    if (!http_.FetchAheadToo(url)) return next();
    ++pagesAhead;
    noteStart(site);
    if (known && beyond) known->furthest = url;
    return next();
  };

  std::optional<std::string> after;
  std::int64_t read = 0;
  std::vector<std::string> block;
  while (total < parallel && read < kWalkRecords) {
    std::optional<std::string> last;
    if (!ReadQueBlock(after, block, last)) return;
    read += static_cast<std::int64_t>(block.size());
    std::optional<std::string> skipTo;
    for (const std::string& url : block) {
      if (total >= parallel) break;
      if (url.empty() || url == currentUrl_) continue;
      const std::string site = SiteOf(url);
      const std::string prefix = site + "/";
      const bool inBlock = url.compare(0, prefix.size(), prefix) == 0;
      const std::string pastSite = prefix + std::string(4, '\xff');
      // The site's entries up to its resume point were looked at before:
      // the walk goes on after it (see AheadSite::resume).
      const auto known = aheadSites_.find(site);
      if (inBlock && known != aheadSites_.end() && !known->second.resume.empty() &&
          url <= known->second.resume) {
        skipTo = known->second.resume;
        break;
      }
      const Look seen = look(url, site, inBlock);
      if (seen == Look::Stop) return;
      if (seen == Look::SkipSite && inBlock) {
        skipTo = pastSite;
        break;
      }
    }
    if (skipTo) {
      after = skipTo;
      continue;
    }
    if (!last) break;  // the end of the que
    after = last;
  }
  ports_.view.SetInFlightCount(static_cast<int>(total));
}

Crawler::AheadRoom Crawler::RoomAhead(const std::string& headSite) const {
  // Far ahead only where it pays. The cycle's own site gets no more than
  // 2 x PARALLEL pooled past its furthest entry fetched ahead: more than
  // PARALLEL responses waiting whole means the cycle is behind. The gaps
  // before that entry are among the next taken and go first; at near
  // servers they too stop once kNearGapsHeldLimit is held (a site reached
  // with its furthest entry far ahead would otherwise be fetched whole at
  // once).
  // The places left over go to the next sites, so that their pages are in
  // when the cycle reaches them: up to kAheadHeldLimit while the servers
  // are distant, only kNearHeldLimit while they answer within a few
  // milliseconds (then the cycle, not the network, sets the pace: holding
  // more would cost memory and gain little).
  const auto parallel = static_cast<std::size_t>(settings_.Parallel);
  const bool near = http_.AheadResponseMicros() < kNearResponseMicros;
  AheadRoom room;
  if (!headSite.empty()) {
    room.headFull = http_.PooledCountOf(headSite + "/") >= 2 * parallel;
  }
  const std::int64_t held = near ? http_.AheadHeldBytes() : 0;
  room.headGapsFull = near && held >= kNearGapsHeldLimit;
  room.othersFull = near && held >= kNearHeldLimit;
  return room;
}

bool Crawler::ChangedSinceWalk() {
  // A walk can start something only after a change since the last one: a
  // request ended, a take, an entry appended, the cycle's own request began
  // or ended (or, with a gap between requests, time passed: the caller
  // looks at that). The wait loop calls the walk often: without a change it
  // costs nothing.
  const WalkState state{http_.AheadEndedCount(), !cycleRequestSite_.empty()};
  const bool same = takesSinceWalk_ == 0 && queAppends_.empty() && walkSeen_ &&
                    walkSeen_->ended == state.ended &&
                    walkSeen_->cycleRequest == state.cycleRequest;
  walkSeen_ = state;
  return !same;
}

bool Crawler::CatchUpWithQue() {
  // Entries added to the que since the last walk may sort anywhere, also
  // before the point where the walk resumes a site. Those this session
  // appended are known: each moves its site's point back before it. When
  // the count shows more (another program added entries), the walk looks
  // at every site from its head again. (The count falls by one when a
  // taken URL's record is deleted, which is later than the take.)
  try {
    const std::int64_t count = data_.Que().RecordCount();
    const std::int64_t expected =
        walkQueCount_ - removedSinceWalk_ + static_cast<std::int64_t>(queAppends_.size());
    if (walkQueCount_ < 0 || count > expected) {
      for (auto& [name, site] : aheadSites_) {
        site.furthest.clear();
        site.resume.clear();
      }
    } else {
      for (const std::string& url : queAppends_) NoteAppendedEntry(url);
    }
    queAppends_.clear();
    walkQueCount_ = count;
    takesSinceWalk_ = 0;
    removedSinceWalk_ = 0;
    return true;
  } catch (const std::exception&) {
    return false;  // the take reports what is wrong with the que
  }
}

bool Crawler::ReadQueBlock(const std::optional<std::string>& after, std::vector<std::string>& block,
                           std::optional<std::string>& last) {
  block.clear();
  try {
    last = data_.Que().Scan(after, kWalkBlock,
                            [&block](const std::vector<std::string_view>& values) {
                              block.emplace_back(values.empty() ? std::string_view() : values[0]);
                            },
                            {0});
    return true;
  } catch (const std::exception&) {
    return false;  // the take reports what is wrong with the que
  }
}

void Crawler::NoteAppendedEntry(const std::string& url) {
  const auto it = aheadSites_.find(SiteOf(url));
  if (url.empty() || it == aheadSites_.end() || it->second.resume.empty() ||
      url > it->second.resume) {
    return;
  }
  // The walk goes on after the resume point: a key just below url makes it
  // look at url (and again at the few entries between, if any).
  std::string below = url;
  below.back() = static_cast<char>(static_cast<unsigned char>(below.back()) - 1);
  if (below < it->second.resume) it->second.resume = std::move(below);
}

void Crawler::KeepHostLimits(const std::string& url) {
  if (!ParallelOn()) return;
  const std::string site = SiteOf(url);
  cycleRequestSite_ = site;
  const std::size_t parallel = static_cast<std::size_t>(settings_.Parallel);
  const std::size_t perHost = static_cast<std::size_t>(settings_.PerHost);
  const auto gap = HostGap(settings_.HostGapMs);
  // The cycle's own request takes a place like any other: in all and on
  // its site.
  auto busy = [&] {
    const std::vector<std::string> others = http_.RunningUrls();
    if (others.size() >= parallel) return true;
    std::size_t running = 0;
    for (const std::string& other : others) {
      if (SiteOf(other) == site) ++running;
    }
    if (running >= perHost) return true;
    const AheadSite& s = aheadSites_[site];
    return gap.count() > 0 && s.started && ports_.clock.Monotonic() - s.lastStart < gap;
  };
  // Waits for a free place and the end of the site's gap in short sleeps,
  // pumping, so that Stop acts. The requests ahead that hold the places end
  // by their own limits, and the wait is bounded in count besides, so that
  // a clock that does not move cannot hold the cycle.
  const std::int64_t turns =
      std::int64_t{settings_.HostGapMs} + std::int64_t{2000} * settings_.MaxRequestSeconds;
  for (std::int64_t turn = 0; turn < turns && !stopFlag_ && busy(); ++turn) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ports_.pump.Pump();
  }
  AheadSite& s = aheadSites_[site];
  s.lastStart = ports_.clock.Monotonic();
  s.started = true;
}

void Crawler::OnClientWaiting() {
  if (ParallelOn() && ports_.clock.Monotonic() - lastSchedule_ >= kScheduleInterval) {
    ScheduleAhead();
  }
  // One tick per kTickInterval of the clock's monotonic time while a request
  // is in progress. The tick runs here, inside the client's wait loop, as a
  // timer message would run inside the pump.
  if (!ticking_) return;
  const auto now = ports_.clock.Monotonic();
  // The total time limit is looked at on every turn, not only at the ticks,
  // so that the request ends at the limit and not up to a tick after it.
  if (now >= requestDeadline_) {
    RequestTimedOut();
    return;
  }
  if (now < nextTick_) return;
  nextTick_ = now + kTickInterval;
  TimeoutTick();
}

void Crawler::FetchUrl(const std::string& url) {
  // No table's write lock is held across a request: the open batch is
  // committed first and a new one begun when the request is over, so that
  // another program's Add To Que, URL argument or que import gets in while
  // the server answers (it waits only its busy retries). A response fetched
  // ahead that has arrived whole needs no network: the batch then stays open
  // (its interval still bounds it), which spares a commit per page on a
  // fast server.
  // A response fetched ahead that is still on its way gets a moment
  // (kAheadGrace) to arrive whole first: on a fast server it nearly always
  // does, and the commit is spared; the lock is held that much longer, well
  // within the batch's interval, and never while the cycle waits longer.
  bool reopen = false;
  if (batch_.IsOpen() && !http_.WaitAheadReady(url, kAheadGrace)) {
    CommitBatch(false);
    reopen = !stopFlag_;  // a failed commit ends the session: no new batch
  }
  struct ReopenBatch {
    TableBatch& batch;
    bool reopen;
    ~ReopenBatch() {
      if (reopen) batch.Begin();
    }
  } reopenBatch{batch_, reopen};
  timeoutTicks_ = 0;
  ticking_ = true;
  const auto start = ports_.clock.Monotonic();
  nextTick_ = start + kTickInterval;
  // The total time limit runs from here, also for a response fetched ahead
  // that this Get takes over: the time it ran ahead, while the cycle saved
  // the previous page, is not counted, so the limit belongs to the page the
  // cycle is processing and no page loses time to the one before it. (The
  // request fetched ahead is bounded all the same: it runs only while the
  // previous cycle runs, and that cycle's own requests are limited.)
  requestDeadline_ = start + std::chrono::seconds(settings_.MaxRequestSeconds);
  struct StopTicking {
    bool& ticking;
    ~StopTicking() { ticking = false; }
  } stopTicking{ticking_};
  struct EndCycleRequest {
    std::string& site;
    ~EndCycleRequest() { site.clear(); }
  } endCycleRequest{cycleRequestSite_};
  http_.URL = url;
  http_.RcvdStream = &receiveBuffer_;
  http_.Get();
}

bool Crawler::FetchPage(const std::string& url) {
  ports_.view.SetStatusText("Connecting...");
  ports_.pump.Pump();
  page_.Title.clear();
  page_.Description.clear();
  page_.Keywords.clear();
  page_.LastModified.clear();
  page_.FileSize.clear();
  receiveBuffer_.clear();
  try {
    FetchUrl(url);
  } catch (const std::exception& e) {
    // A time-out ends here as well: its abort makes the request throw.
    stats_.AddRequestFailed();
    errorLog_.WriteErrorLog(ErrorCategory::ServerError, url);
    http_.Abort();
    receiveBuffer_.clear();
    // A proxy that refuses the login refuses every request of the session,
    // which the error log shows only as server errors: the user is told
    // once per session what is wrong. The status text is set back to "Idle"
    // at the cycle's end, so the text goes to the prompter, which stays
    // until it is answered in the window and writes to standard error
    // without one; the error log keeps its entry as it is.
    const auto* failure = dynamic_cast<const HttpError*>(&e);
    // A certificate that fails verification: the page is not fetched (no
    // request was sent); the reason goes to the status bar and standard
    // error, the error log has its "Server Error".
    if (failure && failure->kind() == HttpError::Kind::Certificate) {
      ReportCertificateRefusal(failure->what());
    }
    if (failure && failure->status() == 407 && proxyRefusalSession_ != stats_.SessionCount()) {
      proxyRefusalSession_ = stats_.SessionCount();
      const std::string text = "The proxy refused the login (407 Proxy Authentication Required)";
      ports_.view.SetStatusText(text);
      // No other program waits on the tables while the box is open; the
      // session goes on, so the next batch is begun at once.
      CommitBatch(true);
      ports_.prompter.ShowMessage(text, MessageIcon::Warning);
      ports_.pump.Pump();
    }
    return false;
  }
  if (stopFlag_) {
    pageText_.clear();
  } else if (!http_.TakeAheadText(pageText_)) {
    pageText_ = PageTextFromBody(receiveBuffer_);
  }
  receiveBuffer_.clear();
  ports_.pump.Pump();
  ports_.pump.Pump();
  page_.Title.clear();
  return true;
}

void Crawler::TimeoutTick() {
  ++timeoutTicks_;
  if (timeoutTicks_ >= settings_.TimeoutLimit) RequestTimedOut();
}

void Crawler::RequestTimedOut() {
  errorLog_.WriteErrorLog(ErrorCategory::TimedOut, currentUrl_);
  stats_.AddSessionError();
  // No second time-out for the same request while its abort ends it.
  ticking_ = false;
  http_.Abort();
}

void Crawler::OnBodyData() {
  timeoutTicks_ = 0;
  ports_.view.SetStatusText("Receiving..." + std::to_string(receiveBuffer_.size()) + " bytes");
}

void Crawler::ReportCertificateRefusal(const std::string& reason) {
  const std::string text = "Certificate refused: " + reason;
  ports_.view.SetStatusText(text);
  std::fprintf(stderr, "%s\n", text.c_str());
  ports_.pump.Pump();
}

bool Crawler::CheckRobots(const std::string& url, const std::string& site) {
  if (settings_.RobotsRfc == 1) return CheckRobotsRfc(url, site);
  if (!RobotsSiteAlreadyRead(lastRobotsSite_, site)) {
    http_.Agent = settings_.UserAgent;
    lastRobotsSite_ = url;
    ports_.view.SetStatusText("Checking robots.txt...");
    ports_.pump.Pump();
    receiveBuffer_.clear();
    try {
      FetchUrl(site + "/robots.txt");
      ports_.pump.Pump();
      page_.LastModified.clear();
      page_.FileSize.clear();
      page_.Title.clear();
      page_.Description.clear();
      page_.Keywords.clear();
      if (!stopFlag_) {
        robotsRules_ = ParseRobotsBody(receiveBuffer_, site);
        lastRobotsSite_ = site;
      }
    } catch (const std::exception&) {
      // No robots.txt or a failed request: the rules of the previous site
      // stay; a time-out has logged its own entry.
      http_.Abort();
      ports_.pump.Pump();
    }
    receiveBuffer_.clear();
  }
  if (!IsExcludedByRobots(robotsRules_, url)) return false;
  errorLog_.WriteErrorLog(ErrorCategory::InRobotsTxt, url);
  return true;
}

bool Crawler::CycleHoldsRobotsOf(const std::string& site) const {
  if (settings_.RobotsRfc == 1) return !robotsRfcSite_.empty() && SameSite(site, robotsRfcSite_);
  return site == lastRobotsSite_;
}

bool Crawler::RobotsReadAndAllow(const std::string& url) const {
  if (!CycleHoldsRobotsOf(SiteOf(url))) return false;
  return settings_.RobotsRfc == 1 ? robotsRfcRules_.IsAllowed(url)
                                  : !IsExcludedByRobots(robotsRules_, url);
}

// With the robots standard the rules belong to one site: they are read when
// the URL's site is another than the one read last (compared whole, without
// regard to case), and a site never uses the rules of the one before it,
// also when its robots.txt cannot be had (the outcome decides instead).
bool Crawler::CheckRobotsRfc(const std::string& url, const std::string& site) {
  // A lost connection or Stop before the request: the page is not fetched
  // in this cycle, so its site's robots.txt is not requested either.
  if (requeueUrl_) return false;
  if (robotsRfcSite_.empty() || !SameSite(site, robotsRfcSite_)) {
    http_.Agent = settings_.UserAgent;
    robotsRfcSite_.clear();
    robotsRfcRefused_.reset();
    ports_.view.SetStatusText("Checking robots.txt...");
    ports_.pump.Pump();
    std::optional<RobotsRfcRules> rules = ReadRobotsRfc(site);
    page_.LastModified.clear();
    page_.FileSize.clear();
    page_.Title.clear();
    page_.Description.clear();
    page_.Keywords.clear();
    // Stopped while reading: nothing is decided, and the page is not
    // fetched (Stop sends it back to the que).
    if (!rules) return false;
    robotsRfcRules_ = std::move(*rules);
    robotsRfcSite_ = site;
  }
  if (robotsRfcRules_.IsAllowed(url)) return false;
  // A site whose certificate was refused is excluded as an unreachable
  // robots.txt excludes it, but its pages are logged for what it is: a
  // failed request, never made without verification.
  if (robotsRfcRefused_) {
    stats_.AddRequestFailed();
    errorLog_.WriteErrorLog(ErrorCategory::ServerError, url);
    ReportCertificateRefusal(*robotsRfcRefused_);
    return true;
  }
  errorLog_.WriteErrorLog(ErrorCategory::InRobotsTxt, url);
  return true;
}

std::optional<RobotsRfcRules> Crawler::ReadRobotsRfc(const std::string& site) {
  // The request's own limits: at most kRobotsMaxRedirects redirects (the
  // one past them is not followed: the request is ended and counts as a
  // robots.txt that is not there) and at most kRobotsMaxBytes of body.
  int redirects = 0;
  bool pastRedirectLimit = false;
  struct Restore {
    HttpClient& http;
    std::function<void(const std::string&, const std::string&)> onRedirect;
    std::int64_t maxBodyBytes;
    ~Restore() {
      http.OnRedirect = std::move(onRedirect);
      http.MaxBodyBytes = maxBodyBytes;
    }
  } restore{http_, std::move(http_.OnRedirect), http_.MaxBodyBytes};
  http_.OnRedirect = [&](const std::string&, const std::string&) {
    if (++redirects > kRobotsMaxRedirects) {
      pastRedirectLimit = true;
      http_.Abort();
    }
  };
  http_.MaxBodyBytes = static_cast<std::int64_t>(kRobotsMaxBytes);
  receiveBuffer_.clear();
  RobotsFetchOutcome outcome = RobotsFetchOutcome::kExcludeAll;
  try {
    FetchUrl(site + "/robots.txt");
    ports_.pump.Pump();
    // A 3xx that came back was one without a Location to follow.
    outcome = RobotsOutcomeForStatus(http_.StatusCode(), redirects, false);
  } catch (const HttpError& e) {
    http_.Abort();
    ports_.pump.Pump();
    if (stopFlag_) {
      receiveBuffer_.clear();
      return std::nullopt;
    }
    switch (e.kind()) {
      case HttpError::Kind::Status:
        outcome = RobotsOutcomeForStatus(e.status(), redirects);
        break;
      case HttpError::Kind::Aborted:
        // Ended past the redirect limit, or by the time-out (logged as such).
        outcome = RobotsOutcomeForStatus(pastRedirectLimit ? e.status() : 0, redirects);
        break;
      case HttpError::Kind::TooManyRedirects:
        outcome = RobotsOutcomeForStatus(e.status(), kRobotsMaxRedirects);
        break;
      case HttpError::Kind::BadUrl:
        // A redirect that cannot be followed counts as none to follow.
        outcome = RobotsOutcomeForStatus(e.status(), redirects, false);
        break;
      case HttpError::Kind::BodyTooLarge:
        // The rules as far as read: the body up to its last whole line.
        outcome = RobotsOutcomeForStatus(e.status(), redirects);
        receiveBuffer_.resize(receiveBuffer_.find_last_of("\r\n") + 1);
        break;
      case HttpError::Kind::Certificate:
        robotsRfcRefused_ = e.what();
        outcome = RobotsOutcomeForStatus(0, redirects);
        break;
      default:
        outcome = RobotsOutcomeForStatus(0, redirects);  // no response at all
        break;
    }
  } catch (const std::exception&) {
    http_.Abort();
    ports_.pump.Pump();
    if (stopFlag_) {
      receiveBuffer_.clear();
      return std::nullopt;
    }
    outcome = RobotsOutcomeForStatus(0, redirects);
  }
  RobotsRfcRules rules;
  switch (outcome) {
    case RobotsFetchOutcome::kParseBody:
      rules = RobotsRfcRules::Parse(receiveBuffer_, RobotsProductToken(settings_.UserAgent));
      break;
    case RobotsFetchOutcome::kExcludeAll:
      rules = RobotsRfcRules::ExcludeAll();
      break;
    case RobotsFetchOutcome::kAllowAll:
    case RobotsFetchOutcome::kFollowRedirect:
      rules = RobotsRfcRules::AllowAll();
      break;
  }
  receiveBuffer_.clear();
  return rules;
}

}  // namespace quarvel
