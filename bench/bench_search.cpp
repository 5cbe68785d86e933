// The search index over a large pages table of real prose: the index built
// from scratch (pages a second), then a fixed set of 100 queries of one to
// three words that each match at most 1% of the pages, timed one by one on a
// warm cache (median, 95th percentile, slowest), and apart from them queries
// of the most common words, which match most pages.
//
// The pages are made from the prose of the licence texts Debian ships
// (/usr/share/common-licenses): each field a run of consecutive words from a
// random place, the address on one of 2,000 sites. The number of pages is
// QUARVEL_BENCH_PAGES (1,000,000 unless set); the table is filled outside the
// measured time. Run the Release build: build-rel/bin/bench_search.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/DataFiles.h"
#include "data/SearchIndex.h"
#include "support/RawTable.h"
#include "support/TempFolder.h"

namespace {

using quarvel::SearchIndex;
using Clock = std::chrono::steady_clock;

long long PageCount() {
  const char* env = std::getenv("QUARVEL_BENCH_PAGES");
  return env != nullptr ? std::max(1000LL, std::atoll(env)) : 1000000LL;
}

// The words of the licence texts, in their order, lower-cased letters only.
std::vector<std::string> Prose() {
  std::vector<std::string> words;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/common-licenses")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::string word;
    for (char c : text) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        word += static_cast<char>(c | 0x20);
      } else if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    }
  }
  return words;
}

struct Corpus {
  quarvel::testing::TempFolder folder{"quarvel-bench-search-"};
  std::filesystem::path pages = folder / "harvik.dat";
  long long count = 0;
  // Each page's words (title and description), by document frequency.
  std::unordered_map<std::string, long long> frequency;
  std::vector<std::vector<std::string>> samples;  // the words of some pages
};

Corpus& TheCorpus() {
  static Corpus* corpus = [] {
    auto* c = new Corpus;
    quarvel::CreateProgramTables(c->folder.path());
    const std::vector<std::string> prose = Prose();
    std::mt19937_64 random(20270102);
    std::uniform_int_distribution<size_t> at(0, prose.size() - 64);
    const auto run = [&](size_t n) {
      std::string out;
      for (size_t i = at(random), end = i + n; i < end; ++i) {
        if (!out.empty()) out += ' ';
        out += prose[i];
      }
      return out;
    };
    c->count = PageCount();
    quarvel::testing::RawDb db(c->pages);
    db.MustExec("PRAGMA synchronous = OFF");
    db.InsertRows("Pages", {"Title", "Description", "Keywords", "URL"}, c->count,
                  [&](long long i, std::vector<std::string>& values) {
                    const std::string title = run(6);
                    const std::string description = run(24);
                    values = {title, description, run(4),
                              "http://site" + std::to_string(i % 2000) + ".test/" +
                                  std::to_string(i) + "/" + run(2).substr(0, 20)};
                    std::set<std::string> seen;
                    std::string word;
                    for (char ch : title + " " + description + " ") {
                      if (ch != ' ') {
                        word += ch;
                      } else if (!word.empty()) {
                        seen.insert(word);
                        word.clear();
                      }
                    }
                    for (const std::string& w : seen) ++c->frequency[w];
                    if (i % 997 == 0) c->samples.emplace_back(seen.begin(), seen.end());
                  });
    return c;
  }();
  return *corpus;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// 100 queries of 1 to 3 words taken together from one page, each word on at
// most 1% of the pages (so is the query); the same set on every run.
std::vector<std::string> RareQueries(const Corpus& c) {
  std::vector<std::string> queries;
  std::mt19937_64 random(7);
  const long long most = c.count / 100;
  for (size_t s = 0; queries.size() < 100 && s < c.samples.size(); ++s) {
    std::vector<std::string> rare;
    for (const std::string& w : c.samples[s]) {
      const auto found = c.frequency.find(w);
      if (found != c.frequency.end() && found->second <= most && w.size() > 2) rare.push_back(w);
    }
    const size_t words = 1 + queries.size() % 3;
    if (rare.size() < words) continue;
    std::shuffle(rare.begin(), rare.end(), random);
    std::string query;
    for (size_t i = 0; i < words; ++i) query += (i ? " " : "") + rare[i];
    queries.push_back(query);
  }
  return queries;
}

// The time of each query in milliseconds (20 results, as the window asks).
std::vector<double> TimeQueries(SearchIndex& index, const std::vector<std::string>& queries,
                                size_t* hits) {
  std::vector<double> ms;
  for (const std::string& q : queries) {
    const auto start = Clock::now();
    const auto found = index.Search(q, 20, {}, false);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (hits != nullptr) *hits += found.size();
  }
  return ms;
}

void BM_BuildIndex(benchmark::State& state) {
  Corpus& c = TheCorpus();
  for (auto _ : state) {
    std::filesystem::remove(quarvel::SearchIndexFileFor(c.pages));
    SearchIndex index(c.pages, quarvel::SearchIndexFileFor(c.pages));
    const auto start = Clock::now();
    const quarvel::IndexUpdate update = index.Update();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["pages"] = static_cast<double>(update.indexed);
    state.counters["pages_per_s"] = static_cast<double>(update.indexed) / seconds;
    state.counters["index_MiB"] =
        static_cast<double>(std::filesystem::file_size(index.IndexFile())) / (1 << 20);
  }
}
BENCHMARK(BM_BuildIndex)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void Report(benchmark::State& state, const std::vector<double>& ms, size_t queries) {
  state.counters["queries"] = static_cast<double>(queries);
  state.counters["p50_ms"] = Percentile(ms, 0.50);
  state.counters["p95_ms"] = Percentile(ms, 0.95);
  state.counters["max_ms"] = Percentile(ms, 1.0);
}

void BM_RareQueries(benchmark::State& state) {
  Corpus& c = TheCorpus();
  SearchIndex index(c.pages, quarvel::SearchIndexFileFor(c.pages));
  index.Update();
  const std::vector<std::string> queries = RareQueries(c);
  for (auto _ : state) {
    TimeQueries(index, queries, nullptr);  // the warm-up: the cache holds the index
    size_t hits = 0;
    const std::vector<double> ms = TimeQueries(index, queries, &hits);
    Report(state, ms, queries.size());
    state.counters["results"] = static_cast<double>(hits);
  }
}
BENCHMARK(BM_RareQueries)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CommonWords(benchmark::State& state) {
  Corpus& c = TheCorpus();
  SearchIndex index(c.pages, quarvel::SearchIndexFileFor(c.pages));
  index.Update();
  std::vector<std::pair<long long, std::string>> byFrequency;
  for (const auto& [word, n] : c.frequency) byFrequency.emplace_back(n, word);
  std::sort(byFrequency.rbegin(), byFrequency.rend());
  std::vector<std::string> queries;
  for (size_t i = 0; i < 5 && i < byFrequency.size(); ++i) queries.push_back(byFrequency[i].second);
  queries.push_back(byFrequency[0].second + " " + byFrequency[1].second);
  for (auto _ : state) {
    TimeQueries(index, queries, nullptr);
    const std::vector<double> ms = TimeQueries(index, queries, nullptr);
    Report(state, ms, queries.size());
    state.counters["share_of_pages_most"] =
        static_cast<double>(byFrequency[0].first) / static_cast<double>(c.count);
  }
  std::string label;
  for (const std::string& q : queries) label += (label.empty() ? "" : ", ") + q;
  state.SetLabel(label);
}
BENCHMARK(BM_CommonWords)->Iterations(1)->Unit(benchmark::kMillisecond);

// What a search pays before its query: the check of an index that is up to
// date, and the adding of 1,000 pages saved since the last search.
void BM_UpdateBeforeSearch(benchmark::State& state) {
  Corpus& c = TheCorpus();
  SearchIndex index(c.pages, quarvel::SearchIndexFileFor(c.pages));
  index.Update();
  for (auto _ : state) {
    std::vector<double> checks;
    for (int i = 0; i < 20; ++i) {
      const auto start = Clock::now();
      index.Update();
      checks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    quarvel::testing::RawDb db(c.pages);
    db.InsertRows("Pages", {"Title", "Description", "Keywords", "URL"}, 1000,
                  [&](long long i, std::vector<std::string>& values) {
                    values = {"added page", "saved since the last search", "",
                              "http://added.test/" + std::to_string(c.count + i)};
                  });
    c.count += 1000;
    const auto start = Clock::now();
    const quarvel::IndexUpdate added = index.Update();
    state.counters["add_1000_ms"] =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.counters["added"] = static_cast<double>(added.added);
    state.counters["check_p50_ms"] = Percentile(checks, 0.5);
    state.counters["check_max_ms"] = Percentile(checks, 1.0);
  }
}
BENCHMARK(BM_UpdateBeforeSearch)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
