// harvik-tables export responses and report status|broken on a program
// folder's responses table, the CSV read back by Python's csv module (quotes,
// separators, line ends and 8-bit text inside values); the table's part in
// create, repair and the program's /flush switches.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "data/Responses.h"
#include "data/TableEngine.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::HasSubstr;
using testing::TempFolder;

const std::string kTool = testing::BinPath("harvik-tables");

// A program folder whose responses table holds `answers`, one linked from
// the start page.
void Fill(const TempFolder& folder, const std::vector<ResponseAnswer>& answers) {
  CreateProgramTables(folder.path());
  CreateResponsesTable(folder.path());
  Database database;
  database.SetDirectory(folder.path());
  database.Connect();
  Table table(database, TableKind::Responses);
  table.SetTableName("responses.dat");
  table.Open();
  for (const ResponseAnswer& a : answers) {
    RecordQueued(table, a.url, "http://s/");
    RecordAnswer(table, a);
  }
}

ResponseAnswer Answer(std::string url, int status, std::string outcome) {
  ResponseAnswer a;
  a.url = std::move(url);
  a.status = status;
  a.requestedAt = "2027-01-02T20:00:00Z";
  a.outcome = std::move(outcome);
  return a;
}

// Python's csv reader on `file`: each row's fields joined by " | ", rows by
// newlines, every newline inside a field shown as "\n".
std::string ReadCsv(const std::filesystem::path& file) {
  const std::string script =
      "import csv,sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
      "    for row in csv.reader(f, strict=True):\n"
      "        print(' | '.join(v.replace('\\r\\n','\\\\n').replace('\\n','\\\\n') for v in "
      "row))\n";
  const testing::ToolRun run = testing::RunTool("/usr/bin/python3", {"-c", script, file.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

TEST(ResponsesCommands, ExportWritesEveryRecordAsACsvReaderReadsIt) {
  TempFolder folder;
  ResponseAnswer tricky = Answer("http://s/a,b", 200, "not saved: \"quoted\", and\r\nbroken");
  tricky.contentType = "text/html; charset=iso-8859-1";
  tricky.eTag = "W/\"caf\xE9\"";  // a Latin-1 byte, shown as U+00E9
  Fill(folder, {tricky, Answer("http://s/gone", 410, "Gone (410)"),
                Answer("http://s/\xC3\xA9t\xC3\xA9", 500, "Server Error (500)")});
  const std::filesystem::path out = folder / "out.csv";
  const testing::ToolRun run = testing::RunTool(
      kTool, {"export", "responses", out.string(), folder.str(), "--format", "csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "exported 3 records to " + out.string() + "\n");
  EXPECT_EQ(ReadCsv(out),
            "URL | LinkedFrom | State | Status | FinalURL | ContentType | ETag | LastModified | "
            "Bytes | Millis | RequestedAt | Outcome\n"
            "http://s/a,b | http://s/ | answered | 200 |  | text/html; charset=iso-8859-1 | "
            "W/\"caf\xC3\xA9\" |  | 0 | 0 | 2027-01-02T20:00:00Z | not saved: \"quoted\", and\\n"
            "broken\n"
            "http://s/gone | http://s/ | answered | 410 |  |  |  |  | 0 | 0 | "
            "2027-01-02T20:00:00Z | Gone (410)\n"
            "http://s/\xC3\xA9t\xC3\xA9 | http://s/ | answered | 500 |  |  |  |  | 0 | 0 | "
            "2027-01-02T20:00:00Z | Server Error (500)\n");
  // Every row ends in CR LF, the quoted line end inside a value too.
  const std::string raw = folder.Read("out.csv");
  EXPECT_THAT(raw, HasSubstr("\"not saved: \"\"quoted\"\", and\r\nbroken\"\r\n"));

  // A status class selects; JSON Lines carries the same values.
  const testing::ToolRun json =
      testing::RunTool(kTool, {"export", "responses", (folder / "out.jsonl").string(), folder.str(),
                               "--format", "jsonl", "--status", "4xx"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(folder.Read("out.jsonl"),
            "{\"URL\":\"http://s/gone\",\"LinkedFrom\":\"http://s/\",\"State\":\"answered\","
            "\"Status\":\"410\",\"FinalURL\":\"\",\"ContentType\":\"\",\"ETag\":\"\","
            "\"LastModified\":\"\",\"Bytes\":\"0\",\"Millis\":\"0\",\"RequestedAt\":"
            "\"2027-01-02T20:00:00Z\",\"Outcome\":\"Gone (410)\"}\n");
}

TEST(ResponsesCommands, ReportsCountStatusesAndListBrokenLinksWithTheirPages) {
  TempFolder folder;
  ResponseAnswer dead = Answer("http://dead/", 0, "Host Not Found");
  Fill(folder, {Answer("http://s/ok", 200, "saved"), Answer("http://s/ok2", 200, "saved"),
                Answer("http://s/gone", 410, "Gone (410)"), dead});
  const testing::ToolRun status = testing::RunTool(kTool, {"report", "status", folder.str()});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "no answer 1\n200       2\n410       1\ntotal     4\n");

  const testing::ToolRun broken =
      testing::RunTool(kTool, {"report", "broken", folder.str(), "--format", "csv"});
  ASSERT_EQ(broken.status, 0) << broken.err;
  EXPECT_EQ(broken.out,
            "URL,Status,Outcome,LinkedFrom\r\nhttp://dead/,0,Host Not Found,http://s/\r\n"
            "http://s/gone,410,Gone (410),http://s/\r\n");
  const testing::ToolRun text = testing::RunTool(kTool, {"report", "broken", folder.str()});
  EXPECT_THAT(text.out, HasSubstr("http://s/gone\n  410: Gone (410)\n  linked from http://s/\n"));
}

TEST(ResponsesCommands, BadCommandLinesExit2AndAMissingTableExits1) {
  TempFolder folder;
  CreateProgramTables(folder.path());
  using Args = std::vector<std::string>;
  for (const Args& args :
       {Args{"report"}, Args{"report", "pages", folder.str()}, Args{"report", "status"},
        Args{"report", "sites"}, Args{"report", "status", folder.str(), "--format", "xml"},
        Args{"report", "status", folder.str(), "--bogus"},
        Args{"export", "responses", "f.csv", folder.str(), "--status", "6xx"},
        Args{"export", "responses", "f.csv", folder.str(), "--format", "text"},
        Args{"export", "responses", "f.csv"}}) {
    EXPECT_EQ(testing::RunTool(kTool, args).status, 2) << ::testing::PrintToString(args);
  }
  const testing::ToolRun missing = testing::RunTool(kTool, {"report", "status", folder.str()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("no responses table"));
}

TEST(ResponsesCommands, CreateRepairAndFlushTakeTheResponsesTable) {
  TempFolder folder;
  ASSERT_EQ(testing::RunTool(kTool, {"create", folder.str()}).status, 0);
  EXPECT_EQ(TableKindOfFile(folder / "responses.dat"), TableKind::Responses);
  const testing::ToolRun repaired = testing::RunTool(kTool, {"repair", folder.str()});
  ASSERT_EQ(repaired.status, 0) << repaired.err;
  EXPECT_THAT(repaired.out, HasSubstr("responses.dat"));

  testing::RunOptions options;
  options.workDir = folder.path();
  options.env = {{"HARVIK_HOME", folder.str()}, {"QT_QPA_PLATFORM", "offscreen"}};
  const std::string harvik = testing::BinPath("harvik");
  for (const char* flush : {"/flush:responses", "/flush:all"}) {
    SCOPED_TRACE(flush);
    testing::RawDb(folder / "responses.dat")
        .MustExec("INSERT INTO Responses (URL, State) VALUES ('http://s/', 'queued')");
    testing::RawDb(folder / "que.dat").MustExec("INSERT INTO Que VALUES ('http://q/')");
    const testing::ToolRun run = testing::RunTool(harvik, {flush}, "", options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testing::RawDb(folder / "responses.dat").Count("Responses"), 0);
    EXPECT_EQ(testing::RawDb(folder / "que.dat").Count("Que"), flush[7] == 'r' ? 1 : 0);
    testing::RawDb(folder / "que.dat").MustExec("DELETE FROM Que");
  }
  // Without the file there is nothing to empty, and nothing is made.
  std::filesystem::remove(folder / "responses.dat");
  EXPECT_EQ(testing::RunTool(harvik, {"/flush:responses"}, "", options).status, 0);
  EXPECT_FALSE(std::filesystem::exists(folder / "responses.dat"));
}

}  // namespace
}  // namespace quarvel
