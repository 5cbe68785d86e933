// The exports of the saved pages with the tables on a PostgreSQL server the
// tests start: the same pages in a folder's file and on the server give the
// same bytes in every format, filtered or not, and the same sitemap files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "data/FileTables.h"
#include "data/PageExport.h"
#include "data/PageRows.h"
#include "data/ServerTables.h"
#include "support/Fakes.h"
#include "support/PostgresCluster.h"
#include "support/ServerDatabase.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using testing::PostgresCluster;
using testing::ServerDatabase;
using testing::TempFolder;
using namespace std::string_literals;

class NoGauge : public TransferGauge {
 public:
  void SetGauge(int) override {}
};

std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

class ServerExport : public testing::ServerTablesFixture {
 protected:
  void SetUp() override {
    ServerTablesFixture::SetUp();
    if (IsSkipped()) return;
    CreateProgramTables(files_.path());
    // More pages than one run of a read; 8-bit text, quotes, commas, line
    // breaks and a NUL; dates that read and one that does not; an address a
    // sitemap cannot hold.
    ServerStore server(db_->ConnInfo());
    FileStore folder(files_.path(), true);
    for (int i = 0; i < 1500; ++i) {
      char url[48];
      std::snprintf(url, sizeof url, "http://%s.test/p%04d?a=1&b=<%d>", i % 4 ? "a" : "b", i, i);
      const Record page = {"Caf\xe9, \"" + std::to_string(i) + "\"\r\nline",
                           i % 9 ? "d" : "with \0 nul"s,
                           "k",
                           i == 7 ? "ftp://c.test/x" : url,
                           i % 3 ? "Mon, 01 Jan 2001 10:00:00 GMT" : "Unknown",
                           std::to_string(i),
                           ""};
      folder.Table("Pages").AppendIfAbsent(page);
      server.Table("Pages").AppendIfAbsent(page);
    }
  }

  ExportPorts Ports() { return {pump_, clock_, gauge_}; }
  std::filesystem::path PagesFile() const { return files_ / "harvik.dat"; }
  PagesOnServer Server() const { return {db_->ConnInfo()}; }

  TempFolder files_;
  TempFolder out_;
  testing::FakePump pump_;
  testing::FakeClock clock_;
  NoGauge gauge_;
};

TEST_F(ServerExport, PagesInEveryFormatAreTheFilesBytes) {
  struct Case {
    RecordFormat format;
    PageFilter filter;
    std::int64_t pages;
  };
  const Case cases[] = {
      {RecordFormat::Csv, {}, 1500},
      {RecordFormat::JsonLines, {}, 1500},
      {RecordFormat::Csv, {"B.TEST", ""}, 375},
      {RecordFormat::JsonLines, {"", "p01"}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.site + "|" + c.filter.match);
    EXPECT_EQ(ExportPages(PagesFile(), out_ / "files.out", c.format, c.filter, Ports()), c.pages);
    EXPECT_EQ(ExportPages(Server(), out_ / "server.out", c.format, c.filter, Ports()), c.pages);
    EXPECT_EQ(Contents(out_ / "server.out"), Contents(out_ / "files.out"));
  }
}

TEST_F(ServerExport, ASitemapIsTheFilesSitemap) {
  SitemapOptions options;
  options.maxUrls = 400;
  std::filesystem::create_directories(out_ / "files");
  std::filesystem::create_directories(out_ / "server");
  const SitemapResult files =
      ExportSitemap(PagesFile(), out_ / "files" / "map.xml", options, Ports());
  const SitemapResult server =
      ExportSitemap(Server(), out_ / "server" / "map.xml", options, Ports());
  EXPECT_EQ(server.pages, 1499);
  EXPECT_EQ(server.skipped, 1);
  ASSERT_EQ(server.files.size(), files.files.size());
  ASSERT_EQ(files.files.size(), 5U);  // four parts and their index
  for (size_t i = 0; i < files.files.size(); ++i) {
    EXPECT_EQ(server.files[i].filename(), files.files[i].filename());
    EXPECT_EQ(Contents(server.files[i]), Contents(files.files[i])) << files.files[i];
  }
}

// The server's reader reads in key order only, and says so for the other.
TEST_F(ServerExport, TheServersReaderRefusesADescendingRun) {
  PageReader reader(Server());
  std::vector<PageRow> rows;
  EXPECT_EQ(reader.ReadRun(std::nullopt, 10, {}, 100, rows).looked, 10);
  EXPECT_EQ(rows.front().Field(PageField::URL), "ftp://c.test/x");
  EXPECT_THROW(reader.ReadRun(std::nullopt, 10, {}, 100, rows, true), EngineError);
}

}  // namespace
}  // namespace quarvel
