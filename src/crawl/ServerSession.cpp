#include "crawl/ServerSession.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/TextSearch.h"
#include "data/ServerLeaseList.h"

namespace quarvel {

ServerSession::ServerSession(const std::string& conninfo)
    : store_(std::make_unique<ServerStore>(conninfo)) {}

void ServerSession::ShareLinks(const std::string& conninfo) {
  store_->RetryCancelled(true);
  links_ = std::make_unique<ServerStore>(conninfo);
  links_->RetryCancelled(true);
}

void ServerSession::QueueLink(const std::string& url) {
  if (links_) {
    heldQue_.insert(url);
  } else {
    Que().AppendIfAbsent({url});
  }
}

void ServerSession::TrackLink(const std::string& url) {
  if (links_) {
    heldTrack_.insert(url);
  } else {
    Track().AppendIfAbsent({url});
  }
}

void ServerSession::FlushLinks() {
  // Que first, as everywhere: a tracked address is never queued again.
  const auto append = [](RecordTable& table, std::set<std::string>& held) {
    if (held.empty()) return;
    std::vector<Record> records;
    records.reserve(held.size());
    for (const std::string& url : held) records.push_back({url});
    held.clear();
    table.AppendAllIfAbsent(records);
  };
  if (!links_) return;
  append(links_->Table("Que"), heldQue_);
  append(links_->Table("Track"), heldTrack_);
}

std::string ServerSession::FirstUrl() {
  for (;;) {
    const std::optional<Record> first = Que().First();
    if (!first) return {};
    if (!first->empty() && !first->front().empty()) return first->front();
    Que().Delete(first->empty() ? std::string() : first->front());
  }
}

void ServerSession::ShowQueCount(MainView& view, EventPump& pump) {
  shownQueCount_ = Que().Count();
  view.SetLeftText(FormatCount(shownQueCount_));
  pump.Pump();
}

void ServerSession::ShowTableCounts(MainView& view) {
  view.SetStatusPanel(0, "Database: " + FormatCount(Pages().Count()));
  view.SetStatusPanel(1, "Que: " + FormatCount(Que().Count()));
  view.SetStatusPanel(2, "Track: " + FormatCount(Track().Count()));
}

void ShowServerCounts(const std::string& conninfo, MainView& view, EventPump& pump) {
  ServerSession session(conninfo);
  session.ShowQueCount(view, pump);
  session.ShowTableCounts(view);
  view.ShowNotice("The tables are on " + session.Store().Describe());
}

void AddStartAddress(const std::string& conninfo, const std::string& url) {
  ServerSession session(conninfo);
  // Que first, as everywhere: a tracked address is never queued again.
  session.Store().BeginWork();
  session.Que().AppendIfAbsent({url});
  session.Track().AppendIfAbsent({url});
  session.Store().CommitWork();
}

namespace {

// The tables a flush of `name` empties; none for a name that is no flush.
std::vector<const char*> FlushedTables(const std::string& name) {
  static const std::pair<const char*, const char*> kFlushes[] = {
      {"database", "Pages"}, {"que", "Que"}, {"track", "Track"}, {"responses", "Responses"}};
  std::vector<const char*> tables;
  for (const auto& [flush, table] : kFlushes) {
    if (name == flush || name == "all") tables.push_back(table);
  }
  return tables;
}

void EmptyTables(TableStore& store, const std::vector<const char*>& tables) {
  for (const char* table : tables) {
    if (store.Has(table)) store.Table(table).Empty();
  }
}

}  // namespace

bool FlushServerTables(const std::string& conninfo, const std::string& name, bool force) {
  const std::vector<const char*> tables = FlushedTables(name);
  if (tables.empty()) return false;
  if (!force) {
    RefuseWhileOthersCrawl(conninfo,
                           "or give /force before /flush:" + name + " to empty the tables anyway.");
  }
  ServerSession session(conninfo);
  EmptyTables(session.Store(), tables);
  return true;
}

namespace {

// Clear Responses on the server: the store is asked first whether it holds
// the table, since without it there is nothing to ask about.
void ClearServerResponses(const std::string& conninfo, const char* question, Prompter& prompter) {
  try {
    ServerSession session(conninfo);
    if (!session.Store().Has("Responses")) {
      prompter.ShowMessage("There is no responses table on the server: nothing is recorded.",
                           MessageIcon::Information);
      return;
    }
    if (prompter.Confirm(question)) session.Store().Table("Responses").Empty();
  } catch (const EngineError& e) {
    prompter.ShowMessage(std::string("The table on the server was not emptied: ") + e.what(),
                         MessageIcon::Error);
  }
}

}  // namespace

void ClearServerTable(const std::string& conninfo, ServerClear which, Prompter& prompter,
                      MainView& view, EventPump& pump) {
  struct ClearCommand {
    const char* question;
    const char* flush;
  };
  // The questions of the commands on the files.
  static const ClearCommand kCommands[] = {
      {"Delete all URLs in que to be indexed?", "que"},
      {"Delete the contents of the track file?", "track"},
      {"Delete the contents of Database?", "database"},
      {"Delete the contents of the responses file?", "responses"},
  };
  const ClearCommand& command = kCommands[static_cast<int>(which)];
  if (which == ServerClear::Responses) {
    ClearServerResponses(conninfo, command.question, prompter);
    return;
  }
  const bool yes = prompter.Confirm(command.question);
  bool emptied = false;
  try {
    // Robots crawling the tables meanwhile: a second question, No keeps
    // the table.
    const bool empty = yes && ConfirmDespiteOthers(conninfo, prompter,
                                                   "or choose Yes to empty the table anyway. "
                                                   "Empty it anyway?");
    ServerSession session(conninfo);
    if (empty) {
      EmptyTables(session.Store(), FlushedTables(command.flush));
      emptied = true;
      if (which == ServerClear::Que) view.SetDoneText("0");
    }
    session.ShowQueCount(view, pump);
    session.ShowTableCounts(view);
  } catch (const EngineError& e) {
    // Asked to empty nothing, a server out of reach only keeps the counts
    // shown; asked to empty a table, the user learns it was not emptied.
    if (yes) {
      prompter.ShowMessage(std::string(emptied ? "The table on the server was emptied, but its "
                                                 "counts cannot be shown: "
                                               : "The table on the server was not emptied: ") +
                               e.what(),
                           MessageIcon::Error);
    }
  }
}

bool ServerLinkTables::InTrack(const std::string& url) {
  if (known_.Contains(url)) return true;
  if (!session_.Track().Find(url)) return false;
  known_.Insert(url);
  return true;
}

void ServerLinkTables::AppendToQue(const std::string& url) {
  // Another robot may have queued it since the lookup: it is queued all
  // the same.
  session_.QueueLink(url);
  if (queAppends_) queAppends_->push_back(url);
}

void ServerLinkTables::AppendToTrack(const std::string& url) {
  session_.TrackLink(url);
  known_.Insert(url);
}

bool KeepRedirectTarget(LinkTables& tables, ServerSession& session, const std::string& target) {
  if (!tables.InTrack(target)) tables.AppendToTrack(target);
  session.FlushLinks();
  return session.RemoveFromQue(target);
}

}  // namespace quarvel
