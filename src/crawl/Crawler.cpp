#include "crawl/Crawler.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "analysis/Links.h"
#include "analysis/PageAnalysis.h"
#include "analysis/PageText.h"
#include "base/TextSearch.h"
#include "crawl/ErrorCategory.h"
#include "crawl/SaveRules.h"
#include "base/FileWriter.h"
#include "base/ProgramFolder.h"

namespace quarvel {

namespace {

// The Database menu's commands, which a session disables while it holds the
// tables.
constexpr std::initializer_list<Command> kTableCommands = {
    Command::mnuSitesAdd,           Command::mnuSitesDelete,     Command::ClearAllFiles1,
    Command::mnuSitesClearDatabase, Command::mnuSitesQueBuilder, Command::mnuSitesConvert,
    Command::mnuSitesRepair,        Command::mnuSitesExport,     Command::mnuSitesImport};

// Commits the open work of `tables` in their order. When a commit fails, the
// work of the tables after it is rolled back: a link whose que record was
// lost must not stay marked as known in the track table. False then.
bool CommitInOrder(const std::vector<Table*>& tables) {
  bool ok = true;
  for (Table* table : tables) {
    if (!ok) {
      table->RollbackWork();
      continue;
    }
    try {
      table->CommitWork();
    } catch (const EngineError&) {
      ok = false;
    }
  }
  return ok;
}

// Groups a step's table operations into one transaction per table (see
// Table::BeginWork) and commits them when the step is over, in the order
// given (see CommitInOrder). A table already inside the session's batch (see
// Crawler::CommitBatch) is left to it. When a commit fails, the step's appends
// are lost, as a failed append's would be.
class TableWork {
 public:
  explicit TableWork(std::initializer_list<Table*> tables) {
    for (Table* table : tables) {
      try {
        if (table->BeginWork()) tables_.push_back(table);
      } catch (const EngineError&) {
        // Without the transaction each statement commits on its own.
      }
    }
  }
  TableWork(const TableWork&) = delete;
  TableWork& operator=(const TableWork&) = delete;
  ~TableWork() { Commit(); }

  // Commits now; false when a commit failed.
  bool Commit() {
    const bool ok = CommitInOrder(tables_);
    tables_.clear();
    return ok;
  }

 private:
  std::vector<Table*> tables_;
};

// Link extraction reaches the three open tables of the session through this.
class SessionLinkTables : public LinkTables {
 public:
  SessionLinkTables(DataFiles& data, std::unordered_set<std::string>& known)
      : data_(data), known_(known) {}
  // Nothing to re-read: every lookup below is a fresh query of the table file,
  // so it already sees every record appended so far, by this program or any
  // other. A refresh would only re-read the cursor's record, which the lookups
  // do not use, and cost two queries per candidate link.
  void RefreshQueAndTrack() override {}
  bool InTrack(const std::string& url) override {
    if (known_.contains(url)) return true;
    if (!data_.Track().FindKey(url)) return false;
    Remember(url);
    return true;
  }
  bool InQue(const std::string& url) override { return data_.Que().FindKey(url); }
  bool InDatabase(const std::string& url) override { return data_.Pages().FindKey(url); }
  void AppendToQue(const std::string& url) override { data_.Que().AppendRecord({url}); }
  void AppendToTrack(const std::string& url) override {
    data_.Track().AppendRecord({url});
    Remember(url);
  }
  void ShowQueCount() override { data_.ShowQueCount(); }

 private:
  // Addresses seen in the track table this session: link extraction asks
  // about every link of every page, and most are the same navigation links
  // again and again. The track table only grows while the session holds it
  // (emptying needs the file to itself), so a remembered address is still
  // there. The set is dropped whole at its bound, so memory stays small.
  void Remember(const std::string& url) {
    if (known_.size() >= Crawler::kMaxKnownLinks) known_.clear();
    known_.insert(url);
  }

  DataFiles& data_;
  std::unordered_set<std::string>& known_;
};

// True when "stop.txt", in any case of letters, is in `folder`. Looking for it
// on every page cycle means reading the folder (the name is matched without
// regard to case). An answer of "absent" is kept while the folder's
// modification time stays the same, since making a file there changes it; it
// is kept only when that time lies a second or more before the read that found
// nothing, because a file made within the same clock tick as that read could
// leave the time as it was.
bool StopFilePresent(const std::filesystem::path& folder) {
  struct Absent {
    timespec folderTime{};
    bool valid = false;
  };
  static std::mutex mutex;
  static std::unordered_map<std::string, Absent> absent;
  std::lock_guard<std::mutex> lock(mutex);
  struct stat info {};
  const bool statted = ::stat(folder.c_str(), &info) == 0;
  Absent& known = absent[folder.string()];
  if (statted && known.valid && known.folderTime.tv_sec == info.st_mtim.tv_sec &&
      known.folderTime.tv_nsec == info.st_mtim.tv_nsec) {
    return false;
  }
  timespec readAt{};
  clock_gettime(CLOCK_REALTIME, &readAt);
  std::error_code ec;
  const bool present = std::filesystem::exists(ResolveInFolder(folder, "stop.txt"), ec);
  known.folderTime = info.st_mtim;
  known.valid = statted && !present && info.st_mtim.tv_sec + 1 < readAt.tv_sec;
  return present;
}

bool IsDecimalInteger(const std::string& text, std::int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > INT32_MAX + 1LL) return false;
  }
  value = negative ? -v : v;
  return value >= INT32_MIN && value <= INT32_MAX;
}

// Blanks and control characters at both ends.
std::string TrimControls(const std::string& text) {
  size_t start = 0, end = text.size();
  while (start < end && static_cast<unsigned char>(text[start]) <= ' ') ++start;
  while (end > start && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(start, end - start);
}

std::string ReadLocalAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string last;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) last = text;
  }
  freeifaddrs(list);
  return last;
}

}  // namespace

std::string GetLocalAddress() {
  // Listing the interfaces is a netlink dump of every link and address, which
  // took a tenth of the crawl's time against a fast server when it ran on
  // every page cycle. The answer is reused for a quarter of a second, so a
  // lost connection is still seen within a page or two.
  constexpr auto kReuseFor = std::chrono::milliseconds(250);
  static std::mutex mutex;
  static std::string address;
  static std::chrono::steady_clock::time_point readAt;
  static bool read = false;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex);
  if (!read || now - readAt >= kReuseFor) {
    address = ReadLocalAddress();
    readAt = now;
    read = true;
  }
  return address;
}

Crawler::Crawler(CrawlSettings& settings, DataFiles& data, SessionStats& stats, ErrorLog& errorLog,
                 CrawlPorts ports)
    : settings_(settings), data_(data), stats_(stats), errorLog_(errorLog), ports_(ports) {
  Http.Pump = &ports_.pump;
  Http.RcvdStream = &receiveBuffer_;
  Http.OnWaiting = [this] { OnClientWaiting(); };
  Http.OnHeaderEnd = [this](const std::vector<std::string>& lines, int) { HttpHeaderEnd(lines); };
  Http.OnDocData = [this](const char*, std::size_t) { HttpDocData(); };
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
  PageText.clear();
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
  data_.Pages().Open();
  try {
    data_.Que().Open();
    data_.Track().Open();
  } catch (...) {
    data_.Pages().Close();
    data_.Que().Close();
    throw;
  }
  stats_.SetCrawlInProgress(true);
  std::unordered_set<std::string>().swap(knownLinks_);
  RobotsRulesList.clear();
  LastRobotsSite.clear();
  ports_.pump.Pump();
  stats_.BeginSession(ports_.clock.Now());

  SetEnabled({Command::cmdIndex}, false);
  SetEnabled({Command::cmdStop}, true);
  SetEnabled({Command::cmdExit, Command::mnuFileOptions, Command::mnuFileExit}, false);
  SetEnabled(kTableCommands, false);

  StopFlag = false;
  PageCount = 0;
  if (settings_.MaxPages >= 1) {
    try {
      PageCount = static_cast<std::int32_t>(data_.Pages().RecordCount());
    } catch (const std::exception&) {
      PageCount = 0;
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
    StopFlag = true;
  }
  if (settings_.MaxPages != 0 && PageCount >= settings_.MaxPages) {
    ShowPageLimitReached();
    StopFlag = true;
  }
  ApplyProxySettings();
  try {
    if (queCount >= 1 && !StopFlag) {
      BeginBatch();
      while (PageCycle()) {
      }
    }
  } catch (...) {
    // A failure that no step swallows (a table damaged under the session)
    // goes to the window's error box; the session end still runs, so the
    // commands come back and the tables are closed.
    SessionEnd();
    throw;
  }
  SessionEnd();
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
  StopFlag = false;
  receiveBuffer_.clear();
  receiveBuffer_.shrink_to_fit();
  std::unordered_set<std::string>().swap(knownLinks_);
}

void Crawler::Stop() {
  StopFlag = true;
  ports_.view.SetCommandEnabled(Command::cmdStop, false);
  AutoRun = false;
  RequeueUrl = true;
  Http.Abort();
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
  TableWork work{&data_.Que()};
  for (;;) {
    std::string url;
    try {
      // First reads the file itself, so it sees every record added so far;
      // a refresh before it would cost three queries for nothing.
      data_.Que().First();
      if (data_.Que().Eof()) return {};  // every remaining record was empty or unreadable
      url = data_.Que().FieldAsText("URL");
      data_.Que().Delete();
    } catch (const std::exception&) {
      errorLog_.WriteErrorLog(ErrorCategory::UrlCorrupt, url);
      try {
        data_.Que().Delete();
      } catch (const std::exception&) {
        // A record that can be neither read nor deleted would be taken again
        // and again: end the session as if the que were empty.
        return {};
      }
      continue;
    }
    if (url.empty()) continue;
    // A delete that cannot be committed would hand out the same URL again
    // at every cycle: end the session as if the que were empty.
    return work.Commit() ? url : std::string();
  }
}

bool Crawler::PageCycle() {
  const std::int32_t year = ports_.clock.CurrentYear();
  errorLog_.ErrorLoggedForPage = false;
  MayBeSaved = false;
  Page = PageInfo{};

  const std::string url = TakeNextUrl();
  if (url.empty()) {
    // The que ran dry while taking: end the session cleanly, without a message.
    ports_.view.SetStatusText("Idle");
    ports_.view.SetSiteText("None");
    return false;
  }
  CurrentUrl = url;
  WriteDebugTrail(url);
  ports_.pump.Pump();

  RequeueUrl = false;
  CycleCounts = true;
  if (IsConnectionLost()) {
    CommitBatch(false);  // no other program waits on the tables while the box is open
    ports_.prompter.ShowMessage("Connection to the Internet has been lost.", MessageIcon::None);
    StopFlag = true;
    RequeueUrl = true;
    CycleCounts = false;
    ports_.pump.Pump();
    try {
      data_.Que().AppendRecord({url});
    } catch (const std::exception&) {
      // The URL is then lost from the que (the track table keeps it); the
      // session still ends after this cycle because StopFlag is set.
    }
  }

  const std::string site = SiteOf(url);
  const bool excluded = CheckRobots(url, site);
  if (!RequeueUrl && !excluded && FetchPage(url)) {
    AnalyseAndSave(url, site, year);
  }
  return EndOfCycle();
}

void Crawler::AnalyseAndSave(const std::string& url, const std::string& site, std::int32_t year) {
  const bool noIndex = settings_.ObeyNoIndex == 1 && HasNoIndexTag(PageText);
  SaveInput input;
  input.page.URL = url;
  input.page.LastModified = Page.LastModified;
  input.page.FileSize = Page.FileSize;
  // The lookups and appends of link extraction and the save run as one
  // transaction per table: no request is made and no dialog shown meanwhile.
  TableWork work({&data_.Que(), &data_.Track(), &data_.Pages()});
  if (!noIndex) {
    SessionLinkTables tables(data_, knownLinks_);
    PageAnalysisContext context{PageText, CurrentUrl,  site,      settings_,
                                tables,   ports_.view, MayBeSaved};
    context.interrupt = Interrupt{&ports_.pump, &StopFlag};
    context.foundLinks = SaveFoundLinks ? &FoundLinks : nullptr;
    PageAnalysisResult analysed = RunPageAnalysis(context);
    input.page.Title = std::move(analysed.Title);
    input.page.Keywords = std::move(analysed.Keywords);
    input.page.Email = std::move(analysed.Email);
    input.metaDescription = std::move(analysed.MetaDescription);
    input.bodyText = std::move(analysed.BodyText);
  }
  input.mayBeSaved = MayBeSaved;
  const SaveDecision decision = ApplySaveRules(input, settings_, year);
  Page = decision.page;
  MayBeSaved = decision.mayBeSaved;
  if (decision.error) errorLog_.WriteErrorLog(*decision.error, CurrentUrl);
  if (decision.reachesRequeueStep && RequeueUrl) {
    try {
      data_.Que().AppendRecord({url});
    } catch (const std::exception&) {
      // The URL is then lost from the que; the track table keeps it.
    }
  }
  if (decision.saved) SavePage(decision.page);
  // Addresses remembered from this page's track appends may have been rolled
  // back with a failed commit.
  if (!work.Commit()) std::unordered_set<std::string>().swap(knownLinks_);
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
  ++PageCount;
  try {
    if (data_.Pages().FindKey(shown.URL)) return;  // the stored record stays as it is
    const PageInfo stored = StoredFields(shown);
    data_.Pages().AppendRecord({stored.Title, stored.Description, stored.Keywords, stored.URL,
                               stored.LastModified, stored.FileSize, stored.Email});
  } catch (const std::exception&) {
    try {
      data_.Pages().Refresh();
    } catch (const std::exception&) {
    }
  }
}

bool Crawler::EndOfCycle() {
  ports_.view.SetStatusText("Idle");
  ports_.view.SetSiteText("None");
  if (CycleCounts) {
    stats_.AddUrlAttempted();
    ++DoneCount;
    ports_.view.SetDoneText(FormatCount(DoneCount));
    data_.ShowQueCount();
    ports_.pump.Pump();
    const std::int64_t left = data_.ShownQueCount();
    const std::int64_t done = DoneCount;
    ports_.view.SetProgress(left + done > 0 ? static_cast<int>(done * 100 / (left + done)) : 0);
  }
  if (SaveFoundLinks) WriteFoundLinks();
  // The Left label was set a moment ago when the cycle counted; nothing in
  // between changes the que, so it is counted again only when it was not.
  if (!CycleCounts) data_.ShowQueCount();
  if (settings_.MaxPages != 0 && PageCount >= settings_.MaxPages) {
    ShowPageLimitReached();
    StopFlag = true;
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
  if (StopFilePresent(data_.ProgramFolderPath())) {
    StopFlag = true;
    AutoRun = true;
  }
  const bool goOn = left != 0 && !StopFlag;
  if (goOn && std::chrono::steady_clock::now() - batchStart_ >= BatchInterval) {
    CommitBatch(true);
  }
  return goOn && !StopFlag;
}

void Crawler::BeginBatch() {
  batchOpen_ = false;
  batchStart_ = std::chrono::steady_clock::now();
  if (BatchInterval.count() <= 0) return;
  try {
    // Que, track, database: the order the batch commits in.
    data_.Que().BeginWork();
    data_.Track().BeginWork();
    data_.Pages().BeginWork();
    batchOpen_ = true;
  } catch (const EngineError&) {
    // Without the batch every step commits its own work.
    data_.Que().RollbackWork();
    data_.Track().RollbackWork();
    data_.Pages().RollbackWork();
  }
}

void Crawler::CommitBatch(bool again) {
  if (!batchOpen_) return;
  batchOpen_ = false;
  if (!CommitInOrder({&data_.Que(), &data_.Track(), &data_.Pages()})) {
    // The batch's takes, links and pages are gone (the taken URLs are back in
    // the que): a disk that refuses the commit would refuse the next one as
    // well, so the session ends instead of crawling for nothing.
    std::unordered_set<std::string>().swap(knownLinks_);
    StopFlag = true;
    return;
  }
  if (again) BeginBatch();
}

void Crawler::WriteFoundLinks() {
  std::string bytes;
  for (const std::string& line : FoundLinks) bytes += line + "\r\n";
  try {
    ReplaceFileContents(ResolveInFolder(data_.ProgramFolderPath(), "found.txt"), bytes);
  } catch (const std::exception&) {
    // A found-links file that cannot be written is skipped this cycle.
  }
}

// --- page retrieval -------------------------------------------------------------

void Crawler::ApplyProxySettings() {
  if (settings_.UseProxy == 1) {
    Http.Proxy = settings_.ProxyAddress;
    Http.ProxyPort = std::to_string(settings_.ProxyPort);
    Http.ProxyUsername = settings_.ProxyUserName;
    Http.ProxyPassword = settings_.ProxyPassword;
  } else {
    Http.Proxy.clear();
    Http.ProxyPort = "80";
    // No user name means no proxy authorization is sent.
    Http.ProxyUsername.clear();
    Http.ProxyPassword.clear();
  }
  Http.MaxBodyBytes = settings_.MaxBodyBytes;
}

std::int32_t Crawler::TimeoutLimit() const {
  std::int64_t value = 0;
  return IsDecimalInteger(settings_.TimeoutSeconds, value) ? static_cast<std::int32_t>(value) : 30;
}

void Crawler::OnClientWaiting() {
  // Timer1: one tick per interval while a request is in progress. The tick
  // runs here, inside the client's wait loop, as a timer message would run
  // inside the pump.
  if (!timer1Enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextTick_) return;
  nextTick_ = now + TimerInterval;
  TimeoutTick();
}

void Crawler::FetchUrl(const std::string& url) {
  TimeoutTicks = 0;
  timer1Enabled_ = true;
  nextTick_ = std::chrono::steady_clock::now() + TimerInterval;
  struct DisableTimer {
    bool& enabled;
    ~DisableTimer() { enabled = false; }
  } disable{timer1Enabled_};
  Http.URL = url;
  Http.RcvdStream = &receiveBuffer_;
  Http.Get();
}

bool Crawler::FetchPage(const std::string& url) {
  ports_.view.SetStatusText("Connecting...");
  ports_.pump.Pump();
  Page.Title.clear();
  Page.Description.clear();
  Page.Keywords.clear();
  Page.LastModified.clear();
  Page.FileSize.clear();
  receiveBuffer_.clear();
  try {
    FetchUrl(url);
  } catch (const std::exception&) {
    errorLog_.WriteErrorLog(ErrorCategory::ServerError, url);
    Http.Abort();
    receiveBuffer_.clear();
    return false;
  }
  PageText = StopFlag ? std::string() : PageTextFromBody(receiveBuffer_);
  receiveBuffer_.clear();
  ports_.pump.Pump();
  ports_.pump.Pump();
  Page.Title.clear();
  return true;
}

void Crawler::TimeoutTick() {
  ++TimeoutTicks;
  if (TimeoutTicks >= TimeoutLimit()) {
    errorLog_.WriteErrorLog(ErrorCategory::TimedOut, CurrentUrl);
    stats_.AddSessionError();
    Http.Abort();
  }
}

void Crawler::HttpHeaderEnd(const std::vector<std::string>& rawLines) {
  ports_.pump.Pump();
  std::string header;
  for (const std::string& line : rawLines) header += line + "\r\n";
  const std::string upper = text::UpperAZ(header);

  Page.FileSize.clear();
  if (const text::Pos a = text::FindExact(upper, "CONTENT-LENGTH: "); a > 0) {
    if (const text::Pos b = text::FindExact(upper, "\n", a + 1); b > 0) {
      Page.FileSize = text::Copy(header, a + 16, (b - 2) - (a + 16) + 1);
    }
  }
  if (Page.FileSize.empty()) Page.FileSize = "Unknown";

  Page.LastModified.clear();
  for (text::Pos b = text::FindExact(upper, "LAST-MODIFIED: "); b > 0;
       b = text::FindExact(upper, "LAST-MODIFIED: ", b + 1)) {
    if (const text::Pos c = text::FindExact(upper, "\n", b + 1); c > 0) {
      Page.LastModified = text::Copy(header, b + 15, (c - 2) - (b + 15) + 1);
    }
  }
  if (Page.LastModified.empty()) Page.LastModified = "Unknown";

  Page.FileSize = TrimControls(Page.FileSize);
  Page.LastModified = TrimControls(Page.LastModified);
}

void Crawler::HttpDocData() {
  TimeoutTicks = 0;
  ports_.view.SetStatusText("Receiving..." + std::to_string(receiveBuffer_.size()) + " bytes");
}

void Crawler::WriteDebugTrail(const std::string& url) {
  RecentUrls.push_front(url);
  if (RecentUrls.size() == 6) RecentUrls.pop_back();
  std::string bytes;
  for (const std::string& line : RecentUrls) bytes += line + "\r\n";
  try {
    OverwriteFileInPlace(ResolveInFolder(data_.ProgramFolderPath(), "debug.txt"), bytes);
  } catch (const std::exception&) {
    // The trail is a help for debugging; a failed write costs nothing else.
  }
}

bool Crawler::IsConnectionLost() {
  const std::string address = LocalAddress ? LocalAddress() : std::string();
  return address == "0.0.0.0" || address == "127.0.0.1";
}

bool Crawler::CheckRobots(const std::string& url, const std::string& site) {
  if (!RobotsSiteAlreadyRead(LastRobotsSite, site)) {
    Http.Agent = settings_.UserAgent;
    LastRobotsSite = url;
    ports_.view.SetStatusText("Checking robots.txt...");
    ports_.pump.Pump();
    receiveBuffer_.clear();
    try {
      FetchUrl(site + "/robots.txt");
      ports_.pump.Pump();
      Page.LastModified.clear();
      Page.FileSize.clear();
      Page.Title.clear();
      Page.Description.clear();
      Page.Keywords.clear();
      if (!StopFlag) {
        RobotsRulesList = ParseRobotsBody(receiveBuffer_, site);
        LastRobotsSite = site;
      }
    } catch (const std::exception&) {
      // No robots.txt or a failed request: the rules of the previous site
      // stay; a time-out has logged its own entry.
      Http.Abort();
      ports_.pump.Pump();
    }
    receiveBuffer_.clear();
  }
  if (!IsExcludedByRobots(RobotsRulesList, url)) return false;
  errorLog_.WriteErrorLog(ErrorCategory::InRobotsTxt, url);
  return true;
}

}  // namespace quarvel
