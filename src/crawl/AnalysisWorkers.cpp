#include "crawl/AnalysisWorkers.h"

#include <algorithm>
#include <utility>

#include "analysis/Charset.h"
#include "analysis/PageText.h"
#include "analysis/Site.h"
#include "crawl/FetchPool.h"
#include "crawl/HeaderFields.h"

namespace quarvel {

AnalysisWorkers::AnalysisWorkers(int threads, bool findLinks) : findLinks_(findLinks) {
  for (int i = 0; i < std::max(threads, 1); ++i) threads_.emplace_back([this] { Loop(); });
}

AnalysisWorkers::~AnalysisWorkers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void AnalysisWorkers::Prepare(PreparedPage& page) {
  page.utf8 = PageToUtf8(page.body, page.contentType);
  page.fields = ReadHtmlFields(page.utf8, true);
  page.metaRobots = HtmlMetaRobots(PageTextFromBody(page.body));
  if (page.findLinks && !page.utf8.empty()) {
    page.links = FindLinkValues(page.utf8, true);
    page.linksFound = true;
  }
}

bool AnalysisWorkers::Submit(const std::string& url, std::string body, std::string contentType) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (jobs_.contains(url) || held_ + body.size() > kHeldLimit) return false;
    auto page = std::make_shared<PreparedPage>();
    page->body = std::move(body);
    page->contentType = std::move(contentType);
    page->findLinks = findLinks_;
    held_ += page->body.size();
    jobs_[url].page = std::move(page);
    waiting_.push_back(url);
  }
  wake_.notify_one();
  return true;
}

bool AnalysisWorkers::Has(const std::string& url) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.contains(url);
}

std::shared_ptr<const PreparedPage> AnalysisWorkers::Take(const std::string& url,
                                                          std::string_view body,
                                                          std::string_view contentType) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = jobs_.find(url);
  if (it == jobs_.end()) return nullptr;
  std::shared_ptr<PreparedPage> page = it->second.page;
  if (page->body != body || page->contentType != contentType) {
    Forget(it);
    return nullptr;
  }
  if (it->second.state == Job::State::Waiting) {
    // Not begun: done here, at once, rather than after the jobs before it.
    Forget(it);
    lock.unlock();
    Prepare(*page);
    ++used_;
    return page;
  }
  done_.wait(lock, [&] { return it->second.state == Job::State::Done; });
  Forget(it);
  ++used_;
  return page;
}

void AnalysisWorkers::Forget(std::map<std::string, Job>::iterator it) {
  held_ -= it->second.page->body.size();
  const auto w = std::find(waiting_.begin(), waiting_.end(), it->first);
  if (w != waiting_.end()) waiting_.erase(w);
  jobs_.erase(it);
}

void AnalysisWorkers::DropBefore(const std::string& key) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto it = jobs_.begin(); it != jobs_.end() && it->first < key;) {
    // A running job keeps its page (shared): the worker finishes it for
    // nobody.
    const auto next = std::next(it);
    Forget(it);
    it = next;
  }
}

void AnalysisWorkers::Clear() {
  const std::lock_guard<std::mutex> lock(mutex_);
  jobs_.clear();
  waiting_.clear();
  held_ = 0;
}

void AnalysisWorkers::SubmitArrived(const FetchPool& pool) {
  const std::uint64_t ended = pool.EndedCount();
  if (ended == endedSeen_) return;
  endedSeen_ = ended;
  pool.VisitWhole(
      [this](const std::string& url) { return url != SiteOf(url) + "/robots.txt" && !Has(url); },
      [this](const std::string& url, const std::vector<std::string>& headerLines,
             std::string&& body) {
        // The body is the pool's copy made for this call: moved, not copied again.
        Submit(url, std::move(body), HeaderValueOf(headerLines, "Content-Type"));
      });
}

int AnalysisWorkers::ThreadsFor(int setting) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(1, std::min(setting, cores - 1));
}

void AnalysisWorkers::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
    if (ending_) return;
    const std::string url = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    const auto it = jobs_.find(url);
    if (it == jobs_.end()) continue;
    it->second.state = Job::State::Running;
    std::shared_ptr<PreparedPage> page = it->second.page;
    lock.unlock();
    Prepare(*page);
    lock.lock();
    // The job may have been dropped meanwhile; one of the same URL
    // submitted since is another job, still waiting.
    const auto again = jobs_.find(url);
    if (again != jobs_.end() && again->second.page == page) {
      again->second.state = Job::State::Done;
      done_.notify_all();
    }
  }
}

}  // namespace quarvel
