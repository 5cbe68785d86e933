#pragma once

// The crawl session: the Daziv-Iv! and Stop commands and the page cycle in its
// order (take a URL from the que, check the connection and robots.txt, fetch
// the page under the inactivity time-out, analyse it, save it). Everything
// runs on the user-interface thread but the transfer of the page fetched
// ahead, which the HTTP client's fetch thread receives (its events, the
// time-out and every window effect stay here). The window stays alive
// because the session pumps messages after nearly every step and the HTTP
// client pumps while it waits, so Stop, the time-out and the menus run
// nested inside RunSession.
//
// The session's rooms, each in its own file pair beside this one:
//   HeaderFields       the size and date of a response, from its header lines
//   SessionFiles       debug.txt, found.txt and the stop.txt probe
//   ConnectivityProbe  the lost-connection test on the local address
//   TableBatch         the step's TableWork and the session's table batch
//   SessionLinkTables  the tables as link extraction and the scheduler see them
//   RobotsGate         may a URL be fetched as far as robots.txt goes
//   FetchScheduler     which requests go ahead of the cycle (PARALLEL above 1)
//   HttpClient         the requests, and on its FetchPool those fetched ahead
//   SaveRules          the save decision
//   Sitemaps           the sitemaps a site names (CrawlerSitemaps.cpp reads
//                      them into the que)
// Time (the ticks, the batch interval, the address reuse) runs on the
// monotonic time of the Clock port.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "analysis/PageInfo.h"
#include "crawl/AnalysisWorkers.h"
#include "crawl/ConnectivityProbe.h"
#include "crawl/FetchScheduler.h"
#include "crawl/HttpClient.h"
#include "crawl/Reachability.h"
#include "crawl/Refresh.h"
#include "crawl/ResponseRecorder.h"
#include "crawl/RobotsGate.h"
#include "crawl/ServerSession.h"
#include "crawl/SessionCheckpoints.h"
#include "crawl/SessionFiles.h"
#include "crawl/SessionLinkTables.h"
#include "crawl/SiteLeases.h"
#include "crawl/TableBatch.h"
#include "data/DataFiles.h"
#include "data/ResponseETags.h"
#include "data/TrackMark.h"
#include "ports/Clock.h"
#include "ports/EventPump.h"
#include "ports/MainView.h"
#include "ports/Prompter.h"
#include "reports/ErrorLog.h"
#include "reports/SessionStats.h"
#include "settings/CrawlSettings.h"

namespace quarvel {

struct SaveInput;  // crawl/SaveRules.h

struct CrawlPorts {
  MainView& view;
  Prompter& prompter;
  EventPump& pump;
  const Clock& clock;
};

// What the command line asks of the crawl; Program sets it at start-up.
struct CrawlOptions {
  // "/start": the first activation runs one session, and the program closes
  // after it while this is still set. Stop clears it; the stop file sets it.
  bool autoRun = false;
  // "/savefilesfound": the links found are kept in found.txt.
  bool saveFoundLinks = false;
  // "/refresh": the first activation refreshes the saved pages (before the
  // session of "/start", when both are given).
  bool refresh = false;
};

// The Database menu's commands, which a session and a refresh disable while
// they hold the tables.
inline constexpr std::initializer_list<Command> kTableCommands = {
    Command::AddToQue,       Command::ClearQue,       Command::ClearTrackTable,
    Command::ClearDatabase,  Command::ShowQueBuilder, Command::ConvertDatabase,
    Command::RepairTables,   Command::ExportTables,   Command::ImportTables,
    Command::ClearResponses, Command::RefreshPages};

class Crawler {
 public:
  // The length of one tick of the inactivity time-out: a request that
  // receives nothing for CrawlSettings::TimeoutLimit ticks is aborted. A
  // request that takes CrawlSettings::MaxRequestSeconds in all is aborted
  // in the same way, however steadily its data arrives.
  static constexpr std::chrono::milliseconds kTickInterval{1000};
  // With "/savefilesfound", found.txt is rewritten at most once per this
  // much monotonic time during a session, and once more at its end.
  static constexpr std::chrono::milliseconds kFoundLinksInterval{250};
  // How long a page request waits for its response fetched ahead to arrive
  // whole before it commits the table batch (see FetchUrl).
  static constexpr std::chrono::milliseconds kAheadGrace{3};
  // While a request waits for its place or its site's gap, stop.txt is
  // looked for once per this many turns of 1 ms.
  static constexpr std::int64_t kStopFileLookInterval = 50;

  Crawler(CrawlSettings& settings, DataFiles& data, SessionStats& stats, ErrorLog& errorLog,
          CrawlPorts ports);
  Crawler(const Crawler&) = delete;
  Crawler& operator=(const Crawler&) = delete;

  // Runs one whole session; returns when it has ended.
  void RunSession();
  // Database > Refresh Saved Pages and "/refresh": every saved page asked
  // for again, its record kept, replaced or removed by the answer (see
  // Refresh.h; CrawlerRefresh.cpp). Runs as a session does: Stop ends it,
  // and the next refresh goes on after the last page done.
  void RunRefresh();
  // The counts of the last refresh of this run (what the headless run
  // prints after "/refresh").
  const RefreshCounts& LastRefreshCounts() const { return refreshCounts_; }
  // The Stop command; called from a handler nested inside the session.
  void Stop();
  // True from the press of Daziv-Iv! until its loop has ended.
  bool SessionRunning() const { return sessionRunning_; }

  CrawlOptions& Options() { return options_; }
  const CrawlOptions& Options() const { return options_; }
  // The session's files: start-up loads found.txt through it.
  SessionFiles& Files() { return files_; }
  // The lost-connection test; tests replace its address provider.
  ConnectivityProbe& Connectivity() { return connectivity_; }
  // The client of every request; tests watch it and hook its events.
  HttpClient& Http() { return http_; }
  // How long the session's table work may stay uncommitted (100 ms unless
  // set; the batch is committed before every request in any case); 0
  // commits every step's work on its own.
  void SetBatchInterval(std::chrono::milliseconds interval) { batch_.SetInterval(interval); }
  // Fetching the next page ahead (on unless switched off): see
  // FetchNextAhead.
  void SetFetchAhead(bool on) { fetchAhead_ = on; }
  bool FetchAheadOn() const { return fetchAhead_; }

  // The pages attempted since the program started (the Done label); it
  // counts on across sessions.
  std::int32_t DoneCount() const { return doneCount_; }
  // Pages whose analysis was made on a worker thread, in all sessions.
  std::int64_t AnalysedAheadCount() const {
    return analysedAhead_ + (analysis_ ? analysis_->UsedCount() : 0);
  }
  void SetDoneCount(std::int32_t count) { doneCount_ = count; }
  // True while a Stop, the stop file, the page limit or a failure has asked
  // the running session to end; false again after the session end.
  bool StopRequested() const { return stopFlag_; }

 private:
  void OpenTablesAndCrawl();
  void SessionEnd();
  // One page cycle; false when the loop ends after it.
  bool PageCycle();
  // The next URL of the que, left in it; "" when the que ran dry.
  std::string TakeNextUrl();
  // Moves the que's cursor and url past the entries of sites left alone;
  // false when none of another site follows.
  bool PassUnreachableSites(std::string& url);
  // A request of this cycle reached neither its site nor the proxy (see the
  // .cpp); QueHoldsOnly tells whether the que holds no entry of another site
  // that can still be reached; ConnectionLost ends the session.
  void NoteUnreached(const std::string& site, HttpError::Reach reach);
  bool QueHoldsOnly(const std::string& site);
  void ConnectionLost(const std::string& why);
  // Deletes the URL taken from the que, inside the open work.
  void DropTakenUrl(const std::string& url);
  // Throws the failure of a batch commit recorded by CommitBatch.
  void ThrowTableFailure();
  // The counts of the status bar and the Left label, read from the files.
  void ShowCountsOfTheFiles() noexcept;
  void AnalyseAndSave(const std::string& url, const std::string& site, std::int32_t year);
  // What the page in hand and its response say of indexing it and following
  // its links (`prepared`: its analysis made ahead, or null).
  struct PageDirectives {
    bool noIndex = false;
    bool noFollow = false;
  };
  PageDirectives ReadPageDirectives(const PreparedPage* prepared) const;
  // The page analysis of the page in hand into `input`, its links through
  // the session's tables.
  void AnalysePage(const std::string& site, bool noFollow, const std::string& servedFrom,
                   const PreparedPage* prepared, SaveInput& input);
  void SavePage(const PageInfo& shown);
  bool EndOfCycle();
  void ShowPageLimitReached();
  void SetEnabled(std::initializer_list<Command> commands, bool on);
  // Commits the open batch (see TableBatch); with `again`, opens the next
  // one. A failed commit ends the session: it is recorded in tableFailure_
  // and thrown out of RunSession after the session end.
  void CommitBatch(bool again);

  // --- page retrieval ---------------------------------------------------------
  void ApplyProxySettings();
  // With cookies on: the session's jar starts with the cookie file's cookies
  // (BeginCookies, at the start) and they are written back to it at the end
  // (EndCookies); a file that cannot be read or written is reported.
  void BeginCookies();
  void EndCookies();
  // One request into the receive buffer under the time-out; throws HttpError.
  void FetchUrl(const std::string& url);
  // The page request of a page cycle; false after a failure (already logged).
  bool FetchPage(const std::string& url);
  // Asks the robots gate whether url may be fetched; true when it may not
  // (logged "In Robots.txt", or "Server Error" for a refused certificate).
  bool ExcludedByRobots(const std::string& url, const std::string& site);
  // With sitemaps on, after the site's robots.txt was read: its sitemaps
  // are fetched and their addresses queued as links of the site's home page
  // (CrawlerSitemaps.cpp).
  void ReadSitemapsOf(const std::string& site);
  void QueueSitemapAddresses(const std::string& site, const std::vector<std::string>& addresses);
  // One page of a refresh; nothing when Stop came before its answer.
  // `answered` runs once its answer is in (the next page is then asked for
  // ahead).
  std::optional<RefreshOutcome> RefreshPage(const std::string& url, const std::string& lastModified,
                                            ResponseETags& etags,
                                            const std::function<void()>& answered);
  // With PARALLEL above 1: the pages of `run` from `from` on asked for
  // ahead, within the places of a session.
  void AskAhead(const std::vector<std::pair<std::string, std::string>>& run, std::size_t from,
                ResponseETags& etags);
  // A refreshed page's new record, or its removal by the save rules.
  RefreshOutcome RefreshedRecord(const std::string& url, const std::string& site);
  // A certificate that failed verification: the reason in the status bar
  // and on standard error.
  void ReportCertificateRefusal(const std::string& reason);
  // After a page's links are in the que, starts the request of the que's
  // head on the client's fetch thread, so that the server answers while
  // the cycle saves the page, ends and takes the next URL (see the .cpp).
  // `pagesAfterThis` is the page count once this cycle's page is saved.
  void FetchNextAhead(std::int32_t pagesAfterThis);
  // With CrawlSettings::Parallel above 1: the scheduler keeps up to that
  // many requests in flight (see FetchScheduler).
  void ScheduleAhead();
  // Before each transfer the cycle sends itself (a redirect's too): waits
  // for a place below the site's PERHOST limit and for the end of its gap
  // (CrawlSettings::HostGapMs), and notes its start.
  void WaitForPlace(const std::string& url);
  bool ParallelOn() const { return fetchAhead_ && settings_.Parallel > 1; }
  // The client's wait loop: runs a tick when one is due.
  void OnClientWaiting();
  // One tick of the inactivity time-out while a request is in progress.
  void TimeoutTick();
  // Ends the request in progress as timed out: one "Timed Out" entry, a
  // second session error, the abort (the inactivity limit and the total
  // time limit alike).
  void RequestTimedOut();
  // A block of body data arrived: activity, so the ticks start again.
  void OnBodyData();

  // The session's table work on the files, or on the server's tables when
  // the settings name one (server_ set): the same steps either way.
  TableStore* Store() { return server_ ? &server_->Store() : nullptr; }
  void OpenFileTables(std::optional<TrackMark>& trackMark);
  void OpenServerTables();
  // The session on the tables just opened.
  void CrawlOpenTables();
  void CloseServerTables() noexcept;
  std::int64_t PagesCount();
  std::int64_t QueCount();
  void ShowQueCount();
  std::int64_t ShownQueCount();
  void ShowTableCounts();
  bool QueHas(const std::string& url);
  bool RemoveFromQue(const std::string& url);
  bool PageSaved(const std::string& url);
  void AppendPageRecord(std::vector<std::string> record);
  void Requeue(const std::string& url);
  std::string FirstQueUrl();
  // The tables link extraction looks links up in and queues them to, for
  // this cycle's page.
  std::unique_ptr<LinkTables> CycleLinkTables();
  // The links that a shared que's session holds back queued and tracked
  // (see ServerSession::ShareLinks).
  void FlushCycleLinks();
  // A redirect's final address tracked and out of the que; true when it
  // was queued.
  bool KeepRedirectTarget(const std::string& target);
  // A lost server ends the session as a lost network does.
  void ServerLost(const std::exception& e);
  // The notice, once a run, that the server's tables hold no Responses table.
  void NoteNoServerResponses();
  // With [PATHS] SHARED: the leases and the links' own connection.
  void OpenSharedQue();
  // With the que shared by several robots ([PATHS] SHARED): the take of
  // the first address of a site this robot holds or can lease now, waiting
  // while the que holds none but other robots still work (see
  // CrawlerTables.cpp); "" when the session ends.
  std::string TakeSharedUrl();
  void WaitForOtherRobots();
  // True when the que's being empty does not end the session: other robots
  // still hold leases and may queue links.
  bool OthersMayQueue();
  // A site whose lease another robot took over: its pooled requests go.
  void DropLostSite(const std::string& site);
  // Before the cycle sends a request to `site`: true when this robot holds
  // its lease (a redirect to a site of another is followed as it comes).
  bool SharedRequestMayGo(const std::string& site);
  // The leases renewed when due, inside the client's wait loop.
  void TickLeases();

  CrawlSettings& settings_;
  DataFiles& data_;
  SessionStats& stats_;
  ErrorLog& errorLog_;
  CrawlPorts ports_;
  CrawlOptions options_;
  SessionFiles files_;
  ConnectivityProbe connectivity_;
  Reachability reach_;
  // Set when a request of this cycle was withheld (Stop or stop.txt while it
  // waited for its place): its page stays in the que, unattempted.
  bool requestWithheld_ = false;
  // How this cycle's request failed to reach its site, if it did.
  HttpError::Reach unreached_ = HttpError::Reach::Reached;
  std::unique_ptr<ServerSession> server_;
  bool noServerResponsesNoted_ = false;
  // The sites leased while the que is shared; null otherwise.
  std::unique_ptr<SiteLeases> leases_;
  TableBatch batch_;
  // The responses table's records of this session's links and requests.
  ResponseRecorder responses_;
  HttpClient http_;

  bool sessionRunning_ = false;
  std::exception_ptr tableFailure_;
  bool stopFlag_ = false;
  // Set by Stop and a lost connection: the cycle's URL goes back to the que.
  bool requeueUrl_ = false;
  // False when the cycle does not count as attempted (a lost connection).
  bool cycleCounts_ = false;
  bool mayBeSaved_ = false;
  bool fetchAhead_ = true;
  std::int32_t pageCount_ = 0;
  std::int32_t doneCount_ = 0;
  std::string currentUrl_;
  std::string pageText_;
  PageInfo page_;
  std::string receiveBuffer_;
  // With HTMLSTANDARD: the body of the cycle's page as it arrived.
  std::string rawBody_;
  // Track-table addresses already seen this session (see SessionLinkTables).
  KnownLinks knownLinks_;
  // found.txt: the monotonic time from which it may be rewritten again, and
  // whether a cycle ended since its last rewrite flushed to the disk.
  std::chrono::steady_clock::time_point nextFoundLinksWrite_{};
  bool foundLinksUnflushed_ = false;
  // The session (SessionStats::SessionCount) in which the user was told that
  // the proxy refused the login; 0 before.
  std::int32_t proxyRefusalSession_ = 0;
  // The unreadable-password notice last shown (ApplyProxySettings).
  std::string proxyProblemShown_;
  RefreshCounts refreshCounts_;

  // The inactivity time-out: ticks counted since the last activity, and the
  // monotonic time of the next tick while a request is in progress.
  std::int32_t timeoutTicks_ = 0;
  bool ticking_ = false;
  std::chrono::steady_clock::time_point nextTick_{};
  // The total time limit: the monotonic time at which the request in
  // progress has taken CrawlSettings::MaxRequestSeconds.
  std::chrono::steady_clock::time_point requestDeadline_{};
  // With helper threads: the tables' log checkpoints off the cycle, while
  // the session holds its tables.
  std::optional<SessionCheckpoints> checkpoints_;
  // With helper threads, many in flight and pages read as HTML does: the
  // analysis of the pages fetched ahead, made as they arrive.
  std::unique_ptr<AnalysisWorkers> analysis_;
  std::int64_t analysedAhead_ = 0;  // of the sessions before

  // Declared last: they hold references to the members above.
  SessionQueView queView_{data_};
  // What the scheduler and the take see of the que: with the que shared,
  // only the addresses of sites this robot holds (SiteLeases).
  SharedQueView sharedView_{queView_};
  RobotsGate robots_;
  FetchScheduler scheduler_;
};

}  // namespace quarvel
