#pragma once

// The crawl session: the Daziv-Iv! and Stop commands, the page cycle in its
// order, page retrieval with the one-second inactivity time-out, robots.txt,
// and the save step. Everything runs on the user-interface thread; the window
// stays alive because the session pumps messages after nearly every step and
// the HTTP client pumps while it waits, so Stop, the time-out and the menus
// run nested inside RunSession.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "analysis/PageInfo.h"
#include "crawl/HttpClient.h"
#include "crawl/Robots.h"
#include "data/DataFiles.h"
#include "ports/Clock.h"
#include "ports/EventPump.h"
#include "ports/MainView.h"
#include "ports/Prompter.h"
#include "reports/ErrorLog.h"
#include "reports/SessionStats.h"
#include "settings/CrawlSettings.h"

namespace quarvel {

// The last IPv4 address of the network interfaces that are up, in the order
// the system lists them (loopback included), or "" when there is none. The
// host name is not resolved: on many machines that are online /etc/hosts maps
// it to 127.0.0.1 only, which would read as a lost connection.
std::string GetLocalAddress();

struct CrawlPorts {
  MainView& view;
  Prompter& prompter;
  EventPump& pump;
  const Clock& clock;
};

class Crawler {
 public:
  Crawler(CrawlSettings& settings, DataFiles& data, SessionStats& stats, ErrorLog& errorLog,
          CrawlPorts ports);
  Crawler(const Crawler&) = delete;
  Crawler& operator=(const Crawler&) = delete;

  // Runs one whole session; returns when it has ended.
  void RunSession();
  // The Stop command; called from a handler nested inside the session.
  void Stop();
  // True from the press of Daziv-Iv! until its loop has ended.
  bool SessionRunning() const { return sessionRunning_; }

  // --- crawl state, shared with the window and start-up ----------------------
  bool StopFlag = false;
  bool AutoRun = false;
  bool RequeueUrl = false;
  bool CycleCounts = false;
  bool MayBeSaved = false;
  bool SaveFoundLinks = false;
  std::string CurrentUrl;
  std::string PageText;
  std::int32_t PageCount = 0;
  std::int32_t DoneCount = 0;
  PageInfo Page;
  RobotsRules RobotsRulesList;
  std::string LastRobotsSite;
  // The found-links list, "page URL|link", kept with "/savefilesfound".
  std::set<std::string> FoundLinks;
  // The last five URLs taken, newest first (debug.txt).
  std::deque<std::string> RecentUrls;

  // --- page retrieval -------------------------------------------------------
  HttpClient Http;
  std::int32_t TimeoutTicks = 0;
  // The local-address provider of the lost-connection test; tests replace it.
  std::function<std::string()> LocalAddress = GetLocalAddress;
  // Length of one tick of Timer1; tests may shorten it.
  std::chrono::milliseconds TimerInterval{1000};
  // How long the session's table work may stay uncommitted (see BeginBatch);
  // 0 commits every step's work on its own.
  std::chrono::milliseconds BatchInterval{250};

  void ApplyProxySettings();
  // One request into the receive buffer under the time-out; throws HttpError.
  void FetchUrl(const std::string& url);
  // The page request of a page cycle; false after a failure (already logged).
  bool FetchPage(const std::string& url);
  void TimeoutTick();
  void HttpHeaderEnd(const std::vector<std::string>& rawLines);
  void HttpDocData();
  void WriteDebugTrail(const std::string& url);
  bool IsConnectionLost();
  // Reads the site's robots.txt when the site changed and tests the URL;
  // true when excluded (logged "In Robots.txt").
  bool CheckRobots(const std::string& url, const std::string& site);

  // The time-out in whole seconds: TimeoutSeconds as a decimal integer, 30
  // when it is not one.
  std::int32_t TimeoutLimit() const;

  // The most track-table addresses a session remembers (see knownLinks_).
  static constexpr std::size_t kMaxKnownLinks = 100000;

 private:
  void OpenTablesAndCrawl();
  void SessionEnd();
  // One page cycle; false when the loop ends after it.
  bool PageCycle();
  // Takes the next URL from the que; "" when the que ran dry.
  std::string TakeNextUrl();
  void AnalyseAndSave(const std::string& url, const std::string& site, std::int32_t year);
  void SavePage(const PageInfo& shown);
  bool EndOfCycle();
  void WriteFoundLinks();
  void ShowPageLimitReached();
  void SetEnabled(std::initializer_list<Command> commands, bool on);
  void OnClientWaiting();
  // The session's table work is committed in batches: every page cycle's
  // takes, lookups, appends and saves change pages of three table files, and
  // one commit per step wrote about nine WAL frames per page, most of them the
  // same pages again. A batch stays open at most BatchInterval (and is
  // committed before a message box and at the session end), so a crash loses
  // at most that much work, and the URLs it had taken return to the que with
  // it. Writers in other programs wait meanwhile; readers do not.
  void BeginBatch();
  // Commits the open batch; with `again`, opens the next one. A failed commit
  // ends the session.
  void CommitBatch(bool again);

  CrawlSettings& settings_;
  DataFiles& data_;
  SessionStats& stats_;
  ErrorLog& errorLog_;
  CrawlPorts ports_;
  std::string receiveBuffer_;
  bool sessionRunning_ = false;
  bool batchOpen_ = false;
  std::chrono::steady_clock::time_point batchStart_;
  // Track-table addresses already seen this session, to spare lookups.
  std::unordered_set<std::string> knownLinks_;
  bool timer1Enabled_ = false;
  std::chrono::steady_clock::time_point nextTick_;
};

}  // namespace quarvel
