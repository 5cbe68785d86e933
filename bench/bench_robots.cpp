// The robots standard matcher (crawl/RobotsRfc.h).
//
// BM_Decide10kRules: a robots.txt of 10,000 rules of the kinds sites write
// (folders, Allow inside them, "*" in queries, "*.ext$"), and 1,000,000 URLs
// decided per iteration; items/s is URLs per second.
//
// BM_WorstCaseStars: every rule starts with "*" (so the prefix tree of the
// rules cannot leave any out) and fails only at its last piece, so each rule
// reads the whole URL. Over rule counts and URL lengths, rule_octets/s
// (rules times URL octets per second) stays level when the matcher is linear
// in rules times URL length.
//
// BM_WorstCasePiece: one long piece of "a"s ending in "b" against a URL of
// "a"s, the input that makes a naive substring search quadratic; the time per
// URL octet stays level over the piece length.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "crawl/RobotsRfc.h"

namespace {

using quarvel::RobotsRfcRules;

std::string MakeRobots(int rules) {
  std::string body = "User-agent: otherbot\nDisallow: /\n\nUser-agent: *\n";
  for (int i = 0; body.size() < quarvel::kRobotsMaxBytes && i < rules; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 5) {
      case 0:
        body += "Disallow: /dir" + n + "/\n";
        break;
      case 1:
        body += "Allow: /dir" + std::to_string(i - 1) + "/public/\n";
        break;
      case 2:
        body += "Disallow: /shop" + n + "/*?sort=\n";
        break;
      case 3:
        body += "Disallow: /files" + n + "/*.pdf$\n";
        break;
      default:
        body += "Disallow: /search" + n + "?q=\n";
        break;
    }
  }
  return body;
}

std::vector<std::string> MakeUrls(size_t count, int rules) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> rule(0, rules - 1);
  std::uniform_int_distribution<int> kind(0, 5);
  std::vector<std::string> urls;
  urls.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(rule(rng));
    switch (kind(rng)) {
      case 0:
        urls.push_back("http://www.a.com/dir" + n + "/page" + std::to_string(i) + ".htm");
        break;
      case 1:
        urls.push_back("http://www.a.com/dir" + n + "/public/index.html");
        break;
      case 2:
        urls.push_back("http://www.a.com/shop" + n + "/list.asp?page=2&sort=price");
        break;
      case 3:
        urls.push_back("http://www.a.com/files" + n + "/report" + std::to_string(i) + ".pdf");
        break;
      case 4:
        urls.push_back("http://www.a.com/search" + n + "?q=robots+standard");
        break;
      default:
        urls.push_back("http://www.a.com/news/2026/12/story" + std::to_string(i) + ".html");
        break;
    }
  }
  return urls;
}

void BM_Decide10kRules(benchmark::State& state) {
  constexpr int kRules = 10000;
  constexpr size_t kUrls = 1000000;
  const RobotsRfcRules rules = RobotsRfcRules::Parse(MakeRobots(kRules), "Quarvel");
  if (rules.Group().rules.size() != kRules) state.SkipWithError("the rules did not all fit");
  const std::vector<std::string> urls = MakeUrls(kUrls, kRules);
  size_t excluded = 0;
  for (auto _ : state) {
    for (const std::string& url : urls) excluded += rules.IsAllowed(url) ? 0 : 1;
    benchmark::DoNotOptimize(excluded);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kUrls));
  state.counters["excluded_share"] =
      static_cast<double>(excluded) / static_cast<double>(state.iterations() * kUrls);
}
BENCHMARK(BM_Decide10kRules)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Parse10kRules(benchmark::State& state) {
  const std::string body = MakeRobots(10000);
  for (auto _ : state) {
    RobotsRfcRules rules = RobotsRfcRules::Parse(body, "Quarvel");
    benchmark::DoNotOptimize(rules);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Parse10kRules)->Unit(benchmark::kMillisecond);

void BM_WorstCaseStars(benchmark::State& state) {
  const auto ruleCount = static_cast<int>(state.range(0));
  const auto urlLength = static_cast<size_t>(state.range(1));
  std::string body = "User-agent: *\n";
  for (int i = 0; i < ruleCount; ++i) body += "Disallow: *a*b*a*b*q" + std::to_string(i) + "\n";
  const RobotsRfcRules rules = RobotsRfcRules::Parse(body, "Quarvel");
  if (rules.Group().rules.size() != static_cast<size_t>(ruleCount)) {
    state.SkipWithError("the rules did not all fit");
  }
  std::string url = "/";
  while (url.size() < urlLength) url += "ab";
  url.resize(urlLength);
  for (auto _ : state) benchmark::DoNotOptimize(rules.IsAllowed(url));
  state.SetItemsProcessed(state.iterations());
  state.counters["rule_octets"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * ruleCount * static_cast<double>(urlLength),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WorstCaseStars)
    ->ArgsProduct({{100, 1000, 10000}, {64, 256, 1024}})
    ->ArgNames({"rules", "url"})
    ->Unit(benchmark::kMicrosecond);

void BM_WorstCasePiece(benchmark::State& state) {
  const auto pieceLength = static_cast<size_t>(state.range(0));
  constexpr size_t kUrlLength = 4096;
  const RobotsRfcRules rules = RobotsRfcRules::Parse(
      "User-agent: *\nDisallow: /*" + std::string(pieceLength, 'a') + "b\n", "Quarvel");
  const std::string url = "/" + std::string(kUrlLength, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(rules.IsAllowed(url));
  state.SetItemsProcessed(state.iterations());
  state.counters["url_octets"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kUrlLength, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WorstCasePiece)->Arg(8)->Arg(64)->Arg(512)->Arg(2048)->ArgName("piece");

}  // namespace

BENCHMARK_MAIN();
