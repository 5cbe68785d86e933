#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/Site.h"
#include "crawl/Crawler.h"
#include "crawl/QueuedResponses.h"
#include "crawl/RedirectTarget.h"
#include "data/ServerLeases.h"

namespace quarvel {

void Crawler::OpenServerTables() {
  server_ = std::make_unique<ServerSession>(settings_.TableServer);
  batch_.UseStore(&server_->Store());
  queView_.UseStore(&server_->Store());
  if (!responses_.BeginOnStore(server_->Store())) NoteNoServerResponses();
  if (settings_.SharedQue == 1) OpenSharedQue();
}

void Crawler::OpenSharedQue() {
  server_->ShareLinks(settings_.TableServer);
  const std::int32_t parallel = ParallelOn() ? settings_.Parallel : 1;
  leases_ = std::make_unique<SiteLeases>(
      std::make_unique<LeaseBook>(settings_.TableServer, ThisRobot(), settings_.LeaseSeconds),
      ports_.clock, std::chrono::seconds(settings_.LeaseSeconds),
      SiteLeases::MostLeases(parallel, settings_.PerHost));
  leases_->OnLost = [this](const std::string& site) { DropLostSite(site); };
  sharedView_.UseLeases(leases_.get());
}

void Crawler::CloseServerTables() noexcept {
  // The session's work is committed by now (or gone): the sites go back to
  // the other robots only after the deletes of their saved pages' addresses,
  // and after the requests fetched ahead are ended, so that the next robot
  // on a site does not find this one's requests still in flight there.
  if (leases_) {
    http_.DropAhead();
    leases_->ReleaseAll();
  }
  sharedView_.UseLeases(nullptr);
  leases_.reset();
  batch_.UseStore(nullptr);
  queView_.UseStore(nullptr);
  server_.reset();
}

std::string Crawler::TakeSharedUrl() {
  for (;;) {
    leases_->Tick();
    std::optional<std::string> head;
    std::string url;
    {
      TableWork work(Store(), {});
      // Empty records are deleted on the way, as the take always did.
      for (head = FirstAdmitted(server_->Que(), *leases_); head && head->empty();
           head = FirstAdmitted(server_->Que(), *leases_)) {
        server_->Que().Delete("");
      }
      url = head.value_or("");
      if (!url.empty() && reach_.AnyUnreachable() && !PassUnreachableSites(url)) url.clear();
      work.Commit();
    }
    // A site held whose addresses are all gone is given back; the deletes
    // of its last addresses are committed first, so that the robot that
    // takes it next does not find them again.
    std::vector<std::string> dry = leases_->DrySites(head);
    if (head && !head->empty() && leases_->Full() && leases_->IdleCheckDue()) {
      for (std::string& site : DrySitesAfter(server_->Que(), *leases_, *head)) {
        dry.push_back(std::move(site));
      }
    }
    if (!dry.empty()) {
      CommitBatch(true);
      ThrowTableFailure();
      for (const std::string& site : dry) leases_->Release(site);
      // With room for other sites, the que is looked at once more.
      if (!head) continue;
    }
    if (!url.empty() || head) return url;
    if (stopFlag_ || !leases_->OthersWorking()) return {};
    WaitForOtherRobots();
    if (stopFlag_) return {};
    leases_->ForgetOthers();
  }
}

void Crawler::WaitForOtherRobots() {
  // What this robot queued reaches the others before it waits for them.
  CommitBatch(true);
  ThrowTableFailure();
  ports_.view.SetStatusText("Waiting for the other robots' sites");
  ports_.view.SetSiteText("None");
  ports_.pump.Pump();
  // A quarter of a second in short sleeps, pumping, so that Stop acts at once; the
  // turns are counted too, so that a clock that does not move cannot hold
  // the session here.
  constexpr auto kTurn = std::chrono::milliseconds(10);
  constexpr std::int64_t kTurns = SiteLeases::kOthersInterval / kTurn;
  const auto until = ports_.clock.Monotonic() + SiteLeases::kOthersInterval;
  for (std::int64_t turn = 0; turn < kTurns && ports_.clock.Monotonic() < until; ++turn) {
    if (turn % 10 == 9 && files_.StopFilePresent()) {
      stats_.SetSessionEnd(SessionEnd::StopFile);
      stopFlag_ = true;
      options_.autoRun = true;
    }
    if (stopFlag_) return;
    std::this_thread::sleep_for(kTurn);
    ports_.pump.Pump();
  }
}

bool Crawler::OthersMayQueue() {
  return leases_ && !stopFlag_ && leases_->OthersWorking();
}

void Crawler::DropLostSite(const std::string& site) {
  http_.Pool().DropBefore(PastSite(site),
                          [&site](const std::string& url) { return SiteOf(url) != site; });
  if (!http_.AheadURL().empty() && SiteOf(http_.AheadURL()) == site) http_.DropAhead();
}

bool Crawler::SharedRequestMayGo(const std::string& site) {
  // A redirect of the cycle's page to another site is followed as a browser
  // would: one request, its own addresses crawled by whoever holds it.
  if (site != SiteOf(currentUrl_)) return true;
  try {
    return leases_->MaySend(site);
  } catch (const std::exception&) {
    return false;  // the server is out of reach: the next take says so
  }
}

void Crawler::TickLeases() {
  try {
    leases_->Tick();
  } catch (const std::exception&) {
    // The server is out of reach: the next take reports it, and a request
    // is sent only while its lease is known to hold (SharedRequestMayGo).
  }
}

std::int64_t Crawler::PagesCount() {
  return server_ ? server_->Pages().Count() : data_.Pages().RecordCount();
}

std::int64_t Crawler::QueCount() {
  return server_ ? server_->Que().Count() : data_.Que().RecordCount();
}

void Crawler::ShowQueCount() {
  if (server_) {
    server_->ShowQueCount(ports_.view, ports_.pump);
  } else {
    data_.ShowQueCount();
  }
}

std::int64_t Crawler::ShownQueCount() {
  return server_ ? server_->ShownQueCount() : data_.ShownQueCount();
}

void Crawler::ShowTableCounts() {
  if (server_) {
    server_->ShowTableCounts(ports_.view);
  } else {
    data_.ShowTableCounts();
  }
}

bool Crawler::QueHas(const std::string& url) {
  return server_ ? server_->Que().Find(url).has_value() : data_.Que().FindKey(url);
}

bool Crawler::RemoveFromQue(const std::string& url) {
  if (server_) return server_->RemoveFromQue(url);
  if (!data_.Que().FindKey(url)) return false;
  data_.Que().Delete();
  return true;
}

bool Crawler::PageSaved(const std::string& url) {
  return server_ ? server_->Pages().Find(url).has_value() : data_.Pages().FindKey(url);
}

void Crawler::AppendPageRecord(std::vector<std::string> record) {
  if (server_) {
    server_->Pages().AppendIfAbsent(record);
  } else {
    data_.Pages().AppendRecordIfAbsent(std::move(record));
  }
}

void Crawler::Requeue(const std::string& url) {
  if (server_) {
    server_->Que().AppendIfAbsent({url});
  } else {
    data_.Que().AppendRecord({url});
  }
}

std::unique_ptr<LinkTables> Crawler::CycleLinkTables() {
  if (server_) {
    auto tables =
        std::make_unique<ServerLinkTables>(*server_, knownLinks_, ports_.view, ports_.pump);
    if (ParallelOn()) tables->KeepQueAppends(&scheduler_.Appends());
    return std::make_unique<QueuedResponses>(std::move(tables), responses_, currentUrl_);
  }
  auto tables = std::make_unique<SessionLinkTables>(data_, knownLinks_);
  tables->RecordQueuedFrom(responses_, currentUrl_);
  if (ParallelOn()) tables->KeepQueAppends(&scheduler_.Appends());
  return tables;
}

void Crawler::FlushCycleLinks() {
  if (server_) server_->FlushLinks();
}

bool Crawler::KeepRedirectTarget(const std::string& target) {
  if (server_) {
    ServerLinkTables tables(*server_, knownLinks_, ports_.view, ports_.pump);
    return quarvel::KeepRedirectTarget(tables, *server_, target);
  }
  SessionLinkTables tables(data_, knownLinks_);
  return quarvel::KeepRedirectTarget(tables, data_.Que(), target);
}

std::string Crawler::FirstQueUrl() {
  return server_->FirstUrl();
}

void Crawler::NoteNoServerResponses() {
  // Once a run: every session on that server would say the same.
  if (std::exchange(noServerResponsesNoted_, true)) return;
  ports_.view.ShowNotice(
      "The tables are on " + server_->Store().Describe() +
      "; it holds no Responses table, so requests are not recorded (harvik-tables "
      "create --server CONNINFO adds it)");
}

void Crawler::ServerLost(const std::exception& e) {
  // Nothing taken is lost: a URL leaves the que only in the work that saves
  // its page, and the open work went with the connection.
  stats_.SetConnectionLost();
  ports_.prompter.ShowMessage(std::string("The connection to the table server has been lost: ") +
                                  e.what() + "\nThe que keeps every URL whose page was not saved.",
                              MessageIcon::None);
}

}  // namespace quarvel
