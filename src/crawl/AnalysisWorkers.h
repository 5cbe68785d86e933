#pragma once

// The page analysis of responses fetched ahead, on worker threads. Read as
// HTML does ([OUTPUT] HTMLSTANDARD=1), what a page's analysis reads of it
// (its text in UTF-8, title, META texts, body text, mail link, robots META
// tag) is a function of its body and Content-Type alone: it is made as soon
// as a pooled response has arrived whole, while the cycle is still busy with
// the pages before it. The cycle then takes the finished work for the page it
// processes (Take), and runs only the steps that depend on the tables.
//
// A result serves only the very body and Content-Type it was made of: Take
// compares them, so the cycle never uses the analysis of another response.
// Work not yet begun when the cycle asks for it is done on the cycle's own
// thread instead of waited for.
//
// Threads: Submit, Take, DropBefore and Clear are called on the page cycle's
// thread; the workers only run the analysis. The jobs are shared under one
// lock; a job's result is written by one worker and read after it is done.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "analysis/HtmlFields.h"
#include "analysis/StandardLinks.h"

namespace quarvel {

// What the analysis reads of one page.
struct PreparedPage {
  std::string body;
  std::string contentType;
  std::string utf8;        // PageToUtf8 of the body
  HtmlFields fields;       // ReadHtmlFields of utf8
  std::string metaRobots;  // HtmlMetaRobots of the page text
  // Set before the analysis: whether it also finds the link values of utf8
  // as HTML reads them (for links resolved as browsers do).
  bool findLinks = false;
  PageLinkValues links;     // FindLinkValues of utf8, when found
  bool linksFound = false;  // utf8 was not empty and findLinks was set
  // The link values when they were found; null otherwise.
  const PageLinkValues* FoundLinks() const { return linksFound ? &links : nullptr; }
};

class FetchPool;

class AnalysisWorkers {
 public:
  // The bytes of bodies held at most (waiting or analysed, not yet taken):
  // past it nothing more is submitted until the cycle takes some.
  static constexpr std::size_t kHeldLimit = std::size_t{16} * 1024 * 1024;

  // With findLinks the analysis also finds each page's link values.
  explicit AnalysisWorkers(int threads, bool findLinks = false);
  ~AnalysisWorkers();
  AnalysisWorkers(const AnalysisWorkers&) = delete;
  AnalysisWorkers& operator=(const AnalysisWorkers&) = delete;

  // Makes the analysis of url's response; false when it is known already or
  // the bound is reached.
  bool Submit(const std::string& url, std::string body, std::string contentType);
  bool Has(const std::string& url) const;
  // The finished analysis of url when it was made of exactly `body` and
  // `contentType`; null otherwise (the cycle then analyses the page itself).
  std::shared_ptr<const PreparedPage> Take(const std::string& url, std::string_view body,
                                           std::string_view contentType);
  // Forgets the work for URLs that sort before key (the cycle has passed
  // them), and everything.
  void DropBefore(const std::string& key);
  void Clear();
  // Analyses that a Take handed to the cycle.
  std::int64_t UsedCount() const { return used_; }

  // The analysis itself, as the cycle would run it.
  static void Prepare(PreparedPage& page);
  // Submits the pages of `pool` that have arrived whole since (robots.txt
  // responses apart), when a request of the pool ended since the last call.
  void SubmitArrived(const FetchPool& pool);
  // The threads a session uses for `setting` ([CONNECTION] WORKERS): at most
  // the machine's cores minus one, at least one.
  static int ThreadsFor(int setting);

 private:
  struct Job {
    std::shared_ptr<PreparedPage> page;
    enum class State { Waiting, Running, Done } state = State::Waiting;
  };
  void Loop();
  void Forget(std::map<std::string, Job>::iterator it);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::map<std::string, Job> jobs_;
  std::vector<std::string> waiting_;  // URLs in the order submitted
  std::size_t held_ = 0;
  bool ending_ = false;
  const bool findLinks_;
  std::int64_t used_ = 0;
  std::uint64_t endedSeen_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace quarvel
