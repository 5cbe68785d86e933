#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crawl/Crawler.h"
#include "crawl/QueuedResponses.h"
#include "crawl/RedirectTarget.h"

namespace quarvel {

void Crawler::OpenServerTables() {
  server_ = std::make_unique<ServerSession>(settings_.TableServer);
  batch_.UseStore(&server_->Store());
  queView_.UseStore(&server_->Store());
  if (!responses_.BeginOnStore(server_->Store())) NoteNoServerResponses();
}

void Crawler::CloseServerTables() noexcept {
  batch_.UseStore(nullptr);
  queView_.UseStore(nullptr);
  server_.reset();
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
