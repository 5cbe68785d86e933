// The responses table: a queued record keeps its linking page through every
// answer, an answer replaces the one before, and the reader's filters pick
// the records by status class and outcome while a writer holds the file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/Responses.h"
#include "data/TableEngine.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

struct ResponsesFixture {
  ResponsesFixture() {
    EXPECT_TRUE(CreateTableFile(file, TableKind::Responses));
    database.SetDirectory(folder.path());
    database.Connect();
    table.SetTableName("responses.dat");
    table.Open();
  }
  testing::TempFolder folder;
  std::filesystem::path file = folder / "responses.dat";
  Database database;
  Table table{database, TableKind::Responses};
};

ResponseAnswer Answer(const std::string& url, int status, std::string outcome,
                      std::string requestedAt = "2027-01-02T20:00:00Z") {
  ResponseAnswer a;
  a.url = url;
  a.status = status;
  a.finalUrl = url;
  a.requestedAt = std::move(requestedAt);
  a.outcome = std::move(outcome);
  return a;
}

std::vector<std::string> Urls(const std::vector<ResponseRow>& rows) {
  std::vector<std::string> urls;
  for (const ResponseRow& row : rows) urls.push_back(row[ResponseField::Url]);
  return urls;
}

TEST(ResponsesTable, TheFileHasItsKindAndFixedFields) {
  ResponsesFixture t;
  EXPECT_EQ(TableKindOfFile(t.file), TableKind::Responses);
  const std::vector<std::string_view> fields = {
      "URL",  "LinkedFrom",   "State", "Status", "FinalURL",    "ContentType",
      "ETag", "LastModified", "Bytes", "Millis", "RequestedAt", "Outcome"};
  EXPECT_EQ(SchemaOf(TableKind::Responses).fields, fields);
  EXPECT_EQ(SchemaOf(TableKind::Responses).table, "Responses");
}

TEST(ResponsesTable, AnAnswerReplacesTheLastAndKeepsTheLinkingPage) {
  ResponsesFixture t;
  RecordQueued(t.table, "http://a/x", "http://a/");
  // Queued again from another page (a track table emptied meanwhile): the
  // first linking page stays.
  RecordQueued(t.table, "http://a/x", "http://a/other");
  ASSERT_TRUE(t.table.FindKey("http://a/x"));
  EXPECT_EQ(t.table.FieldAsText("State"), "queued");
  EXPECT_EQ(t.table.FieldAsText("Status"), "0");

  RecordAnswer(t.table, Answer("http://a/x", 500, "Server Error"));
  ResponseAnswer again = Answer("http://a/x", 200, "saved");
  again.contentType = "text/html";
  again.eTag = "\"v2\"";
  again.bytes = 1234;
  again.millis = 17;
  RecordAnswer(t.table, again);
  // A start address that no page linked to gets its record with the answer.
  RecordAnswer(t.table, Answer("http://b/", 404, "Error 404 Not Found"));
  EXPECT_EQ(t.table.RecordCount(), 2);

  ResponsesReader reader(t.file);
  const std::vector<ResponseRow> rows = reader.Page(std::nullopt, 10, {});
  ASSERT_EQ(rows.size(), 2u);
  const ResponseRow expected = {
      "http://a/x", "http://a/", "answered", "200", "http://a/x",           "text/html",
      "\"v2\"",     "",          "1234",     "17",  "2027-01-02T20:00:00Z", "saved"};
  EXPECT_EQ(rows[0], expected);
  EXPECT_EQ(rows[1][ResponseField::LinkedFrom], "");
  EXPECT_EQ(rows[1][ResponseField::Status], "404");
}

TEST(ResponsesTable, FiltersSelectByStatusClassAndOutcomeInKeyOrder) {
  ResponsesFixture t;
  RecordAnswer(t.table, Answer("http://s/200", 200, "saved"));
  RecordAnswer(t.table, Answer("http://s/200n", 200, "not saved: title too short"));
  RecordAnswer(t.table, Answer("http://s/301", 301, "Server Error"));
  RecordAnswer(t.table, Answer("http://s/404", 404, "Error 404 Not Found"));
  RecordAnswer(t.table, Answer("http://s/410", 410, "Error 410 Gone"));
  RecordAnswer(t.table, Answer("http://s/500", 500, "Error 500 Internal Server Error"));
  RecordAnswer(t.table, Answer("http://s/dead", 0, "Host Not Found"));
  // Kept out by robots.txt: never sent, so no broken link.
  RecordAnswer(t.table, Answer("http://s/robots", 0, "In Robots.txt", ""));
  RecordQueued(t.table, "http://s/waiting", "http://s/200");

  ResponsesReader reader(t.file);
  struct Case {
    StatusClass status;
    OutcomeClass outcome;
    std::vector<std::string> urls;
  };
  const Case cases[] = {
      {StatusClass::Success, OutcomeClass::All, {"http://s/200", "http://s/200n"}},
      {StatusClass::Success, OutcomeClass::NotSaved, {"http://s/200n"}},
      {StatusClass::Redirect, OutcomeClass::All, {"http://s/301"}},
      {StatusClass::ClientError, OutcomeClass::All, {"http://s/404", "http://s/410"}},
      {StatusClass::ServerError, OutcomeClass::All, {"http://s/500"}},
      {StatusClass::NoAnswer, OutcomeClass::All, {"http://s/dead"}},
      {StatusClass::Broken,
       OutcomeClass::All,
       {"http://s/404", "http://s/410", "http://s/500", "http://s/dead"}},
      {StatusClass::All, OutcomeClass::Saved, {"http://s/200"}},
      {StatusClass::All,
       OutcomeClass::Error,
       {"http://s/301", "http://s/404", "http://s/410", "http://s/500", "http://s/dead",
        "http://s/robots"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.urls.front());
    EXPECT_EQ(Urls(reader.Page(std::nullopt, 100, {c.status, c.outcome})), c.urls);
  }
  // Pages of two join up to the whole selection.
  std::vector<std::string> joined;
  std::optional<std::string> after;
  for (int i = 0; i < 10; ++i) {
    const auto rows = reader.Page(after, 2, {StatusClass::Broken, OutcomeClass::All});
    if (rows.empty()) break;
    for (const auto& url : Urls(rows)) joined.push_back(url);
    after = rows.back()[ResponseField::Url];
  }
  EXPECT_EQ(joined, cases[6].urls);

  const std::vector<std::pair<std::string, std::int64_t>> counts = {
      {"0", 2}, {"200", 2}, {"301", 1}, {"404", 1}, {"410", 1}, {"500", 1}, {"queued", 1}};
  EXPECT_EQ(reader.StatusCounts(), counts);
}

TEST(ResponsesTable, TheReaderNeitherWaitsOnNorBlocksAWriter) {
  ResponsesFixture t;
  RecordAnswer(t.table, Answer("http://a/1", 200, "saved"));
  ResponsesReader reader(t.file);
  // The writer's open work holds the write lock: the reader sees the last
  // commit at once, and the writer commits while the reader is open.
  t.table.BeginWork();
  RecordAnswer(t.table, Answer("http://a/2", 404, "Error 404 Not Found"));
  EXPECT_EQ(Urls(reader.Page(std::nullopt, 10, {})), std::vector<std::string>{"http://a/1"});
  t.table.CommitWork();
  EXPECT_EQ(reader.Page(std::nullopt, 10, {}).size(), 2u);
}

TEST(ResponsesTable, TheReaderRefusesAMissingFileAndAnotherTable) {
  testing::TempFolder folder;
  EXPECT_THROW(ResponsesReader(folder / "responses.dat"), EngineError);
  CreateTableFile(folder / "que.dat", TableKind::Que);
  EXPECT_THROW(ResponsesReader(folder / "que.dat"), EngineError);
}

}  // namespace
}  // namespace quarvel
