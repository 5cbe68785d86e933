// HTML removal on generated pages of heavy markup (tags, entities, comments,
// scripts, styles, list boxes, title elements and links) of 10 KB, 200 KB and
// 5 MB. The time per byte should stay flat as the page grows: compare the
// times of the three sizes measured in one run.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "analysis/TextExtraction.h"

namespace {

std::string HeavyPage(std::size_t size) {
  static const std::vector<std::string> blocks = {
      "<div class=\"nav\"><a href=\"page12.htm\">Products</a>&nbsp;|&nbsp;<a "
      "href=\"/about/\">About us</a></div>\r\n",
      "<!-- navigation ends here -->\r\n",
      "<script type=\"text/javascript\">var a = 1 < 2; document.write('<b>x</b>');</script>\r\n",
      "<STYLE type=\"text/css\">p { color: red } td { font-size: 10pt }</STYLE>\r\n",
      "<select name=\"s\"><option>One</option><option>Two</option></select>\r\n",
      "<title>Widgets &amp; Gadgets</title>\r\n",
      "<p>Quality tools &copy; 2026, made&nbsp;to&nbsp;last.\tAll parts in stock.</p>\r\n",
      "<table><tr><td><img src=\"logo.gif\" alt=\"Logo\"></td><td>Welcome</td></tr></table>\r\n",
      "<!DOCTYPE html>\r\n",
      "Plain running text about hammers, saws and drills for the workshop.\r\n",
  };
  std::mt19937 rng(42);
  std::uniform_int_distribution<std::size_t> pick(0, blocks.size() - 1);
  std::string page;
  page.reserve(size + 256);
  while (page.size() < size) page += blocks[pick(rng)];
  page.resize(size);
  return page;
}

void BM_RemoveHtml(benchmark::State& state) {
  const std::string page = HeavyPage(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string text = quarvel::RemoveHtml(page);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
}

BENCHMARK(BM_RemoveHtml)
    ->Arg(10 * 1024)
    ->Arg(200 * 1024)
    ->Arg(5 * 1024 * 1024)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
