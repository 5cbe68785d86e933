// The page cycle's requests: the proxy and limits of the client, the page
// request under the inactivity time-out and the total time limit, the
// robots check through the gate, and the requests fetched ahead (one, or
// with many in flight those the scheduler chooses). The session and the
// cycle itself are in Crawler.cpp.

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/PageText.h"
#include "analysis/Site.h"
#include "base/FileWriter.h"
#include "crawl/Crawler.h"
#include "crawl/ErrorCategory.h"
#include "crawl/FailureText.h"
#include "crawl/HttpError.h"

namespace quarvel {

void Crawler::ApplyProxySettings() {
  if (settings_.UseProxy == 1) {
    http_.Options.Proxy = settings_.ProxyAddress;
    http_.Options.ProxyPort = std::to_string(settings_.ProxyPort);
    http_.Options.ProxyUsername = settings_.ProxyUserName;
    http_.Options.ProxyPassword = settings_.ProxyPassword;
    // A stored password that cannot be read goes out empty and the proxy
    // refuses the login: the user hears why once, when it is needed.
    if (!settings_.ProxyUserName.empty() && !settings_.ProxyPasswordProblem.empty() &&
        settings_.ProxyPasswordProblem != proxyProblemShown_) {
      proxyProblemShown_ = settings_.ProxyPasswordProblem;
      ports_.prompter.ShowMessage(proxyProblemShown_, MessageIcon::Warning);
    }
  } else {
    http_.Options.Proxy.clear();
    http_.Options.ProxyPort = "80";
    // No user name means no proxy authorization is sent.
    http_.Options.ProxyUsername.clear();
    http_.Options.ProxyPassword.Clear();
  }
  http_.Options.MaxBodyBytes = settings_.MaxBodyBytes;
  http_.Options.CaFile = settings_.CaFile;
  http_.Options.Compress = settings_.Compress == 1;
  http_.Options.Http2 = settings_.Http2 == 1;
  http_.Options.Cookies = settings_.Cookies == 1;
  BeginCookies();
  // A pooled request fetched ahead may wait long before the cycle takes it
  // over; the fetch thread bounds it by twice the cycle's own limits, so
  // that when the cycle's limits end a page first, as they do at PARALLEL
  // 1, it is the cycle that logs it.
  http_.Pool().IdleSeconds = settings_.TimeoutLimit > 0 ? 2 * settings_.TimeoutLimit : 0;
  http_.Pool().MaxSeconds = 2 * settings_.MaxRequestSeconds;
}

void Crawler::BeginCookies() {
  if (settings_.Cookies != 1) return;
  std::string text;
  const std::string& file = settings_.CookieFile;
  std::error_code ec;
  // No file yet (the first session) is no fault: the jar starts empty.
  if (!file.empty() && std::filesystem::exists(file, ec)) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    if (in.bad() || !in.is_open()) {
      ports_.prompter.ShowMessage(
          "The cookie file " + file + " cannot be read; the session starts without its cookies.",
          MessageIcon::Warning);
    } else {
      text = read.str();
    }
  }
  http_.ResetCookies(text);
}

void Crawler::EndCookies() {
  if (settings_.Cookies != 1 || settings_.CookieFile.empty()) return;
  // Cookies may hold logins: the file is readable by the user alone, and
  // it is replaced whole, so a failed write leaves the old one.
  try {
    ReplaceFileContents(settings_.CookieFile, http_.CookieText(), mode_t{0600});
  } catch (const std::exception& e) {
    ports_.prompter.ShowMessage(std::string("The cookies could not be saved: ") + e.what(),
                                MessageIcon::Warning);
  }
}

// Fetching ahead: once the page's links are in, the scheduler names the
// request to start on the client's fetch thread while the page is saved
// (see FetchScheduler::NextAhead). Nothing is fetched ahead when the session
// ends after this cycle for a reason known now (Stop, a lost connection).
// The batch is open while this request is in flight: that is no write lock
// held across a request, since the lock matters only while the cycle waits
// on the network, and FetchUrl still commits the batch before it waits, for
// a response fetched ahead as for a fresh one.
void Crawler::FetchNextAhead(std::int32_t pagesAfterThis) {
  if (ParallelOn()) {
    ScheduleAhead();
    return;
  }
  if (!fetchAhead_ || stopFlag_ || requeueUrl_) return;
  if (const auto next = scheduler_.NextAhead(pagesAfterThis)) http_.FetchAhead(*next);
}

// Many requests in flight: the scheduler chooses them; the session only
// says when it may (not while the session ends or the cycle's URL goes back
// to the que).
void Crawler::ScheduleAhead() {
  if (!ParallelOn() || stopFlag_ || requeueUrl_ || !sessionRunning_) return;
  scheduler_.Schedule(currentUrl_, pageCount_);
  if (analysis_) analysis_->SubmitArrived(http_.Pool());
}

void Crawler::WaitForPlace(const std::string& url) {
  const std::string site = SiteOf(url);
  if (leases_ && !SharedRequestMayGo(site)) {
    // The site's lease is gone to another robot: nothing more is sent to
    // it, and the page stays in the que for that robot.
    requestWithheld_ = true;
    http_.Abort();
    return;
  }
  const std::chrono::milliseconds gap = scheduler_.GapOf(site);
  // With one request in flight only the gap between two requests to a site
  // can hold the cycle's own request; its start is noted all the same, for
  // a gap that the site's robots.txt, read next, may ask for.
  if (!ParallelOn() && gap.count() == 0) {
    scheduler_.CycleRequestStarts(site);
    return;
  }
  scheduler_.CycleRequestComes(site);
  // Waits for a free place and the end of the site's gap in short sleeps,
  // pumping, so that Stop acts; stop.txt is looked for every
  // kStopFileLookInterval turns. The requests ahead that hold the places end
  // by their own limits, and the wait is bounded in count besides, so that a
  // clock that does not move cannot hold the cycle.
  const std::int64_t turns = FetchScheduler::WaitTurns(gap, settings_.MaxRequestSeconds);
  for (std::int64_t turn = 0; turn < turns && scheduler_.CycleRequestWaits(site); ++turn) {
    if (turn % kStopFileLookInterval == kStopFileLookInterval - 1 && files_.StopFilePresent()) {
      stopFlag_ = true;
      options_.autoRun = true;
    }
    if (stopFlag_) {
      // Stop, stop.txt or a failure while the request waits for its site's
      // gap: it is not sent (the gap would not be kept), and its page stays
      // in the que as if its cycle had not begun. One that waits for a
      // place goes at once, as a request does that Stop meets before it
      // began.
      if (!scheduler_.InGap(site)) break;
      requestWithheld_ = true;
      http_.Abort();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ports_.pump.Pump();
    if (leases_) TickLeases();
  }
  // A lease may have been lost while the request waited for its gap.
  if (leases_ && !SharedRequestMayGo(site)) {
    requestWithheld_ = true;
    http_.Abort();
    return;
  }
  scheduler_.CycleRequestStarts(site);
}

void Crawler::OnClientWaiting() {
  if (leases_) TickLeases();
  if (ParallelOn() && scheduler_.Due()) ScheduleAhead();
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
    FetchScheduler& scheduler;
    ~EndCycleRequest() { scheduler.CycleRequestEnded(); }
  } endCycleRequest{scheduler_};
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
  std::string().swap(rawBody_);
  responses_.Requested(url);
  try {
    FetchUrl(url);
  } catch (const std::exception& e) {
    http_.Abort();
    const auto* failure = dynamic_cast<const HttpError*>(&e);
    responses_.Received(http_, failure ? failure->status() : 0);
    receiveBuffer_.clear();
    // A request withheld while it waited for its place was never sent.
    if (requestWithheld_) {
      responses_.Forget();
      return false;
    }
    // A time-out ends here as well: its abort makes the request throw.
    stats_.AddRequestFailed();
    // Judged by the status code, the entry names what happened; a time-out
    // of the cycle has written its own entry before this one.
    const std::string logged = settings_.JudgeByStatus == 1 && failure != nullptr
                                   ? FailureErrorText(*failure)
                                   : std::string(ErrorCategory::ServerError);
    errorLog_.WriteErrorLog(logged, url);
    responses_.SetOutcome(logged);
    // A proxy that refuses the login refuses every request of the session,
    // which the error log shows only as server errors: the user is told
    // once per session what is wrong. The status text is set back to "Idle"
    // at the cycle's end, so the text goes to the prompter, which stays
    // until it is answered in the window and writes to standard error
    // without one; the error log keeps its entry as it is.
    // A site or proxy that cannot be reached: no verdict on the page (see
    // NoteUnreached).
    if (failure && failure->reach() != HttpError::Reach::Reached) unreached_ = failure->reach();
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
  responses_.Received(http_, 0);
  if (stopFlag_) {
    pageText_.clear();
  } else if (!http_.TakeAheadText(pageText_)) {
    pageText_ = PageTextFromBody(receiveBuffer_);
  }
  // Read as HTML does, the page is converted from the body as it arrived.
  if (!stopFlag_ && settings_.HtmlStandard == 1) rawBody_ = std::move(receiveBuffer_);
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
  responses_.SetOutcome(ErrorCategory::TimedOut);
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

bool Crawler::ExcludedByRobots(const std::string& url, const std::string& site) {
  // With the robots standard, a lost connection or Stop before the request
  // means the page is not fetched in this cycle, so its site's robots.txt is
  // not requested either.
  if (settings_.RobotsRfc == 1 && requeueUrl_) return false;
  const RobotsGate::Answer answer = robots_.Check(url, site, [this] {
    ports_.view.SetStatusText("Checking robots.txt...");
    ports_.pump.Pump();
  });
  if (answer.read && !stopFlag_ &&
      (answer.verdict == RobotsGate::Verdict::Allowed ||
       answer.verdict == RobotsGate::Verdict::Excluded)) {
    ReadSitemapsOf(site);
  }
  if (answer.read) {
    // The robots.txt response's fields are no page's.
    page_.LastModified.clear();
    page_.FileSize.clear();
    page_.Title.clear();
    page_.Description.clear();
    page_.Keywords.clear();
  }
  // Its robots.txt request was withheld (Stop or stop.txt while it waited
  // for its gap): nothing is decided, and the page stays in the que.
  if (requestWithheld_) return false;
  switch (answer.verdict) {
    case RobotsGate::Verdict::Allowed:
    case RobotsGate::Verdict::Undecided:
      return false;
    case RobotsGate::Verdict::Unreachable: {
      // Logged as the failed request it is, never as an exclusion; the page
      // stays in the que (see NoteUnreached).
      stats_.AddRequestFailed();
      const std::string_view text = settings_.JudgeByStatus == 1 ? UnreachedErrorText(answer.cause)
                                                                 : ErrorCategory::ServerError;
      errorLog_.WriteErrorLog(text, url);
      // The site gave no answer: the address counts as requested without one.
      responses_.Requested(url);
      responses_.SetOutcome(text);
      unreached_ = answer.reach;
      return true;
    }
    case RobotsGate::Verdict::CertificateRefused: {
      stats_.AddRequestFailed();
      const std::string_view text = settings_.JudgeByStatus == 1 ? ErrorCategory::CertificateRefused
                                                                 : ErrorCategory::ServerError;
      errorLog_.WriteErrorLog(text, url);
      responses_.Requested(url);
      responses_.SetOutcome(text);
      ReportCertificateRefusal(answer.refusal);
      return true;
    }
    case RobotsGate::Verdict::Excluded:
      break;
  }
  errorLog_.WriteErrorLog(ErrorCategory::InRobotsTxt, url);
  responses_.Excluded(url, ErrorCategory::InRobotsTxt);
  return true;
}

// A request that reached neither its site nor the proxy is no verdict on the
// page: it stays in the que. When the que holds other sites that can still
// be reached, this site is left alone for the rest of the session (the take
// and the scheduler pass over its entries, which the next session finds in
// the que again); when it holds no other, the same address is tried again.
// When the connection counts as lost (see Reachability::Lost), the session
// ends.
void Crawler::NoteUnreached(const std::string& site, HttpError::Reach reach) {
  reach_.Unreached(site, reach == HttpError::Reach::Proxy);
  const bool othersReachable = !QueHoldsOnly(site);
  if (othersReachable) {
    reach_.LeaveAlone(site);
    scheduler_.LeaveAlone(site);
  }
  if (const std::optional<std::string> why = reach_.Lost(othersReachable)) ConnectionLost(*why);
}

bool Crawler::QueHoldsOnly(const std::string& site) {
  // Site by site from the head: each block of a site left alone is passed
  // with one read, so this costs a read per such site.
  std::optional<std::string> after;
  std::vector<std::string> block;
  for (;;) {
    std::optional<std::string> last;
    if (!queView_.Read(after, 1, block, last)) return true;  // the take reports it
    if (block.empty()) return true;
    const std::string& url = block.front();
    const std::string other = SiteOf(url);
    if (other != site && !reach_.Unreachable(other)) return false;
    const std::string prefix = other + "/";
    after = url.compare(0, prefix.size(), prefix) == 0 ? prefix + std::string(4, '\xff') : url;
  }
}

void Crawler::ConnectionLost(const std::string& why) {
  // As the local-address test: the session ends, the cycle's URL stays in
  // the que, and the user is told why; the run's exit status says it too.
  CommitBatch(false);  // no other program waits on the tables while the box is open
  stats_.SetConnectionLost();
  ports_.view.SetStatusText(why);
  ports_.prompter.ShowMessage("Connection to the Internet has been lost.\n" + why,
                              MessageIcon::None);
  stopFlag_ = true;
  http_.DropAhead();
  ports_.pump.Pump();
}

}  // namespace quarvel
