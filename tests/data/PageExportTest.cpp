// The exports of the saved pages as other programs read them: CSV and JSON
// Lines read back by Python's own csv and json modules, sitemaps checked by
// an XML parser against the protocol's limits, and the reader's filters and
// orders on a real database file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/DataFiles.h"
#include "data/PageExport.h"
#include "data/PageRows.h"
#include "data/TableEngine.h"
#include "support/Fakes.h"
#include "support/GeneratedPages.h"
#include "support/RawTable.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempFolder;

class NoGauge : public TransferGauge {
 public:
  void SetGauge(int percent) override { last = percent; }
  int last = -1;
};

struct PageExportTest : ::testing::Test {
  PageExportTest() { CreateTableFile(pagesFile, TableKind::Database); }

  void AddPage(const std::vector<std::string>& values) const {
    Database database;
    database.SetDirectory(folder.path());
    database.Connect();
    Table table(database, TableKind::Database);
    table.SetTableName("harvik.dat");
    table.Open();
    table.AppendRecord(values);
  }
  ExportPorts Ports() { return {pump, clock, gauge}; }
  // Runs a Python script on `file`; its standard output.
  std::string Python(const std::string& script, const std::filesystem::path& file) {
    const testing::ToolRun run = testing::RunTool("python3", {"-c", script, file.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }

  TempFolder folder;
  std::filesystem::path pagesFile = folder / "harvik.dat";
  testing::FakePump pump;
  testing::FakeClock clock;
  NoGauge gauge;
};

// Every field as the hex of its UTF-8 bytes, one record a line, fields
// separated by blanks: what the reader read, byte for byte.
constexpr const char* kReadCsv = R"(
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    for row in csv.reader(f, strict=True):
        print(len(row), ' '.join(v.encode('utf-8').hex() or '-' for v in row))
)";
constexpr const char* kReadJson = R"(
import json, sys
with open(sys.argv[1], 'rb') as f:
    data = f.read()
assert data.endswith(b'\n')
for line in data.decode('utf-8').split('\n')[:-1]:
    rec = json.loads(line)
    print(len(rec), ' '.join(v.encode('utf-8').hex() or '-' for v in rec.values()))
)";

std::string HexLine(const std::vector<std::string>& values) {
  std::string line = std::to_string(values.size());
  static constexpr char kHex[] = "0123456789abcdef";
  for (const std::string& value : values) {
    line += ' ';
    const std::string utf8 = AsUtf8(value);
    if (utf8.empty()) line += '-';
    for (const char c : utf8) {
      line += kHex[static_cast<unsigned char>(c) >> 4];
      line += kHex[static_cast<unsigned char>(c) & 0xf];
    }
  }
  return line + "\n";
}

TEST_F(PageExportTest, CsvAndJsonLinesReadBackFieldForField) {
  // Separators, quotes, CR, LF and CR LF inside values; valid UTF-8 beside
  // Latin-1 bytes (read as Latin-1); an empty field.
  const std::vector<std::vector<std::string>> pages = {
      {"A \"quoted\", title", "line one\r\nline two", "k1,k2", "http://a.example/?q=1&r=\"2\"",
       "Sun, 06 Nov 1994 08:49:37 GMT", "1234", "a@a.example"},
      {"Caf\xC3\xA9 \xE2\x82\xAC", "lone\rCR and lone\nLF", "", "http://b.example/\xE9t\xE9",
       "Unknown", "Unknown", ""},
      {"Latin-1 \xE9\xFC\xA0", "tab\tand \\ backslash", "\x01\x1f", "http://c.example/", "", "",
       "c@c.example"},
  };
  for (const auto& page : pages) AddPage(page);
  std::string expected =
      HexLine({"Title", "Description", "Keywords", "URL", "LastModified", "FileSize", "Email"});
  // Key order: the URLs' bytes.
  for (const auto& page : pages) expected += HexLine(page);

  EXPECT_EQ(ExportPages(pagesFile, folder / "pages.csv", RecordFormat::Csv, {}, Ports()), 3);
  EXPECT_EQ(Python(kReadCsv, folder / "pages.csv"), expected);
  const std::string csv = folder.Read("pages.csv");
  EXPECT_THAT(
      csv, ::testing::StartsWith("Title,Description,Keywords,URL,LastModified,FileSize,Email\r\n"));
  EXPECT_THAT(csv, ::testing::EndsWith("c@c.example\r\n"));
  EXPECT_EQ(gauge.last, 100);

  EXPECT_EQ(ExportPages(pagesFile, folder / "pages.jsonl", RecordFormat::JsonLines, {}, Ports()),
            3);
  EXPECT_EQ(Python(kReadJson, folder / "pages.jsonl"), expected.substr(expected.find('\n') + 1));
}

TEST_F(PageExportTest, FiltersTakeASiteAndAText) {
  for (const auto& [title, url] : std::vector<std::pair<std::string, std::string>>{
           {"Home", "http://www.a.example/"},
           {"Prices", "http://A.Example:8080/prices"},
           {"About prices", "https://user@a.example/about"},
           {"Other", "http://b.example/a.example"},
           {"Empty", ""}}) {
    AddPage({title, "", "", url, "", "", ""});
  }
  struct Case {
    PageFilter filter;
    std::vector<std::string> titles;  // in key order
  };
  const Case cases[] = {
      {{}, {"Empty", "Prices", "Other", "Home", "About prices"}},
      {{"a.example", ""}, {"Prices", "About prices"}},
      {{"A.EXAMPLE", "PRICES"}, {"Prices", "About prices"}},
      {{"", "a.example"}, {"Prices", "Other", "Home", "About prices"}},
      {{"", "ABOUT"}, {"About prices"}},
      {{"c.example", ""}, {}},
  };
  PageReader reader(pagesFile);
  EXPECT_EQ(reader.Count(), 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.site + " / " + c.filter.match);
    // Runs of one page, each looking at no more than two: the filtered
    // pages still join up in key order.
    std::vector<std::string> titles;
    std::optional<std::string> after;
    for (int calls = 0; calls < 20; ++calls) {
      std::vector<PageRow> rows;
      const PageReader::Run run = reader.ReadRun(after, 1, c.filter, 2, rows);
      for (const PageRow& row : rows) titles.push_back(row.Field(PageField::Title));
      if (run.end) break;
      after = run.lastKey;
    }
    EXPECT_EQ(titles, c.titles);
    const std::filesystem::path out = folder / "filtered.csv";
    EXPECT_EQ(ExportPages(pagesFile, out, RecordFormat::Csv, c.filter, Ports()),
              static_cast<std::int64_t>(c.titles.size()));
  }
}

TEST(HttpDate, ReadsTheThreeFormsAndRefusesTheRest) {
  const std::int64_t kDate = 784111777;  // 1994-11-06T08:49:37Z
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kDate},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kDate},
      {"Sun Nov  6 08:49:37 1994", kDate},
      {"sun, 06 NOV 1994 08:49:37 UTC", kDate},
      {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
      {"Tue, 01 Jan 2069 00:00:00 GMT", 3124224000},
      {"Wed, 01-Jan-70 00:00:00 GMT", 0},
      {"Unknown", std::nullopt},
      {"", std::nullopt},
      {"Thu, 29 Feb 2023 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 PST", std::nullopt},
      {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
      {"06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseHttpDate(c.text), c.seconds) << c.text;
  }
  EXPECT_EQ(W3cDateTime(kDate), "1994-11-06T08:49:37+00:00");
  EXPECT_EQ(W3cDateTime(1709251199), "2024-02-29T23:59:59+00:00");
  EXPECT_EQ(W3cDateTime(0), "1970-01-01T00:00:00+00:00");
}

TEST(SitemapLocation, EscapesForXmlAndForTheAddress) {
  EXPECT_EQ(SitemapLocation("http://a.example/?a=1&b='2'"),
            "http://a.example/?a=1&amp;b=&apos;2&apos;");
  EXPECT_EQ(SitemapLocation("http://a.example/<x> \"y\"%41"),
            "http://a.example/%3Cx%3E%20%22y%22%41");
  // Valid UTF-8 as it is, an address that is not read as Latin-1, then
  // percent-encoded.
  EXPECT_EQ(SitemapLocation("http://a.example/\xC3\xA9"), "http://a.example/%C3%A9");
  EXPECT_EQ(SitemapLocation("http://a.example/\xE9\xFC"), "http://a.example/%C3%A9%C3%BC");
  EXPECT_EQ(SitemapPartFile("maps/site.xml", 3), std::filesystem::path("maps/site-3.xml"));
  EXPECT_EQ(SitemapPartFile("maps/site", 1), std::filesystem::path("maps/site-1"));
}

// Checks every file of a sitemap export against the protocol: the index
// names each numbered file once, in order; each urlset holds at most 50,000
// addresses and 50 MB; every <lastmod> is W3C; prints the count of each file.
constexpr const char* kCheckSitemaps = R"(
import os, re, sys, xml.etree.ElementTree as ET
NS = '{http://www.sitemaps.org/schemas/sitemap/0.9}'
index = sys.argv[1]
root = ET.parse(index).getroot()
base = os.path.dirname(index)
if root.tag == NS + 'urlset':
    parts = [index]
else:
    assert root.tag == NS + 'sitemapindex', root.tag
    locs = [e.find(NS + 'loc').text for e in root.findall(NS + 'sitemap')]
    assert len(locs) <= 50000
    parts = [os.path.join(base, l.rsplit('/', 1)[1]) for l in locs]
    print('index', ' '.join(l for l in locs))
seen = set()
for part in parts:
    assert os.path.getsize(part) <= 50 * 1024 * 1024
    urls = ET.parse(part).getroot().findall(NS + 'url')
    assert 0 < len(urls) <= 50000, len(urls)
    for u in urls:
        loc = u.find(NS + 'loc').text
        assert loc.startswith('http://') and len(loc) <= 2048 and loc not in seen
        seen.add(loc)
        lastmod = u.find(NS + 'lastmod')
        assert lastmod is None or re.fullmatch(
            r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00', lastmod.text), lastmod.text
    print(os.path.basename(part), len(urls))
)";

TEST_F(PageExportTest, ManyPagesGiveNumberedSitemapsAndAnIndex) {
  testing::FillGeneratedPages(pagesFile, 120000);
  const SitemapResult result =
      ExportSitemap(pagesFile, folder / "sitemap.xml", {"http://maps.example/s"}, Ports());
  EXPECT_EQ(result.pages, 120000);
  EXPECT_EQ(result.skipped, 0);
  EXPECT_THAT(result.files, ElementsAre(folder / "sitemap-1.xml", folder / "sitemap-2.xml",
                                        folder / "sitemap-3.xml", folder / "sitemap.xml"));
  EXPECT_EQ(Python(kCheckSitemaps, folder / "sitemap.xml"),
            "index http://maps.example/s/sitemap-1.xml http://maps.example/s/sitemap-2.xml "
            "http://maps.example/s/sitemap-3.xml\n"
            "sitemap-1.xml 50000\nsitemap-2.xml 50000\nsitemap-3.xml 20000\n");
}

TEST_F(PageExportTest, ASitemapSplitsAtItsByteLimitAndLeavesOutWhatItCannotList) {
  AddPage({"", "", "", "http://a.example/one", "Sun, 06 Nov 1994 08:49:37 GMT", "", ""});
  AddPage({"", "", "", "http://a.example/two", "Unknown", "", ""});
  AddPage({"", "", "", "mailto:x@a.example", "", "", ""});
  AddPage({"", "", "", "http://a.example/" + std::string(2100, 'x'), "", "", ""});
  // One file: the pages fit.
  SitemapResult result = ExportSitemap(pagesFile, folder / "one.xml", {}, Ports());
  EXPECT_EQ(result.pages, 2);
  EXPECT_EQ(result.skipped, 2);
  EXPECT_EQ(folder.Read("one.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
            "<url><loc>http://a.example/one</loc>"
            "<lastmod>1994-11-06T08:49:37+00:00</lastmod></url>\n"
            "<url><loc>http://a.example/two</loc></url>\n"
            "</urlset>\n");
  // A byte limit that holds one address a file; the index is under the
  // origin of the first page.
  SitemapOptions small;
  small.maxBytes = 200;
  result = ExportSitemap(pagesFile, folder / "small.xml", small, Ports());
  EXPECT_EQ(result.files.size(), 3u);
  EXPECT_EQ(Python(kCheckSitemaps, folder / "small.xml"),
            "index http://a.example/small-1.xml http://a.example/small-2.xml\n"
            "small-1.xml 1\nsmall-2.xml 1\n");
  EXPECT_LE(std::filesystem::file_size(folder / "small-1.xml"), 200u);
}

TEST_F(PageExportTest, SortsFieldsAsWhatTheyHold) {
  // URL order a..e; sizes and dates in another order, with text among them.
  const std::vector<std::vector<std::string>> pages = {
      {"t1", "", "", "http://x/a", "Sun, 06 Nov 1994 08:49:37 GMT", "10", ""},
      {"t2", "", "", "http://x/b", "Unknown", "9", ""},
      {"t3", "", "", "http://x/c", "Mon, 01 Jan 1990 00:00:00 GMT", "Unknown", ""},
      {"t4", "", "", "http://x/d", "Sat, 01 Jan 2000 00:00:00 GMT", "100", ""},
      {"t5", "", "", "http://x/e", "Sunday, 06-Nov-94 08:49:37 GMT", "9", ""},
  };
  for (const auto& page : pages) AddPage(page);
  PageReader reader(pagesFile);
  const auto titles = [&](PageOrder order, const PageFilter& filter = {}) {
    std::vector<PageRow> rows;
    reader.ReadRows(reader.SortedRowids(order, filter, nullptr), rows);
    std::string out;
    for (const PageRow& row : rows) out += row.Field(PageField::Title) + " ";
    return out;
  };
  EXPECT_EQ(titles({PageField::FileSize, false}), "t2 t5 t1 t4 t3 ");
  // Descending: text first, then the numbers down; equal sizes (t2, t5)
  // still in URL order.
  EXPECT_EQ(titles({PageField::FileSize, true}), "t3 t4 t1 t2 t5 ");
  EXPECT_EQ(titles({PageField::LastModified, false}), "t3 t1 t5 t4 t2 ");
  EXPECT_EQ(titles({PageField::URL, true}), "t5 t4 t3 t2 t1 ");
  EXPECT_EQ(titles({PageField::Title, false}, {"", "x/d"}), "t4 ");
  std::atomic<bool> cancel{true};
  testing::FillGeneratedPages(pagesFile, 5000);
  EXPECT_TRUE(reader.SortedRowids({PageField::Title, false}, {}, nullptr, &cancel).empty());
}

TEST_F(PageExportTest, TheReaderNeitherWritesNorHoldsUpAWriter) {
  AddPage({"t", "", "", "http://x/", "", "", ""});
  PageReader reader(pagesFile);
  std::vector<PageRow> rows;
  reader.ReadRun(std::nullopt, 10, {}, 10, rows);
  // A writer commits while the reader is open, and the reader sees it.
  testing::RawDb writer(pagesFile);
  writer.MustExec("BEGIN IMMEDIATE; INSERT INTO Pages (URL) VALUES ('http://y/'); COMMIT;");
  EXPECT_EQ(reader.Count(), 2);
  // A file that is not the database table is refused by name.
  CreateTableFile(folder / "que.dat", TableKind::Que);
  try {
    PageReader wrong(folder / "que.dat");
    FAIL() << "opened a que file as pages";
  } catch (const EngineError& e) {
    EXPECT_THAT(e.what(), HasSubstr("que.dat"));
  }
  EXPECT_THROW(PageReader(folder / "missing.dat"), EngineError);
}

}  // namespace
}  // namespace quarvel
