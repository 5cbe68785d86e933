// Link extraction over generated pages of heavy markup: many href=, src="
// and url= of every kind (relative, rooted, absolute, "./", "../", queries,
// fragments), with default settings and in-memory tables that start empty.
// The same generator makes the 10 KB, 200 KB and 5 MB pages, so the times
// per byte should stay level; BM_ExtractLinksStandard runs the same pages
// with links resolved as browsers do. BM_KnownLinks is the crawl's lookup of
// every link in the set of track addresses seen: 20,000 addresses, looked up
// in an order that leaves the caches cold, 4 of 5 known.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/Links.h"
#include "analysis/MemoryLinkTables.h"
#include "analysis/StandardLinks.h"
#include "crawl/SessionLinkTables.h"
#include "settings/Settings.h"

namespace {

// The fixed seed repeats the same sequence of pieces on each run with the same standard library,
// so times can be compared between runs. The page grows until it reaches `size`, then ends after
// the current piece and the closing tags, so it is slightly longer than asked.
std::string MakePage(size_t size) {
  std::mt19937 rng(7);
  // Kinds 0 to 13 are markup with an address, while 14 and 15 fall to the default, so on average
  // one piece in eight is plain text.
  std::uniform_int_distribution<int> kind(0, 15);
  std::string page = "<html><head><title>Links</title>\r\n";
  // The extra 256 bytes leave room for the last piece and the closing tags, which pass `size`.
  page.reserve(size + 256);
  for (size_t i = 0; page.size() < size; ++i) {
    // The running number makes most addresses different; "../up.htm" and "#top" carry none and
    // come back many times, which exercises repeated links.
    const std::string n = std::to_string(i);
    switch (kind(rng)) {
      case 0:
        page += "<a href=\"page" + n + ".htm\">Page " + n + "</a>";
        break;
      case 1:
        page += "<A HREF=\"/section" + n + "/\">Section</A>";
        break;
      case 2:
        page += "<a href=\"http://www.site" + n + ".com/p" + n + ".html\">away</a>";
        break;
      case 3:
        page += "<a href=\"http://site" + n + ".org/dir/\">org</a>";
        break;
      case 4:
        page += "<a href=./local" + n + ".html class=x>local</a>";
        break;
      case 5:
        page += "<a href=\"../up.htm\">up</a>";
        break;
      case 6:
        page += "<a href=\"search.asp?q=" + n + "\">q</a>";
        break;
      case 7:
        page += "<a href=\"#top\">top</a>";
        break;
      case 8:
        page += "<img src=\"img/pic" + n + ".gif\" alt=\"picture\">";
        break;
      case 9:
        page += "<script src=\"js/lib" + n + ".htm\"></script>";
        break;
      case 10:
        page += "<div style=\"background: url=bg" + n + ".htm\">text</div>";
        break;
      case 11:
        page += "<a href=\"https://secure.example.com/" + n + "\">s</a>";
        break;
      case 12:
        page += "<a href=\"mailto:me" + n + "@example.com\">mail</a>";
        break;
      case 13:
        page += "<a href='quoted" + n + ".htm'>q</a>";
        break;
      default:
        page += "<p class=\"text\">Some words of running text, and more.</p>";
        break;
    }
    // Each fourth piece ends its line, so the page is not one single long line.
    page += (i % 4 == 3) ? "\r\n" : " ";
  }
  return page + "</html>\r\n";
}

quarvel::CrawlSettings DefaultSettings() {
  quarvel::CrawlSettings settings;
  // The path names a folder that is not expected to exist, so the result does not depend on a
  // settings file of the user.
  quarvel::LoadSettings(
      settings, std::filesystem::temp_directory_path() / "bench-links-absent" / "x.ini", true);
  return settings;
}

void BM_ExtractLinks(benchmark::State& state) {
  const std::string page = MakePage(static_cast<size_t>(state.range(0)));
  const std::string url = "http://www.example.com/dir/index.htm";
  const quarvel::CrawlSettings settings = DefaultSettings();
  size_t added = 0;
  for (auto _ : state) {
    // New tables for each pass: with kept ones, the links of the first pass would already be known
    // in the second, which would then measure lookups and hardly any appends.
    quarvel::MemoryLinkTables tables;
    bool mayBeSaved = true;
    quarvel::LinkContext context{page, url, settings, tables, mayBeSaved};
    quarvel::ExtractLinks(context);
    added = tables.que.size();
    benchmark::DoNotOptimize(added);
  }
  // Uses the real page length, which is a little above the requested one, so the bytes per second
  // are right.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["links_added"] = static_cast<double>(added);
}

// Answers each lookup with "not there", so a repeated address is never recognised through the
// tables, and an append costs just one increment. What remains is close to the cost of the scan
// itself.
class NullTables : public quarvel::LinkTables {
 public:
  void RefreshQueAndTrack() override {}
  bool InTrack(const std::string&) override { return false; }
  bool InQue(const std::string&) override { return false; }
  bool InDatabase(const std::string&) override { return false; }
  void AppendToQue(const std::string&) override { ++n; }
  void AppendToTrack(const std::string&) override {}
  void ShowQueCount() override {}
  size_t n = 0;
};

void BM_ScanOnly(benchmark::State& state) {
  const std::string page = MakePage(static_cast<size_t>(state.range(0)));
  const std::string url = "http://www.example.com/dir/index.htm";
  const quarvel::CrawlSettings settings = DefaultSettings();
  for (auto _ : state) {
    NullTables tables;
    bool mayBeSaved = true;
    quarvel::LinkContext context{page, url, settings, tables, mayBeSaved};
    quarvel::ExtractLinks(context);
    benchmark::DoNotOptimize(tables.n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
// The same pages with links resolved as browsers do: arg 1 is 0 for the
// small tag reader, 1 for pages read as HTML does (the tokenizer).
void BM_ExtractLinksStandard(benchmark::State& state) {
  const std::string page = MakePage(static_cast<size_t>(state.range(0)));
  const std::string url = "http://www.example.com/dir/index.htm";
  quarvel::CrawlSettings settings = DefaultSettings();
  settings.UrlStandard = 1;
  settings.HtmlStandard = state.range(1) == 1 ? 1 : 0;
  size_t added = 0;
  for (auto _ : state) {
    quarvel::MemoryLinkTables tables;
    bool mayBeSaved = true;
    quarvel::LinkContext context{page, url, settings, tables, mayBeSaved};
    quarvel::ExtractLinks(context);
    added = tables.que.size();
    benchmark::DoNotOptimize(added);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["links_added"] = static_cast<double>(added);
}
BENCHMARK(BM_ExtractLinksStandard)
    ->Args({10 * 1024, 0})
    ->Args({200 * 1024, 0})
    ->Args({5 * 1024 * 1024, 0})
    ->Args({200 * 1024, 1})
    ->Args({5 * 1024 * 1024, 1})
    ->Unit(benchmark::kMicrosecond);

// The page cycle's part of link extraction for a page read as HTML does whose
// link values were found ahead (on a helper thread): arg 1 is 0 when the
// cycle resolves them, 1 when they were resolved ahead too and the cycle only
// checks that they fit and asks the tables.
void BM_CycleLinksStandard(benchmark::State& state) {
  const std::string page = MakePage(static_cast<size_t>(state.range(0)));
  const std::string url = "http://www.example.com/dir/index.htm";
  quarvel::CrawlSettings settings = DefaultSettings();
  settings.UrlStandard = 1;
  settings.HtmlStandard = 1;
  const quarvel::PageLinkValues values = quarvel::FindLinkValues(page, true);
  const quarvel::ResolvedLinks resolved = quarvel::ResolveLinkValues(
      values, url, url, std::make_shared<const quarvel::LinkRules>(quarvel::LinkRulesOf(settings)));
  for (auto _ : state) {
    NullTables tables;
    bool mayBeSaved = true;
    quarvel::LinkContext context{page, url, settings, tables, mayBeSaved};
    context.servedFrom = url;
    context.utf8Page = page;
    context.preparedLinks = &values;
    if (state.range(1) == 1) context.preparedResolved = &resolved;
    quarvel::ExtractLinks(context);
    benchmark::DoNotOptimize(tables.n);
  }
  state.counters["links"] = static_cast<double>(values.links.size());
}
BENCHMARK(BM_CycleLinksStandard)
    ->Args({20 * 1024, 0})
    ->Args({20 * 1024, 1})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_ScanOnly)
    ->Arg(10 * 1024)
    ->Arg(200 * 1024)
    ->Arg(5 * 1024 * 1024)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_ExtractLinks)
    ->Arg(10 * 1024)
    ->Arg(200 * 1024)
    ->Arg(5 * 1024 * 1024)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

void BM_KnownLinks(benchmark::State& state) {
  constexpr int kKnown = 20000;
  quarvel::KnownLinks known;
  std::vector<std::string> asked;
  for (int i = 0; i < kKnown; ++i) {
    const std::string url = "http://www.site" + std::to_string(i % 3) + ".example/docs/page" +
                            std::to_string(i) + ".html";
    known.Insert(url);
    asked.push_back(url);
    if (i % 4 == 0) asked.push_back(url + "?not-known");
  }
  std::shuffle(asked.begin(), asked.end(), std::mt19937(11));
  size_t at = 0;
  size_t found = 0;
  for (auto _ : state) {
    found += known.Contains(asked[at]) ? 1 : 0;
    at = at + 1 == asked.size() ? 0 : at + 1;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KnownLinks);

BENCHMARK_MAIN();
