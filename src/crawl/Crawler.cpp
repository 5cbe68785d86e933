#include "crawl/Crawler.h"

#include "analysis/HtmlFields.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/PageAnalysis.h"
#include "analysis/PageText.h"
#include "analysis/StandardLinks.h"
#include "base/TextSearch.h"
#include "crawl/ErrorCategory.h"
#include "crawl/HeaderFields.h"
#include "crawl/HttpError.h"
#include "crawl/RedirectTarget.h"
#include "crawl/RobotsRfc.h"
#include "crawl/RobotsTag.h"
#include "crawl/SaveRules.h"
#include "crawl/SessionLinkTables.h"
#include "data/SessionLock.h"
#include "data/TrackMark.h"

namespace quarvel {

Crawler::Crawler(CrawlSettings& settings, DataFiles& data, SessionStats& stats, ErrorLog& errorLog,
                 CrawlPorts ports)
    : settings_(settings),
      data_(data),
      stats_(stats),
      errorLog_(errorLog),
      ports_(ports),
      files_(data.ProgramFolderPath()),
      connectivity_(ports.clock),
      batch_(data, ports.clock),
      responses_(data, ports.clock),
      robots_(settings, http_, receiveBuffer_, ports.pump,
              RobotsGate::Requests{[this](const std::string& url) { FetchUrl(url); },
                                   [this] { return stopFlag_; }}),
      scheduler_(sharedView_, http_.Pool(), robots_, ports.clock) {
  http_.Pump = &ports_.pump;
  http_.RcvdStream = &receiveBuffer_;
  http_.OnWaiting = [this] { OnClientWaiting(); };
  http_.OnHeaderEnd = [this](const std::vector<std::string>& lines, int) {
    ports_.pump.Pump();
    reach_.Reached();
    HeaderFields fields = ParseHeaderFields(lines);
    page_.FileSize = std::move(fields.FileSize);
    page_.LastModified = std::move(fields.LastModified);
  };
  http_.OnDocData = [this](const char*, std::size_t) { OnBodyData(); };
  http_.OnTransferStart = [this](const std::string& url) { WaitForPlace(url); };
  // The page text of a response fetched ahead is made on the fetch thread.
  http_.Pool().TextMaker = [](const std::string& body) { return PageTextFromBody(body); };
  // A pooled request is made with the body limit of the Get that takes it
  // over: a site's robots.txt, read by the standard, has a limit of its own,
  // and pages fetched ahead while it is read keep the page limit.
  http_.Pool().MaxBodyBytesFor = [this](const std::string& url) -> std::int64_t {
    const bool robots = settings_.RobotsRfc == 1 && url == SiteOf(url) + "/robots.txt";
    return robots ? static_cast<std::int64_t>(kRobotsMaxBytes) : settings_.MaxBodyBytes;
  };
  scheduler_.ShowInFlight = [this](std::size_t count) {
    ports_.view.SetInFlightCount(static_cast<int>(count));
  };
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
  // One session at a time crawls a que: a second one is refused before it
  // opens anything.
  const SessionLock sessionLock(data_.Que().FilePath().parent_path());
  std::optional<TrackMark> trackMark;
  if (settings_.TableServer.empty()) {
    OpenFileTables(trackMark);
  } else {
    OpenServerTables();
  }
  CrawlOpenTables();
}

void Crawler::OpenFileTables(std::optional<TrackMark>& trackMark) {
  // With GATHERLOG the session's connections write their logs in fewer,
  // larger writes.
  const GatheredOpens gathered({&data_.Pages(), &data_.Que(), &data_.Track(), &data_.Responses()},
                               settings_.GatherLog == 1);
  // A table that can only be read, or that was found damaged, ends the
  // session before a page is fetched for nothing.
  data_.Pages().OpenForWriting();
  try {
    data_.Que().OpenForWriting();
    data_.Track().OpenForWriting();
    responses_.Begin();
    // Kept until the session's last commit: a crash leaves it, and the next
    // open adds what the que holds to the track table.
    trackMark.emplace(data_);
  } catch (...) {
    data_.Pages().Close();
    data_.Que().Close();
    data_.Track().Close();
    responses_.End();
    throw;
  }
}

void Crawler::CrawlOpenTables() {
  stats_.SetCrawlInProgress(true);
  knownLinks_.Clear();
  robots_.Begin();
  reach_.Begin();
  scheduler_.Begin(FetchScheduler::Limits{static_cast<std::size_t>(std::max(settings_.Parallel, 1)),
                                          static_cast<std::size_t>(std::max(settings_.PerHost, 1)),
                                          settings_.HostGapMs, settings_.MaxPages,
                                          settings_.CycleFirst == 1, leases_ != nullptr});
  ports_.pump.Pump();
  stats_.BeginSession(ports_.clock.Now());
  if (settings_.JudgeByStatus == 1) stats_.CountErrorKinds();

  ports_.view.SessionStarted();
  SetEnabled({Command::StartSession}, false);
  SetEnabled({Command::StopSession}, true);
  SetEnabled({Command::Exit, Command::ShowOptions}, false);
  SetEnabled(kTableCommands, false);

  stopFlag_ = false;
  pageCount_ = 0;
  if (settings_.MaxPages >= 1) {
    try {
      pageCount_ = static_cast<std::int32_t>(PagesCount());
    } catch (const std::exception&) {
      pageCount_ = 0;
    }
  }
  std::int64_t queCount = 0;
  try {
    queCount = QueCount();
  } catch (const std::exception&) {
    queCount = 0;
  }
  // A robot that shares the que and finds it empty while other robots still
  // crawl waits for the links they queue instead of ending at once.
  bool othersMayQueue = false;
  if (queCount == 0) {
    try {
      othersMayQueue = OthersMayQueue();
    } catch (const std::exception&) {
      othersMayQueue = false;
    }
  }
  if (queCount == 0 && !othersMayQueue) {
    ports_.prompter.ShowMessage("Cannot index - no URLs in URL list.", MessageIcon::Information);
    stopFlag_ = true;
  }
  if (settings_.MaxPages != 0 && pageCount_ >= settings_.MaxPages) {
    ShowPageLimitReached();
    stopFlag_ = true;
  }
  ApplyProxySettings();
  if (settings_.Workers >= 1 && !server_) checkpoints_.emplace(data_);
  if (settings_.Workers >= 1 && settings_.HtmlStandard == 1 && ParallelOn()) {
    // With links resolved as browsers do, the workers resolve them too, by
    // the follow rules as the session begins (the cycle resolves a page's
    // links itself when the rules have changed since).
    const bool urlStandard = settings_.UrlStandard == 1;
    analysis_ = std::make_unique<AnalysisWorkers>(
        AnalysisWorkers::ThreadsFor(settings_.Workers), urlStandard,
        urlStandard ? std::make_shared<const LinkRules>(LinkRulesOf(settings_)) : nullptr);
  }
  tableFailure_ = nullptr;
  try {
    if ((queCount >= 1 || othersMayQueue) && !stopFlag_) {
      batch_.Begin();
      while (PageCycle()) {
      }
    }
  } catch (const ServerConnectionLost& e) {
    // The server went: its open work went with it, and the session ends as
    // when the network goes, with the server's words.
    batch_.Rollback();
    tableFailure_ = nullptr;
    ServerLost(e);
    SessionEnd();
    return;
  } catch (...) {
    // A failure that no step swallows (a table that cannot be written, a
    // table damaged under the session) goes to the window's error box; the
    // session end still runs, so the commands come back and the tables are
    // closed. The open batch is dropped, not committed: it may hold the take
    // of a page whose save failed, and its URLs return to the que with it.
    batch_.Rollback();
    stats_.SetSessionEnd(SessionEnd::Failed);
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
    try {
      std::rethrow_exception(std::exchange(tableFailure_, nullptr));
    } catch (const ServerConnectionLost& e) {
      ServerLost(e);
    }
  }
}

void Crawler::ShowCountsOfTheFiles() noexcept {
  try {
    if (!settings_.TableServer.empty()) {
      // The session's tables are the server's: the folder's files are not
      // what it wrote.
      ShowServerCounts(settings_.TableServer, ports_.view, ports_.pump);
      return;
    }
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
  stats_.SetSessionEnd(SessionEnd::PageLimit);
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
  ports_.view.ShowSessionSummary(stats_.Summary(stats_.SessionCount()));
  ports_.view.SessionEnded();
  SetEnabled({Command::ShowOptions, Command::StartSession}, true);
  SetEnabled({Command::StopSession}, false);
  SetEnabled({Command::Exit}, true);
  SetEnabled(kTableCommands, true);
  ports_.pump.Pump();
  CommitBatch(false);
  checkpoints_.reset();
  if (analysis_) analysedAhead_ += analysis_->UsedCount();
  analysis_.reset();
  data_.Pages().Close();
  data_.Que().Close();
  data_.Track().Close();
  CloseServerTables();
  responses_.End();
  http_.DropAhead();
  EndCookies();
  scheduler_.End();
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
  if (sessionRunning_) stats_.SetSessionEnd(SessionEnd::Stopped);
  stopFlag_ = true;
  ports_.view.SetCommandEnabled(Command::StopSession, false);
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
  if (server_) {
    if (leases_) return TakeSharedUrl();
    TableWork work(Store(), {});
    std::string url = FirstQueUrl();
    if (!url.empty() && reach_.AnyUnreachable() && !PassUnreachableSites(url)) url.clear();
    work.Commit();
    return url;
  }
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
      // The entries of a site left alone stay in the que for the next
      // session; the take passes over them.
      if (reach_.AnyUnreachable() && !PassUnreachableSites(url)) break;
      work.Commit();
      return url;
    }
    if (!readable) errorLog_.WriteErrorLog(ErrorCategory::UrlCorrupt, url);
    data_.Que().Delete();
  }
  work.Commit();
  return {};
}

bool Crawler::PassUnreachableSites(std::string& url) {
  while (reach_.Unreachable(SiteOf(url))) {
    const std::string prefix = SiteOf(url) + "/";
    const std::string after =
        url.compare(0, prefix.size(), prefix) == 0 ? prefix + std::string(4, '\xff') : url;
    std::vector<std::string> next;
    std::optional<std::string> last;
    if (!sharedView_.Read(after, 1, next, last) || next.empty() || next.front().empty()) {
      return false;
    }
    url = next.front();
    if (!QueHas(url)) return false;
  }
  return true;
}

void Crawler::DropTakenUrl(const std::string& url) {
  // A record that another program deleted meanwhile is gone all the same.
  if (RemoveFromQue(url)) scheduler_.TakenRemoved();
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
      scheduler_.Took(url);
      if (analysis_) analysis_->DropBefore(url);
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
    stats_.SetConnectionLost();
    ports_.prompter.ShowMessage("Connection to the Internet has been lost.", MessageIcon::None);
    stopFlag_ = true;
    requeueUrl_ = true;
    cycleCounts_ = false;
    keepInQue = true;
    http_.DropAhead();
    ports_.pump.Pump();
  }

  const std::string site = SiteOf(url);
  unreached_ = HttpError::Reach::Reached;
  requestWithheld_ = false;
  const bool excluded = ExcludedByRobots(url, site);
  const bool fetched = !requeueUrl_ && !requestWithheld_ && !excluded && FetchPage(url);
  if (requestWithheld_) {
    keepInQue = true;
    cycleCounts_ = false;
  } else if (unreached_ != HttpError::Reach::Reached) {
    keepInQue = true;
    NoteUnreached(site, unreached_);
  }
  // A commit that failed before a request ends the session here, before this
  // page's work is done without a batch.
  ThrowTableFailure();
  if (fetched) {
    AnalyseAndSave(url, site, year);
  } else if (!keepInQue) {
    // Excluded, failed or stopped: the URL leaves the que (the error log has
    // its entry where there is one).
    TableWork work(Store(), {&data_.Que(), &data_.Responses()});
    DropTakenUrl(url);
    responses_.Write();
    work.Commit();
  } else {
    // Unreached: the page stays in the que, the address has its answer.
    TableWork work(Store(), {&data_.Responses()});
    responses_.Write();
    work.Commit();
  }
  return EndOfCycle();
}

Crawler::PageDirectives Crawler::ReadPageDirectives(const PreparedPage* prepared) const {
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
  // With HTMLSTANDARD the robots META tag is the one the tokenizer reads.
  const bool html = settings_.HtmlStandard == 1;
  const std::string metaRobots =
      html ? (prepared ? prepared->metaRobots : HtmlMetaRobots(pageText_)) : std::string();
  const bool metaNoIndex =
      html ? RobotsContentHas(metaRobots, "noindex") : HasNoIndexTag(pageText_);
  PageDirectives directives;
  directives.noIndex = settings_.ObeyNoIndex == 1 && (metaNoIndex || header.noIndex);
  directives.noFollow =
      robotsDirectives && (header.noFollow || (html ? RobotsContentHas(metaRobots, "nofollow")
                                                    : HasNoFollowTag(pageText_)));
  return directives;
}

void Crawler::AnalysePage(const std::string& site, bool noFollow, const std::string& servedFrom,
                          const PreparedPage* prepared, SaveInput& input) {
  const bool html = settings_.HtmlStandard == 1;
  // The tables of link extraction: the files' or the table server's.
  const std::unique_ptr<LinkTables> linkTables = CycleLinkTables();
  LinkTables& tables = *linkTables;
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
  // Read as HTML does, the page's character set may come from its
  // Content-Type header.
  const std::string contentType =
      html ? HeaderValueOf(http_.RcvdHeader(), "Content-Type") : std::string();
  context.contentType = contentType;
  if (html) context.rawBody = rawBody_;
  if (prepared) {
    context.preparedUtf8 = &prepared->utf8;
    context.preparedFields = &prepared->fields;
    context.preparedLinks = prepared->FoundLinks();
    context.preparedResolved = prepared->FoundResolved();
  }
  context.interrupt = Interrupt{&ports_.pump, &stopFlag_};
  context.foundLinks = options_.saveFoundLinks ? &files_.FoundLinks() : nullptr;
  PageAnalysisResult analysed = RunPageAnalysis(context);
  FlushCycleLinks();
  input.page.Title = std::move(analysed.Title);
  input.page.Keywords = std::move(analysed.Keywords);
  input.page.Email = std::move(analysed.Email);
  input.metaDescription = std::move(analysed.MetaDescription);
  input.bodyText = std::move(analysed.BodyText);
}

void Crawler::AnalyseAndSave(const std::string& url, const std::string& site, std::int32_t year) {
  // The page's analysis may have been made on a worker thread as it arrived.
  const std::shared_ptr<const PreparedPage> prepared =
      settings_.HtmlStandard == 1 && analysis_
          ? analysis_->Take(url, rawBody_, HeaderValueOf(http_.RcvdHeader(), "Content-Type"))
          : nullptr;
  const PageDirectives directives = ReadPageDirectives(prepared.get());
  // With https followed, links resolve against the address the page was
  // finally served from; the record keeps the que address (with links
  // resolved as browsers do, the final one, below).
  const bool urlStandard = settings_.UrlStandard == 1;
  const std::string servedFrom =
      settings_.FollowHttps == 1 || urlStandard ? http_.Location() : std::string();
  // With links resolved as browsers do, a page that redirects is saved under
  // its final address, once.
  const std::string target =
      urlStandard ? RedirectTarget(url, servedFrom, settings_.FollowHttps == 1) : std::string();
  SaveInput input;
  input.page.URL = target.empty() ? url : target;
  input.page.LastModified = page_.LastModified;
  input.page.FileSize = page_.FileSize;
  // The lookups and appends of link extraction and the save run as one
  // transaction per table: no request is made and no dialog shown meanwhile.
  TableWork work(Store(), {&data_.Pages(), &data_.Que(), &data_.Track(), &data_.Responses()});
  // The take's delete joins the page's work: it lands with the save or not
  // at all. It comes first, so that the que's head is the next URL when the
  // next page is fetched ahead.
  DropTakenUrl(url);
  bool savedBefore = false;
  if (!target.empty()) {
    if (KeepRedirectTarget(target)) scheduler_.TakenRemoved();
    savedBefore = PageSaved(target);
  }
  if (!directives.noIndex)
    AnalysePage(site, directives.noFollow, servedFrom, prepared.get(), input);
  std::string().swap(rawBody_);  // read: no longer held
  input.mayBeSaved = mayBeSaved_;
  const SaveDecision decision = ApplySaveRules(input, settings_, year);
  page_ = decision.page;
  mayBeSaved_ = decision.mayBeSaved;
  for (std::string_view text : decision.errors) errorLog_.WriteErrorLog(text, currentUrl_);
  if (decision.reachesRequeueStep && requeueUrl_) {
    try {
      Requeue(url);
      if (ParallelOn()) scheduler_.Appends().push_back(url);
    } catch (const KeyViolation&) {
      // Another program queued it meanwhile: it is in the que all the same.
    }
  }
  // The que is as the next take finds it once the links are in and the URL
  // is back where requeued: the request fetched ahead runs while the page
  // is saved.
  const bool save = decision.saved && !savedBefore;
  FetchNextAhead(pageCount_ + (save ? 1 : 0));
  if (save) SavePage(decision.page);
  responses_.SetOutcome(PageOutcome(decision, directives.noIndex));
  responses_.Write();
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
  PageInfo stored = StoredFields(shown, settings_.HtmlStandard == 1);
  AppendPageRecord({std::move(stored.Title), std::move(stored.Description),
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
    ShowQueCount();
    ports_.pump.Pump();
    const std::int64_t left = ShownQueCount();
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
  if (!cycleCounts_) ShowQueCount();
  if (settings_.MaxPages != 0 && pageCount_ >= settings_.MaxPages) {
    ShowPageLimitReached();
    stopFlag_ = true;
  }
  std::int64_t left = 0;
  try {
    // The count is read from the file itself: no refresh needed first.
    left = QueCount();
  } catch (const ServerConnectionLost&) {
    throw;  // not an empty que: the session ends as a lost connection
  } catch (const std::exception&) {
    left = 0;
    ports_.view.SetLeftText("0");
  }
  ShowTableCounts();
  if (files_.StopFilePresent()) {
    stats_.SetSessionEnd(SessionEnd::StopFile);
    stopFlag_ = true;
    options_.autoRun = true;
  }
  const bool goOn = (left != 0 || OthersMayQueue()) && !stopFlag_;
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
    stats_.SetSessionEnd(SessionEnd::Failed);
    if (!tableFailure_) tableFailure_ = std::current_exception();
  }
}

}  // namespace quarvel
