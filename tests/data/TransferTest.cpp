// Import and export of the three tables on real table files in a temporary
// program folder: the reading rules, the database line's fields, the gauge,
// batches and failures, the files an export writes, and the six commands
// with their questions.

#include "data/Transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/FaultSeam.h"
#include "support/Fakes.h"
#include "support/ProgramFolder.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RawDb;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

struct RecordingGauge : TransferGauge {
  void SetGauge(int percent) override { values.push_back(percent); }
  std::vector<int> values;
};

// The progress window as the commands see it: it runs the transfer at once
// and remembers what was done to it, "Close" with the number of messages
// shown by then.
struct FakeTransferWindow : TransferWindow {
  explicit FakeTransferWindow(const testing::FakePrompter& prompter) : prompter_(prompter) {}
  void SetOperationText(const std::string& text) override { operation = text; }
  void SetGauge(int percent) override { gauge.push_back(percent); }
  void SetCloseEnabled(bool enabled) override {
    log.push_back(std::string(enabled ? "close on" : "close off") + " after " +
                  std::to_string(prompter_.messages.size()) + " messages");
  }
  void ShowOutcome(const std::string& text) override { outcome = text; }
  void ShowModal(const std::string& file, const std::function<void()>& shown) override {
    files.push_back(file);
    outcome.clear();
    shown();
  }
  std::string operation, outcome;
  std::vector<int> gauge;
  Lines log, files;

 private:
  const testing::FakePrompter& prompter_;
};

struct TransferTest : testing::ProgramFolderTest {
  testing::FakeClock clock;
  RecordingGauge gauge;
  QueImportPorts Ports() { return {view, prompter, pump, clock}; }

  Lines Column(const char* file, const std::string& sql) {
    return RawDb(folder / file).Column(sql);
  }
  Lines Que() { return Column("que.dat", "SELECT URL FROM Que ORDER BY 1"); }
  Lines Track() { return Column("track.dat", "SELECT TRACK FROM Track ORDER BY 1"); }
  Lines Pages() {
    return Column("harvik.dat",
                  "SELECT Title||'|'||Description||'|'||Keywords||'|'||URL||'|'||LastModified||"
                  "'|'||FileSize||'|'||Email FROM Pages ORDER BY URL");
  }
  // The lines read by an import, the records written by an export.
  std::int64_t Run(TransferKind kind, const std::string& file, QueImportOptions options = {}) {
    const TransferResult result =
        RunTransfer(kind, files, Ports(), folder / file, gauge, std::move(options));
    return IsImport(kind) ? result.imported.lines : result.exported;
  }
  std::string Failure(const std::function<void()>& action) {
    try {
      action();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }
};

// How a que or track file is read: lines end at CR LF, LF or CR, a line
// with a NUL byte is skipped and the lines after it read on, only "http://" lines in any case are
// taken, exactly as written (bytes, blanks and length kept), and a repeated address is kept once.
TEST_F(TransferTest, QueAndTrackFilesAreReadByTheLineRules) {
  const std::string longLine = "http://long/" + std::string(10 * 1024 * 1024, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    Lines taken;
  };
  const Case cases[] = {
      {"the three kinds of line",
       "HTTP://Capital.Example/\r\nhttps://secure.example/\r\n\r\n",
       {"HTTP://Capital.Example/"}},
      {"LF only", "http://a/\nhttp://b/\n", {"http://a/", "http://b/"}},
      {"CR only", "http://a/\rhttp://b/", {"http://a/", "http://b/"}},
      {"mixed ends",
       "http://a/\r\n\nhttp://b/\r\rhttp://c/\n\r",
       {"http://a/", "http://b/", "http://c/"}},
      {"a line with a NUL byte is skipped",
       std::string("http://a/\nhttp://b\0/\nhttp://c/\n", 31),
       {"http://a/", "http://c/"}},
      {"binary bytes and blanks kept",
       "http://x/\xff\xfe\x01\x7f  \n  http://lead/\n",
       {"http://x/\xff\xfe\x01\x7f  "}},
      {"duplicates kept once", "http://d/\nhttp://d/\nhttp://D/\n", {"http://D/", "http://d/"}},
      {"a 10 MB line", longLine + "\r\nhttp://after/\r\n", {"http://after/", longLine}},
      {"an empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder.Write("list.txt", c.bytes);
    Run(TransferKind::ImportQue, "list.txt");
    EXPECT_EQ(Que(), c.taken);
    EXPECT_EQ(Track(), c.taken);
    files.EmptyTrackTable();
    Run(TransferKind::ImportTrack, "list.txt");
    EXPECT_EQ(Track(), c.taken);
    EXPECT_TRUE(Que() == c.taken);
    files.EmptyQueTable();
    files.EmptyTrackTable();
  }
  EXPECT_TRUE(prompter.messages.empty());
}

// With FollowHttps in the bound settings, que and track files take
// "https://" lines too (in any case), and still nothing else; off, they are
// skipped as before. The command line's que file is the same import.
TEST_F(TransferTest, HttpsLinesAreTakenWhenTheSettingsFollowHttps) {
  folder.Write("list.txt",
               "https://secure.example/\r\nHTTPS://Upper.Example/\r\nhttp://plain.example/\r\n"
               "https:/short.example/\r\nhttpsx://other.example/\r\nftp://ftp.example/\r\n");
  struct Case {
    int followHttps;
    Lines taken;
  };
  const Case cases[] = {
      {0, {"http://plain.example/"}},
      {1, {"HTTPS://Upper.Example/", "http://plain.example/", "https://secure.example/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.followHttps);
    CrawlSettings settings = testing::DefaultPaths();
    settings.FollowHttps = c.followHttps;
    files.BindDataFiles(settings);
    Run(TransferKind::ImportQue, "list.txt");
    EXPECT_EQ(Que(), c.taken);
    EXPECT_EQ(Track(), c.taken);
    files.EmptyQueTable();
    files.EmptyTrackTable();
    Run(TransferKind::ImportTrack, "list.txt");
    EXPECT_EQ(Track(), c.taken);
    EXPECT_TRUE(Que().empty());
    files.EmptyTrackTable();
  }
}

// A database line gives the fields up to its seventh "|" in table order;
// only a line that reaches the fourth field adds its URL to the track table.
TEST_F(TransferTest, DatabaseLinesFillTheFieldsInOrder) {
  struct Case {
    const char* line;
    const char* record;
    Lines track;
  };
  const Case cases[] = {
      {"T|D|K|http://u/", "T|D|K|http://u/|||", {"http://u/"}},
      {"T||K", "T||K||||", {}},
      {"http://saved/", "http://saved/||||||", {}},
      {"", "||||||", {}},
      {"a|b|c|", "a|b|c||||", {}},
      {"a|b|c||", "a|b|c||||", {""}},
      {"1|2|3|http://v/|Mon|99|m@x|extra|more", "1|2|3|http://v/|Mon|99|m@x", {"http://v/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    folder.Write("db.txt", std::string(c.line) + "\r\n");
    EXPECT_EQ(Run(TransferKind::ImportDatabase, "db.txt"), 1);
    EXPECT_THAT(Pages(), ElementsAre(c.record));
    EXPECT_EQ(Track(), c.track);
    files.EmptyDatabaseTable();
    files.EmptyTrackTable();
  }
  EXPECT_THAT(DatabaseFields("a|b"), ElementsAre("a", "b"));
}

// Records a table refuses for their key are skipped silently; the rest land.
// Of two lines with one address the first in the file wins, also where the
// later one sorts first.
TEST_F(TransferTest, RefusedRecordsAreSkippedAndTheRestLand) {
  RawDb(folder / "harvik.dat")
      .MustExec("INSERT INTO Pages (Title, URL) VALUES ('old', 'http://a/')");
  RawDb(folder / "track.dat").InsertKeys("Track", "TRACK", {"http://b/"});
  folder.Write("db.txt",
               "Z|||http://d/\nnew|||http://a/\nB|||http://b/\nC|||http://c/\nC again|||http://c/\n"
               "A|||http://d/\n");
  EXPECT_EQ(Run(TransferKind::ImportDatabase, "db.txt"), 6);
  EXPECT_THAT(Pages(), ElementsAre("old|||http://a/|||", "B|||http://b/|||", "C|||http://c/|||",
                                   "Z|||http://d/|||"));
  EXPECT_THAT(Track(), ElementsAre("http://a/", "http://b/", "http://c/", "http://d/"));
  EXPECT_TRUE(prompter.messages.empty());
}

// Every line of an import is accounted for: added, or skipped with its
// reason. A megabyte of binary bytes before the addresses no longer ends the
// import: its lines are skipped as binary and the addresses after it land.
TEST_F(TransferTest, EveryLineIsAddedOrCountedWithTheReasonItWasSkipped) {
  std::string binary;
  for (int line = 0; line < 1024; ++line) {
    for (int i = 0; i < 1023; ++i) {
      const auto byte = static_cast<char>((line * 131 + i * 7) % 256);
      binary += (byte == '\r' || byte == '\n') ? 'x' : byte;
    }
    binary[binary.size() - 500] = '\0';
    binary += '\n';
  }
  folder.Write("urls.txt", binary +
                               "\xff\xfe not text\nhttp://after/\n\nftp://x/\nhttp://after/\n"
                               "http://held/\n");
  folder.Write("db.txt", binary + "T|||http://p/\nT again|||http://p/\nhttp://plain/\n");
  RawDb(folder / "que.dat").InsertKeys("Que", "URL", {"http://held/"});
  RawDb(folder / "track.dat").InsertKeys("Track", "TRACK", {"http://held/"});
  struct Case {
    TransferKind kind;
    const char* file;
    ImportCounts counts;
    std::string summary;
  };
  const std::string addresses =
      "1 added, 1,029 skipped (1 empty, 2 not addresses, 1,024 with a NUL byte, 2 already held)";
  const Case cases[] = {
      {TransferKind::ImportTrack, "urls.txt", {1030, 1, 2, 1, 2, 1024}, addresses},
      {TransferKind::ImportQue, "urls.txt", {1030, 1, 2, 1, 2, 1024}, addresses},
      {TransferKind::ImportDatabase,
       "db.txt",
       {1027, 2, 1, 0, 0, 1024, 1},
       "2 added, 1,025 skipped (1,024 with a NUL byte, 1 already held), 1 without a \"|\" "
       "between fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(OperationText(c.kind));
    const ImportCounts got = RunTransfer(c.kind, files, Ports(), folder / c.file, gauge).imported;
    EXPECT_EQ(got.lines, c.counts.lines);
    EXPECT_EQ(got.added, c.counts.added);
    EXPECT_EQ(got.known, c.counts.known);
    EXPECT_EQ(got.empty, c.counts.empty);
    EXPECT_EQ(got.notAddress, c.counts.notAddress);
    EXPECT_EQ(got.binary, c.counts.binary);
    EXPECT_EQ(got.noSeparator, c.counts.noSeparator);
    EXPECT_EQ(got.added + got.Skipped(), got.lines);
    EXPECT_EQ(got.Summary(), c.summary);
  }
  EXPECT_THAT(Que(), ElementsAre("http://after/", "http://held/"));
  EXPECT_THAT(Track(), ElementsAre("http://after/", "http://held/", "http://p/"));
  EXPECT_EQ((ImportCounts{.lines = 2, .added = 2}.Summary()), "2 added");
  EXPECT_TRUE(prompter.messages.empty());
}

// The gauge goes from 0 to 100 with the lines or records done, and the
// window's messages run after every line of an import.
TEST_F(TransferTest, TheGaugeFollowsEveryLineAndRecordUpTo100) {
  folder.Write("seven.txt",
               "http://1/\nhttp://2/\nnot\nhttp://4/\nhttp://5/\nhttp://6/\nhttp://7/\n");
  const std::vector<int> sevenths = {14, 28, 42, 57, 71, 85, 100};
  for (TransferKind kind :
       {TransferKind::ImportQue, TransferKind::ImportTrack, TransferKind::ImportDatabase}) {
    gauge.values.clear();
    const int pumps = pump.count;
    EXPECT_EQ(Run(kind, "seven.txt"), 7);
    EXPECT_EQ(gauge.values, sevenths);
    EXPECT_GE(pump.count - pumps, 7);
  }
  // An export lets the window run at most once a millisecond: with the
  // clock standing still once, with a millisecond passing at every pump
  // after every record.
  for (const bool clockRuns : {false, true}) {
    SCOPED_TRACE(clockRuns ? "clock runs" : "clock stands");
    gauge.values.clear();
    pump.onPump = [&](int) {
      if (clockRuns) clock.Advance(std::chrono::milliseconds(1));
    };
    const int pumps = pump.count;
    EXPECT_EQ(Run(TransferKind::ExportTrack, "out.txt"), 6);  // the six addresses
    EXPECT_EQ(gauge.values, (std::vector<int>{16, 33, 50, 66, 83, 100, 100}));
    EXPECT_EQ(pump.count - pumps, clockRuns ? 6 : 1);
  }
  pump.onPump = nullptr;
}

// Export: the field of every record in index order, each line ended by CR
// LF; an empty table gives an empty file; an old file is replaced whole.
TEST_F(TransferTest, ExportWritesTheFieldInIndexOrderWithCrLf) {
  RawDb(folder / "que.dat").InsertKeys("Que", "URL", {"http://c/", "http://a/", "http://B/"});
  RawDb(folder / "track.dat").InsertKeys("Track", "TRACK", {"http://t\xff/"});
  RawDb(folder / "harvik.dat")
      .MustExec(
          "INSERT INTO Pages VALUES ('T2','D','K','http://z/','','',''),"
          "('T1','D','K','http://y/','L','S','E')");
  folder.Write("old.txt", "an old file that is longer than what replaces it\r\n");
  struct Case {
    TransferKind kind;
    std::string bytes;
  };
  const Case cases[] = {
      {TransferKind::ExportQue, "http://B/\r\nhttp://a/\r\nhttp://c/\r\n"},
      {TransferKind::ExportTrack, "http://t\xff/\r\n"},
      {TransferKind::ExportSaved, "http://y/\r\nhttp://z/\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.kind, "old.txt"), std::count(c.bytes.begin(), c.bytes.end(), '\n'));
    EXPECT_EQ(folder.Read("old.txt"), c.bytes);
  }
  files.EmptyQueTable();
  gauge.values.clear();
  EXPECT_EQ(Run(TransferKind::ExportQue, "old.txt"), 0);
  EXPECT_TRUE(std::filesystem::exists(folder / "old.txt"));
  EXPECT_EQ(std::filesystem::file_size(folder / "old.txt"), 0U);
  // No temporary file is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".old.txt"), std::string::npos) << entry.path();
  }
}

// An export that cannot write names the path and leaves what was there: a
// folder in place of the file, a path under a regular file, a folder the
// user may not write (as an unprivileged user: root writes anywhere).
TEST_F(TransferTest, AnExportThatCannotWriteNamesThePathAndKeepsTheOldFile) {
  RawDb(folder / "que.dat").InsertKeys("Que", "URL", {"http://a/"});
  std::filesystem::create_directory(folder / "folder.txt");
  folder.Write("plain", "a regular file");
  for (const std::string& path :
       {(folder / "folder.txt").string(), (folder / "plain" / "x.txt").string()}) {
    EXPECT_THAT(Failure([&] { RunTransfer(TransferKind::ExportQue, files, Ports(), path, gauge); }),
                HasSubstr("cannot write " + path));
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder / "folder.txt"));
  EXPECT_EQ(folder.Read("plain"), "a regular file");

  std::filesystem::create_directory(folder / "locked");
  folder.Write("locked/old.txt", "old\r\n");
  ::chmod(folder.path().c_str(), 0777);
  for (const char* name : {"harvik.dat", "que.dat", "track.dat"})
    ::chmod((folder / name).c_str(), 0666);
  ::chmod((folder / "locked").c_str(), 0555);
  const std::filesystem::path target = folder / "locked" / "old.txt";
  const std::string result = testing::RunUnprivileged([&]() -> std::string {
    if (::geteuid() == 0) return "still root";
    return Failure([&] { RunTransfer(TransferKind::ExportQue, files, Ports(), target, gauge); });
  });
  EXPECT_THAT(result, HasSubstr("cannot write " + target.string()));
  EXPECT_EQ(folder.Read("locked/old.txt"), "old\r\n");
  ::chmod((folder / "locked").c_str(), 0755);

  // A table the user may only read is exported all the same.
  ::chmod((folder / "que.dat").c_str(), 0444);
  const std::string exported = testing::RunUnprivileged([&]() -> std::string {
    return Failure(
        [&] { RunTransfer(TransferKind::ExportQue, files, Ports(), folder / "ro.txt", gauge); });
  });
  EXPECT_EQ(exported, "no failure");
  EXPECT_EQ(folder.Read("ro.txt"), "http://a/\r\n");
}

// An export writes through a symbolic link (the link stays, the file it
// names gets the records, a link to a file still to be made too) and keeps
// the permission bits of the file it replaces; a read-only file is refused
// and left as it was, as the save dialog refuses it.
TEST_F(TransferTest, AnExportWritesThroughALinkAndRefusesAReadOnlyFile) {
  RawDb(folder / "que.dat").InsertKeys("Que", "URL", {"http://a/"});
  std::filesystem::create_directory(folder / "real");
  folder.Write("real/list.txt", "old\r\n");
  ::chmod((folder / "real/list.txt").c_str(), 0600);
  std::filesystem::create_symlink("real/list.txt", folder / "link.txt");
  std::filesystem::create_symlink("real/new.txt", folder / "dangling.txt");
  for (const char* link : {"link.txt", "dangling.txt"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(Failure([&] { Run(TransferKind::ExportQue, link); }), "no failure");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / link));
    EXPECT_EQ(folder.Read(link), "http://a/\r\n");
  }
  EXPECT_EQ(std::filesystem::status(folder / "real/list.txt").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  folder.Write("ro.txt", "kept\r\n");
  ::chmod((folder / "ro.txt").c_str(), 0444);
  std::filesystem::create_symlink("ro.txt", folder / "ro-link.txt");
  for (const char* name : {"ro.txt", "ro-link.txt"}) {
    EXPECT_EQ(Failure([&] { Run(TransferKind::ExportQue, name); }),
              "cannot write " + (folder / name).string() + ": the file is read-only");
  }
  EXPECT_EQ(folder.Read("ro.txt"), "kept\r\n");
  EXPECT_EQ(std::filesystem::status(folder / "ro.txt").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                std::filesystem::perms::others_read);
}

// Table work is grouped in batches: a failed second commit keeps the first
// batch whole, drops the track work of the failed one, and ends the import
// with the engine's message; so does a full disk during an append.
TEST_F(TransferTest, AFailedCommitOrAppendEndsTheImportKeepingEarlierBatches) {
  std::string db, urls;
  for (int i = 0; i < 2500; ++i) {
    db += "T|||http://p/" + std::to_string(10000 + i) + "\n";
    urls += "http://q/" + std::to_string(10000 + i) + "\n";
  }
  folder.Write("db.txt", db);
  folder.Write("urls.txt", urls);
  struct Case {
    TransferKind kind;
    const char* file;
    FaultPoint point;
    const char* table;
    size_t pages, track;
  };
  const Case cases[] = {
      {TransferKind::ImportDatabase, "db.txt", FaultPoint::FailCommit, "harvik.dat", 1000, 1000},
      // The pages of the failed batch before the failing append are kept.
      {TransferKind::ImportDatabase, "db.txt", FaultPoint::FailAppend, "track.dat", 1500, 1000},
      {TransferKind::ImportTrack, "urls.txt", FaultPoint::FailAppend, "track.dat", 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    ArmFault(c.point, c.table, c.point == FaultPoint::FailCommit ? 2 : 1500);
    const std::string error = Failure([&] { Run(c.kind, c.file, {.batchLines = 1000}); });
    DisarmFault();
    EXPECT_THAT(error, HasSubstr(c.table));
    EXPECT_THAT(error, HasSubstr("full"));
    EXPECT_EQ(Pages().size(), c.pages);
    EXPECT_EQ(Track().size(), c.track);
    EXPECT_FALSE(files.Pages().Active() || files.Track().Active());
    files.EmptyDatabaseTable();
    files.EmptyTrackTable();
  }
}

// A table another program holds past the retries ends the import with the
// engine's message, naming the file; nothing is added.
TEST_F(TransferTest, ATableHeldByAnotherProgramEndsTheImport) {
  folder.Write("urls.txt", "http://a/\nhttp://b/\n");
  files.Track().SetBusyRetry(BusyRetry{2, 10ms});
  files.Que().SetBusyRetry(BusyRetry{2, 10ms});
  RawDb holder(folder / "track.dat");
  holder.MustExec("BEGIN IMMEDIATE");
  holder.MustExec("DELETE FROM Track WHERE 0");
  for (TransferKind kind : {TransferKind::ImportTrack, TransferKind::ImportQue}) {
    EXPECT_THAT(Failure([&] { Run(kind, "urls.txt"); }), HasSubstr("track.dat"));
  }
  holder.MustExec("ROLLBACK");
  EXPECT_TRUE(Que().empty());
  EXPECT_TRUE(Track().empty());

  // So does a table the user may only read, before anything is added.
  ::chmod(folder.path().c_str(), 0777);
  ::chmod((folder / "que.dat").c_str(), 0666);
  ::chmod((folder / "track.dat").c_str(), 0444);
  const std::string readOnly = testing::RunUnprivileged([&]() -> std::string {
    if (::geteuid() == 0) return "still root";
    return Failure([&] { Run(TransferKind::ImportQue, "urls.txt"); });
  });
  EXPECT_THAT(readOnly, HasSubstr("cannot be written: the file is read-only"));
  EXPECT_TRUE(Que().empty());
}

// The commands: the dialog's title and filter, the window's operation text,
// the counts refreshed after an import (also when no file was picked).
TEST_F(TransferTest, ImportCommandsAskForAFileRunInTheWindowAndRefreshTheCounts) {
  folder.Write("list.txt", "http://a/\nhttp://b/\n");
  FakeTransferWindow window(prompter);
  prompter.files = {(folder / "list.txt").string(), ""};
  RunTransferCommand(TransferKind::ImportQue, files, Ports(), window);
  EXPECT_EQ(window.operation, "Importing QUE...");
  EXPECT_THAT(window.files, ElementsAre((folder / "list.txt").string()));
  EXPECT_THAT(window.log, ElementsAre("close off after 0 messages", "close on after 0 messages"));
  EXPECT_EQ(window.gauge.back(), 100);
  EXPECT_EQ(window.outcome, "2 of 2 lines taken");
  EXPECT_EQ(view.panels[1], "Que: 2");
  EXPECT_EQ(view.panels[2], "Track: 2");
  EXPECT_EQ(view.left, "2");

  RawDb(folder / "harvik.dat").MustExec("INSERT INTO Pages (URL) VALUES ('http://x/')");
  RunTransferCommand(TransferKind::ImportDatabase, files, Ports(), window);  // Cancel
  EXPECT_EQ(window.operation, "Importing Database...");
  EXPECT_EQ(window.files.size(), 1U);
  EXPECT_EQ(view.panels[0], "Database: 1");
  EXPECT_THAT(prompter.fileQuestions,
              ElementsAre("open:Import QUE|" + std::string(kImportFilter),
                          "open:Import Database|" + std::string(kImportFilter)));
  EXPECT_EQ(std::string(kImportFilter),
            "Database Files (*.db)|*.db|Text Files (*.txt)|*.txt|All Files (*.*)|*.*");
}

// An export over an existing file asks first; only Yes writes it. A new
// file is written without a question.
TEST_F(TransferTest, ExportAsksBeforeOverwritingAndOnlyYesWrites) {
  RawDb(folder / "que.dat").InsertKeys("Que", "URL", {"http://a/"});
  const std::string old = (folder / "old.txt").string();
  struct Case {
    Answer answer;
    std::string after;
  };
  const Case cases[] = {
      {Answer::No, "old"}, {Answer::Cancel, "old"}, {Answer::Yes, "http://a/\r\n"}};
  for (const Case& c : cases) {
    folder.Write("old.txt", "old");
    FakeTransferWindow window(prompter);
    prompter.questions.clear();
    prompter.files = {old};
    prompter.threeWayAnswers = {c.answer};
    RunTransferCommand(TransferKind::ExportQue, files, Ports(), window);
    EXPECT_THAT(prompter.questions, ElementsAre("OK to overwrite " + old));
    EXPECT_EQ(folder.Read("old.txt"), c.after);
    EXPECT_EQ(window.files.size(), c.answer == Answer::Yes ? 1U : 0U);
    EXPECT_EQ(window.operation, "Exporting QUE...");
  }
  FakeTransferWindow window(prompter);
  prompter.questions.clear();
  prompter.files = {(folder / "new.txt").string()};
  RunTransferCommand(TransferKind::ExportSaved, files, Ports(), window);
  EXPECT_TRUE(prompter.questions.empty());
  EXPECT_EQ(window.operation, "Exporting SAVED URLs...");
  EXPECT_TRUE(std::filesystem::exists(folder / "new.txt"));
  EXPECT_EQ(prompter.fileQuestions.back(), "save:Export SAVED URLs|All Files (*.*)|*.*");
}

// A failure that ends the transfer early shows the error box and then
// enables Close; the window would hold the user for good otherwise.
TEST_F(TransferTest, AfterAFailureTheErrorIsShownAndThenCloseIsEnabled) {
  folder.Write("plain", "x");
  FakeTransferWindow window(prompter);
  const std::string path = (folder / "plain" / "out.txt").string();
  prompter.files = {path};
  RunTransferCommand(TransferKind::ExportTrack, files, Ports(), window);
  ASSERT_EQ(prompter.messages.size(), 1U);
  EXPECT_THAT(prompter.messages[0].text, HasSubstr("cannot write " + path));
  EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Error);
  EXPECT_THAT(window.log, ElementsAre("close off after 0 messages", "close on after 1 messages"));
  EXPECT_EQ(window.outcome, "Stopped: " + prompter.messages[0].text);

  std::filesystem::remove(folder / "track.dat");
  folder.Write("list.txt", "http://a/\n");
  prompter.files = {(folder / "list.txt").string()};
  window.log.clear();
  EXPECT_THAT(
      Failure([&] { RunTransferCommand(TransferKind::ImportTrack, files, Ports(), window); }),
      HasSubstr("the file is missing"));  // the counts after it: the general error box
  EXPECT_THAT(window.log, ElementsAre("close off after 1 messages", "close on after 2 messages"));
  EXPECT_THAT(prompter.messages[1].text, HasSubstr("the file is missing"));
}

}  // namespace
}  // namespace quarvel
