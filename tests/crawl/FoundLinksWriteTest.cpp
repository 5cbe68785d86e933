// found.txt during a session with "/savefilesfound": rewritten whole, so at
// most once per Crawler::kFoundLinksInterval of the clock's monotonic time
// and once more at the session end, and always by a rename, so that it is
// never seen half-written. The renames are watched with inotify on the
// program folder and stamped with the fake clock, which moves 2 ms on every
// pump (a page cycle here takes some forty pumps, a third of the interval).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "SessionFixture.h"

namespace quarvel {
namespace {

using testing::HttpResponse;
using ::testing::IsEmpty;
using testing::SavablePage;
using namespace std::chrono_literals;

// The monotonic times at which found.txt was renamed into the folder.
class FoundTxtWatch {
 public:
  explicit FoundTxtWatch(const std::filesystem::path& folder)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) watching_ = ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO) >= 0;
  }
  ~FoundTxtWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FoundTxtWatch(const FoundTxtWatch&) = delete;
  FoundTxtWatch& operator=(const FoundTxtWatch&) = delete;

  bool Watching() const { return watching_; }
  // Reads the pending events; each rename onto found.txt is stamped `now`.
  void Drain(std::chrono::steady_clock::time_point now) {
    alignas(inotify_event) char buffer[4096];
    for (int reads = 0; reads < 1000; ++reads) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string(event->name) == "found.txt") writes.push_back(now);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
  std::vector<std::chrono::steady_clock::time_point> writes;

 private:
  int fd_ = -1;
  bool watching_ = false;
};

class FoundLinksWriteTest : public testing::SessionFixture {};

TEST_F(FoundLinksWriteTest, RewrittenAtMostOncePerIntervalAndWholeAtTheEnd) {
  constexpr int kPages = 12;
  std::vector<std::string> urls;
  std::set<std::string> expected = {"http://old|x.htm"};
  data.Track().Open();
  for (int i = 0; i < kPages; ++i) {
    const std::string n = std::to_string(i);
    const std::string url = "http://www.a.org/p" + n + ".htm";
    urls.push_back(url);
    server.Serve("www.a.org", "/p" + n + ".htm",
                 HttpResponse::Page(SavablePage(
                     n, "<a href=\"l" + n + "a.htm\">a</a> <a href=\"l" + n + "b.htm\">b</a>")));
    // Known already, so that they are found but not queued.
    data.Track().AppendRecord({"http://www.a.org/l" + n + "a.htm"});
    data.Track().AppendRecord({"http://www.a.org/l" + n + "b.htm"});
    expected.insert(url + "|l" + n + "a.htm");
    expected.insert(url + "|l" + n + "b.htm");
  }
  data.Track().Close();
  Queue(urls);
  settings.FollowLinks = 1;
  crawler.Options().saveFoundLinks = true;
  crawler.Files().FoundLinks().insert("http://old|x.htm");  // as loaded at start-up

  FoundTxtWatch watch(folder.path());
  ASSERT_TRUE(watch.Watching());
  pump.onPump = [&](int) {
    watch.Drain(clock.monotonic);
    clock.Advance(2ms);
  };
  const auto started = clock.monotonic;
  crawler.RunSession();
  watch.Drain(clock.monotonic);
  const auto elapsed = clock.monotonic - started;

  EXPECT_EQ(StoredUrls().size(), static_cast<std::size_t>(kPages));
  // During the session: at least one rewrite, never two within the
  // interval, fewer than one per page; then one more at the end.
  const std::vector<std::chrono::steady_clock::time_point>& writes = watch.writes;
  ASSERT_GE(writes.size(), 2u);
  const std::size_t during = writes.size() - 1;
  for (std::size_t i = 1; i < during; ++i) {
    EXPECT_GE(writes[i] - writes[i - 1], Crawler::kFoundLinksInterval) << i;
  }
  EXPECT_LT(during, static_cast<std::size_t>(kPages));
  EXPECT_LE(during, static_cast<std::size_t>(1 + elapsed / Crawler::kFoundLinksInterval));
  EXPECT_EQ(writes.back(), clock.monotonic);  // at the session end, after the last pump

  // The last rewrite holds every link, in byte order.
  EXPECT_EQ(crawler.Files().FoundLinks(), expected);
  std::string whole;
  for (const std::string& line : expected) whole += line + "\r\n";
  EXPECT_EQ(folder.Read("found.txt"), whole);
  std::vector<std::string> leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".found.txt", 0) == 0) leftovers.push_back(name);
  }
  EXPECT_THAT(leftovers, IsEmpty());
}

}  // namespace
}  // namespace quarvel
