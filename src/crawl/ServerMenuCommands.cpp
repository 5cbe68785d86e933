#include "crawl/ServerMenuCommands.h"

#include "crawl/ServerSession.h"

namespace quarvel {

void AddToServerQue(const std::string& conninfo, Prompter& prompter, MainView& view,
                    EventPump& pump) {
  const std::string url = prompter.Input("Add New URL", "New URL:", "http://");
  // Cancel returns the initial text; it and anything as short change nothing.
  if (url.size() <= 7) return;
  try {
    ServerSession session(conninfo);
    if (session.Que().Find(url) || session.Track().Find(url)) {
      prompter.ShowMessage("URL already in the Que or Track File.", MessageIcon::Error);
    } else {
      // Que first, as everywhere: a tracked address is never queued again.
      session.Store().BeginWork();
      session.Que().AppendIfAbsent({url});
      session.Track().AppendIfAbsent({url});
      session.Store().CommitWork();
      session.ShowQueCount(view, pump);
    }
    session.ShowTableCounts(view);
  } catch (const EngineError& e) {
    prompter.ShowMessage(std::string("The URL was not added to the que on the server: ") + e.what(),
                         MessageIcon::Error);
  }
}

}  // namespace quarvel
