#include "data/RecordFormats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace quarvel {
namespace {

TEST(RecordFormats, CsvQuotesOnlyWhereNeeded) {
  struct Case {
    std::string field, csv;
  } const cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"lf\nonly", "\"lf\nonly\""},
      {"Caf\xe9", "Caf\xc3\xa9"},        // Latin-1 read as such
      {"Caf\xc3\xa9", "Caf\xc3\xa9"},    // UTF-8 kept
      {"\xe9,\"", "\"\xc3\xa9,\"\"\""},  // quoted and converted
      {"\xc0\xaf", "\xc3\x80\xc2\xaf"},  // an overlong form is not UTF-8
  };
  for (const Case& c : cases) {
    std::string out;
    AppendCsvRow(out, {c.field});
    EXPECT_EQ(out, c.csv + "\r\n") << c.field;
  }
  std::string row;
  AppendCsvRow(row, {"a", "b,c", ""});
  EXPECT_EQ(row, "a,\"b,c\",\r\n");
}

TEST(RecordFormats, JsonEscapesControlsAndQuotes) {
  std::string out;
  AppendJsonLine(out, {"URL", "Title"}, {"http://a/\"q\"", "t\x01\\\n\xe9"});
  EXPECT_EQ(out, "{\"URL\":\"http://a/\\\"q\\\"\",\"Title\":\"t\\u0001\\\\\\n\xc3\xa9\"}\n");
}

// What a real CSV and JSON reader makes of the output: Python's csv and json
// modules, when python3 is there.
TEST(RecordFormats, RealReadersReadItBack) {
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("quarvel-formats-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  std::string csv, jsonl;
  AppendCsvRow(csv, {"URL", "Title"});
  AppendCsvRow(csv, {"http://a/1", "x,\"y\"\r\nz\xe9"});
  AppendJsonLine(jsonl, {"URL", "Title"}, {"http://a/1", "x,\"y\"\r\nz\xe9"});
  std::ofstream(dir / "out.csv", std::ios::binary) << csv;
  std::ofstream(dir / "out.jsonl", std::ios::binary) << jsonl;
  const std::string script =
      "import csv, json, sys\n"
      "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
      "obj = json.loads(open(sys.argv[2], encoding='utf-8').readline())\n"
      "want = 'x,\"y\"\\r\\nz\\u00e9'\n"
      "ok = rows == [['URL', 'Title'], ['http://a/1', want]] and obj == {'URL': 'http://a/1', "
      "'Title': want}\n"
      "sys.exit(0 if ok else 1)\n";
  std::ofstream(dir / "check.py") << script;
  if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is missing";
  const std::string command = "python3 '" + (dir / "check.py").string() + "' '" +
                              (dir / "out.csv").string() + "' '" + (dir / "out.jsonl").string() +
                              "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quarvel
