#include "data/QueFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/TextSearch.h"
#include "support/Fakes.h"
#include "support/ProgramFolder.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using testing::FakeClock;
using testing::RawDb;

// A clock that moves on by `step` each time it is read, so that an import's
// batches run out of time without anyone waiting.
class TickingClock : public FakeClock {
 public:
  explicit TickingClock(std::chrono::milliseconds step) : step_(step) {}
  std::chrono::steady_clock::time_point Monotonic() const override {
    now_ += step_;
    return now_;
  }

 private:
  std::chrono::milliseconds step_;
  mutable std::chrono::steady_clock::time_point now_{};
};

struct QueFileTest : testing::ProgramFolderTest {
  FakeClock clock;
  QueImportPorts Ports(const Clock& c) { return QueImportPorts{view, prompter, pump, c}; }
  std::vector<std::string> Keys(const char* file, const char* table, const char* field) {
    return RawDb(folder / file)
        .Column(std::string("SELECT \"") + field + "\" FROM \"" + table + "\" ORDER BY 1");
  }
  std::vector<std::string> Que() { return Keys("que.dat", "Que", "URL"); }
  std::vector<std::string> Track() { return Keys("track.dat", "Track", "TRACK"); }

  // 20,000 lines: addresses in mixed case, repeated ones, addresses the que or
  // the track table already hold, and lines that are not taken, with all
  // three line ends.
  std::string LargeFile() {
    std::string bytes;
    const char* ends[] = {"\r\n", "\n", "\r"};
    for (int i = 0; i < 20000; ++i) {
      std::string line;
      switch (i % 10) {
        case 0:
          line = "https://s/" + std::to_string(i);
          break;
        case 1:
          line = "ftp://s/" + std::to_string(i);
          break;
        case 2:
          line = "http:/";
          break;
        case 3:
          line = "HTTP://Mixed.Case/" + std::to_string(i);
          break;
        case 4:
          line = "http://again/" + std::to_string(i % 700);
          break;
        case 5:
          line = "http://queued/" + std::to_string(i % 50);
          break;
        case 6:
          line = "http://known/" + std::to_string(i % 50);
          break;
        default:
          line = "http://new/" + std::to_string(i);
          break;
      }
      bytes += line + ends[i % 3];
    }
    return bytes;
  }
};

// The records the import keeps: a taken line goes into the que; only a line
// the que took goes into the track table, where a record it holds stays alone.
TEST_F(QueFileTest, ALargeFileKeepsTheRecordsOfTheLineRules) {
  RawDb(folder / "que.dat").InsertRows("Que", {"URL"}, 50, [](long long i, auto& v) {
    v[0] = "http://queued/" + std::to_string(i);
  });
  RawDb(folder / "track.dat").InsertRows("Track", {"TRACK"}, 50, [](long long i, auto& v) {
    v[0] = "http://known/" + std::to_string(i);
  });
  const std::string bytes = LargeFile();
  folder.Write("list.txt", bytes);

  // The same rules applied line by line to sets of keys.
  const std::vector<std::string> queBefore = Que(), trackBefore = Track();
  std::set<std::string> que(queBefore.begin(), queBefore.end());
  std::set<std::string> track(trackBefore.begin(), trackBefore.end());
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", start);
    const std::string line = bytes.substr(start, end - start);
    start = end + (bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    std::string head = line.substr(0, 7);
    std::transform(head.begin(), head.end(), head.begin(), ::tolower);
    if (head == "http://" && que.insert(line).second) track.insert(line);
  }

  // Small batches, so that refused keys fall inside open work.
  LoadQueFile(files, Ports(clock), folder / "list.txt", QueImportOptions{.batchLines = 997});
  EXPECT_EQ(Que(), std::vector<std::string>(que.begin(), que.end()));
  EXPECT_EQ(Track(), std::vector<std::string>(track.begin(), track.end()));
  EXPECT_TRUE(prompter.messages.empty());
  EXPECT_EQ(view.left, FormatCount(static_cast<std::int64_t>(que.size())));
  EXPECT_FALSE(files.Que().Active());
  EXPECT_FALSE(files.Track().Active());
}

// A long import of addresses in random order keeps its write-ahead logs a
// small part of what it writes: they go into the files between batches, and
// a batch ends early once a log outgrows its share of its file. Without that
// the logs of one batch of 20,000 such lines hold nearly every page of both
// tables.
TEST_F(QueFileTest, ALongImportNeedsLittleMoreSpaceThanItsResult) {
  constexpr int kLines = 60000;
  std::vector<int> order(kLines);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(1));
  std::string bytes;
  for (const int i : order) {
    bytes +=
        "http://www.site" + std::to_string(i % 97) + ".org/page" + std::to_string(i) + ".htm\n";
  }
  folder.Write("list.txt", bytes);
  const auto space = [&] {
    std::uintmax_t total = 0;
    for (const char* name : {"que.dat", "que.dat-wal", "track.dat", "track.dat-wal"}) {
      std::error_code ec;
      const std::uintmax_t size = std::filesystem::file_size(folder / name, ec);
      if (!ec) total += size;
    }
    return total;
  };
  std::uintmax_t peak = 0;
  QueImportOptions options;
  options.onLine = [&](std::int64_t done, std::int64_t) {
    if (done % 64 == 0) peak = std::max(peak, space());
  };
  LoadQueFile(files, Ports(clock), folder / "list.txt", options);
  const std::uintmax_t result = space();
  EXPECT_EQ(Que().size(), static_cast<size_t>(kLines));
  EXPECT_LE(peak, result * 3 / 2) << "peak " << peak << " bytes for a result of " << result;
}

// The status text counts the lines read, at most once per progress interval,
// and ends with "Idle"; a batch ends when its time is up.
TEST_F(QueFileTest, ShowsTheLinesReadWhileItRuns) {
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += "http://a/" + std::to_string(i) + "\n";
  folder.Write("list.txt", bytes);
  // Each reading of the clock is 1 ms: a batch of 100 ms holds about 100
  // lines, so about 200 batches, and a progress text every 250 ms.
  TickingClock ticking(std::chrono::milliseconds(1));
  LoadQueFile(files, Ports(ticking), folder / "list.txt",
              QueImportOptions{.interval = std::chrono::milliseconds(100), .batchLines = 100000});
  EXPECT_GT(pump.count, 150);
  EXPECT_LT(pump.count, 250);
  ASSERT_GE(view.statusHistory.size(), 10U);
  EXPECT_LT(view.statusHistory.size(), 120U);
  EXPECT_EQ(view.statusHistory.front(), "Importing que: 0 lines");
  EXPECT_EQ(view.statusHistory[view.statusHistory.size() - 2], "Importing que: 20,000 lines");
  EXPECT_EQ(view.statusHistory.back(), "Idle");
  std::int64_t last = -1;
  for (size_t i = 0; i + 1 < view.statusHistory.size(); ++i) {
    const std::string& text = view.statusHistory[i];
    ASSERT_EQ(text.rfind("Importing que: ", 0), 0U) << text;
    std::string digits = text.substr(15, text.find(' ', 15) - 15);
    digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
    EXPECT_GT(std::stoll(digits), last) << text;
    last = std::stoll(digits);
  }
  EXPECT_EQ(Que().size(), 20000U);
}

// Between batches the import holds no lock: another connection, with no
// busy wait at all, writes to the que and the track table, and its records
// stay beside the imported ones.
TEST_F(QueFileTest, AnotherConnectionWritesBetweenBatches) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += "http://a/" + std::to_string(i) + "\n";
  folder.Write("list.txt", bytes);
  std::vector<int> results;
  long long seenBefore = -1;
  bool grew = true;
  pump.onPump = [&](int n) {
    // Only while the import holds both tables: not the que count shown after.
    if (!files.Track().Active()) return;
    RawDb que(folder / "que.dat");
    const long long seen = que.Count("Que");
    grew = grew && seen > seenBefore;
    seenBefore = seen;
    results.push_back(
        que.Exec("INSERT INTO Que (URL) VALUES ('http://other/" + std::to_string(n) + "')"));
    results.push_back(
        RawDb(folder / "track.dat")
            .Exec("INSERT INTO Track (TRACK) VALUES ('http://other/" + std::to_string(n) + "')"));
  };
  LoadQueFile(files, Ports(clock), folder / "list.txt", QueImportOptions{.batchLines = 1000});
  EXPECT_EQ(results, std::vector<int>(10, SQLITE_OK));
  EXPECT_TRUE(grew) << "each batch is committed before the pump";
  EXPECT_EQ(Que().size(), 5005U);
  EXPECT_EQ(Track().size(), 5005U);
}

// A file that cannot be read adds nothing and shows no progress; the message
// keeps its first line and says why on the line below: a missing file, a
// folder, a FIFO (refused, not waited on), a file the user may not read (as
// an unprivileged user: root reads anything).
TEST_F(QueFileTest, AFileThatCannotBeReadShowsTheErrorWithItsReason) {
  std::filesystem::create_directory(folder / "lists");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"missing.txt", ": no such file"},
      {"lists", ": a folder, not a file"},
      {"pipe", ": a FIFO, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompter.messages.clear();
    view.statusHistory.clear();
    LoadQueFile(files, Ports(clock), folder / c.name);
    ASSERT_EQ(prompter.messages.size(), 1U);
    EXPECT_EQ(prompter.messages[0].text,
              "Error loading Que File.\n" + (folder / c.name).string() + c.reason);
    EXPECT_THAT(view.statusHistory, ElementsAre("Idle"));
  }
  EXPECT_TRUE(Que().empty());

  folder.Write("secret.txt", "http://a/\n");
  ::chmod((folder / "secret.txt").c_str(), 0200);
  ::chmod(folder.path().c_str(), 0777);
  for (const char* name : {"harvik.dat", "que.dat", "track.dat"})
    ::chmod((folder / name).c_str(), 0666);
  const std::string shown = testing::RunUnprivileged([&]() -> std::string {
    prompter.messages.clear();
    LoadQueFile(files, Ports(clock), folder / "secret.txt");
    return prompter.messages.empty() ? "no message" : prompter.messages[0].text;
  });
  EXPECT_EQ(shown,
            "Error loading Que File.\n" + (folder / "secret.txt").string() + ": Permission denied");
  EXPECT_TRUE(Que().empty());
}

}  // namespace
}  // namespace quarvel
