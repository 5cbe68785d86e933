#pragma once

// The session's table work when the tables are on a server ([PATHS] SERVER):
// the same steps as on the files (take the que's first URL and keep it there
// until its page is saved, look links up in the que, track and pages tables,
// append when absent, save a page), through the store interface. A step's
// work is one transaction on the server, or part of the session's batch when
// one is open (see TableWork and TableBatch).

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis/Links.h"
#include "crawl/SessionLinkTables.h"
#include "data/RecordStore.h"
#include "data/ServerTables.h"
#include "ports/EventPump.h"
#include "ports/MainView.h"
#include "ports/Prompter.h"

namespace quarvel {

// The three tables of a server store opened for a session.
class ServerSession {
 public:
  // Connects; throws EngineError with the server's words when it cannot.
  explicit ServerSession(const std::string& conninfo);

  TableStore& Store() { return *store_; }
  RecordTable& Pages() { return store_->Table("Pages"); }
  RecordTable& Que() { return store_->Table("Que"); }
  RecordTable& Track() { return store_->Table("Track"); }

  // With the que shared by several robots: the links found are held until
  // FlushLinks, which queues them in one statement and then tracks them in
  // another, each in key order, on a second connection whose statements
  // each commit at once (and are run again when the server cancels them).
  // Two robots' open works that queued the same links in a different order
  // would wait for each other (a deadlock the server ends by cancelling
  // one); statements of their own that take their rows in one order never
  // do, and a page costs two commits instead of two per link. A link queued
  // so stays queued when its page's work is rolled back, which loses
  // nothing: the page stays in the que and is crawled again.
  void ShareLinks(const std::string& conninfo);
  bool SharesLinks() const { return links_ != nullptr; }
  // A link into the que and the track table: held with shared links, else
  // at once in the open work.
  void QueueLink(const std::string& url);
  void TrackLink(const std::string& url);
  // True for a link held for the que.
  bool HoldsQueuedLink(const std::string& url) const { return heldQue_.contains(url); }
  // Queues and tracks the links held (nothing without shared links); throws
  // EngineError when the server refuses.
  void FlushLinks();

  // The que's first URL that is not empty, left in the que; empty records
  // are deleted on the way. "" when the que holds none.
  std::string FirstUrl();
  // Deletes `url` from the que; false when it was not there.
  bool RemoveFromQue(const std::string& url) { return Que().Delete(url); }

  // The Left label and the status bar's counts, as the files show them.
  void ShowQueCount(MainView& view, EventPump& pump);
  std::int64_t ShownQueCount() const { return shownQueCount_; }
  void ShowTableCounts(MainView& view);

 private:
  std::unique_ptr<ServerStore> store_;
  std::unique_ptr<ServerStore> links_;
  std::set<std::string> heldQue_;
  std::set<std::string> heldTrack_;
  std::int64_t shownQueCount_ = 0;
};

// The Left label and the status bar's counts of the server's tables, for
// the program's start, and the status bar's notice of which store is in
// use (never a password); throws EngineError with the server's words.
void ShowServerCounts(const std::string& conninfo, MainView& view, EventPump& pump);

// A start address given on the command line, into the server's que and
// track table; one they hold already is left as it is.
void AddStartAddress(const std::string& conninfo, const std::string& url);

// The command line's /flush:NAME on the server's tables: `name` is
// database, que, track, responses or all (a responses table the server
// lacks is left out). False for any other name, with nothing done. Unless
// `force`, throws OtherRobotsCrawling, with nothing emptied, while other
// robots hold live leases on the tables (the message names them).
bool FlushServerTables(const std::string& conninfo, const std::string& name, bool force = false);

// The Database menu's commands that empty one table, on the server's tables.
enum class ServerClear { Que, Track, Database, Responses };

// Clear Que, Clear Track File, Clear Database and Clear Responses when the
// tables are on a server: the same question as on the files, and a second
// one naming the other robots when some crawl the tables; on Yes the table
// is emptied as the command line's flush empties it, and Clear Que sets the
// Done label to 0. Clear Responses on a server without the responses table
// says so as the files' command does without its file, and asks nothing.
// Then, whatever the answer, the Left label and the status bar show
// the server's counts. A failure of the server (it cannot be reached, the
// connection is lost, its own error) shows its words in the error box and
// leaves the counts as they were shown.
void ClearServerTable(const std::string& conninfo, ServerClear which, Prompter& prompter,
                      MainView& view, EventPump& pump);

// What Database > Repair says when the tables are on a server, where the
// repair of damaged table files does not apply.
inline constexpr const char* kRepairOnServerText =
    "Repair does not apply to tables on a server: the server keeps them sound itself and has "
    "its own tools for it.";

// Link extraction on the server's tables, remembering the track table's
// addresses seen as the file tables' adapter does (the links held by a
// shared que's session count as queued).
class ServerLinkTables : public LinkTables {
 public:
  ServerLinkTables(ServerSession& session, KnownLinks& known, MainView& view, EventPump& pump)
      : session_(session), known_(known), view_(view), pump_(pump) {}

  void KeepQueAppends(std::vector<std::string>* appends) { queAppends_ = appends; }

  void RefreshQueAndTrack() override {}
  bool InTrack(const std::string& url) override;
  bool InQue(const std::string& url) override {
    return session_.HoldsQueuedLink(url) || session_.Que().Find(url).has_value();
  }
  bool InDatabase(const std::string& url) override {
    return session_.Pages().Find(url).has_value();
  }
  void AppendToQue(const std::string& url) override;
  void AppendToTrack(const std::string& url) override;
  void ShowQueCount() override { session_.ShowQueCount(view_, pump_); }

 private:
  ServerSession& session_;
  KnownLinks& known_;
  MainView& view_;
  EventPump& pump_;
  std::vector<std::string>* queAppends_ = nullptr;
};

// A redirect's final address on the server: tracked, and out of the que
// (true when it was queued).
bool KeepRedirectTarget(LinkTables& tables, ServerSession& session, const std::string& target);

}  // namespace quarvel
