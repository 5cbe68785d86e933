#include "crawl/AnalysisWorkers.h"

#include <algorithm>
#include <utility>

#include "analysis/Charset.h"
#include "analysis/PageText.h"
#include "analysis/Site.h"
#include "crawl/BodyDecoder.h"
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
  const bool encoded = !page.contentEncoding.empty();
  if (encoded && BodyDecoder::DecodeWhole(page.contentEncoding, page.encoded, page.bodyLimit,
                                          page.body) != BodyDecoder::Status::Ok) {
    page.decodeFailed = true;
    std::string().swap(page.body);
    return;
  }
  page.utf8 = PageToUtf8(page.body, page.contentType);
  page.fields = ReadHtmlFields(page.utf8, true);
  std::string text = PageTextFromBody(page.body);
  page.metaRobots = HtmlMetaRobots(text);
  if (encoded) page.text = std::move(text);
  if (page.findLinks && !page.utf8.empty()) {
    page.links = FindLinkValues(page.utf8, true);
    page.linksFound = true;
  }
}

bool AnalysisWorkers::Submit(const std::string& url, std::string body, std::string contentType,
                             std::string contentEncoding, std::int64_t bodyLimit) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (jobs_.contains(url) || held_ + body.size() > kHeldLimit) return false;
    auto page = std::make_shared<PreparedPage>();
    if (contentEncoding.empty()) {
      page->body = std::move(body);
    } else {
      page->encoded = std::move(body);
      page->contentEncoding = std::move(contentEncoding);
      page->bodyLimit = bodyLimit;
    }
    page->contentType = std::move(contentType);
    page->findLinks = findLinks_;
    Job& job = jobs_[url];
    job.held = page->body.size() + page->encoded.size();
    held_ += job.held;
    job.page = std::move(page);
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
  // A body submitted encoded is compared once it is decoded.
  const bool encoded = !page->contentEncoding.empty();
  if (!encoded && (page->body != body || page->contentType != contentType)) {
    Forget(it);
    return nullptr;
  }
  if (it->second.state == Job::State::Waiting) {
    // Not begun: done here, at once, rather than after the jobs before it.
    Forget(it);
    lock.unlock();
    Prepare(*page);
  } else {
    done_.wait(lock, [&] { return it->second.state == Job::State::Done; });
    Forget(it);
  }
  if (encoded && (page->decodeFailed || page->body != body || page->contentType != contentType)) {
    return nullptr;
  }
  ++used_;
  return page;
}

bool AnalysisWorkers::TakeDecoded(const std::string& url, const std::string& encoded,
                                  std::string& decoded, std::string& text) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto it = jobs_.find(url);
  if (it == jobs_.end()) return false;
  const std::shared_ptr<PreparedPage> page = it->second.page;
  if (page->contentEncoding.empty() || page->encoded != encoded) return false;
  if (it->second.state == Job::State::Waiting) {
    // Not begun: the cycle would decode it now anyway; it does the whole
    // analysis here, once, and leaves it done for Take.
    it->second.state = Job::State::Running;
    const auto w = std::find(waiting_.begin(), waiting_.end(), url);
    if (w != waiting_.end()) waiting_.erase(w);
    lock.unlock();
    Prepare(*page);
    lock.lock();
    MarkDone(url, page);
  } else {
    done_.wait(lock, [&] { return it->second.state == Job::State::Done; });
  }
  if (page->decodeFailed) return false;
  decoded = page->body;
  text = std::move(page->text);
  return true;
}

void AnalysisWorkers::MarkDone(const std::string& url, const std::shared_ptr<PreparedPage>& page) {
  // The job may have been dropped meanwhile; one of the same URL
  // submitted since is another job, still waiting.
  const auto again = jobs_.find(url);
  if (again == jobs_.end() || again->second.page != page) return;
  again->second.state = Job::State::Done;
  // What the decoding made counts too, until the cycle takes it.
  const std::size_t made = page->body.size() + page->text.size();
  held_ += made;
  again->second.held += made;
  done_.notify_all();
}

void AnalysisWorkers::Forget(std::map<std::string, Job>::iterator it) {
  held_ -= it->second.held;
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
             std::string&& body, const std::string& contentEncoding, std::int64_t bodyLimit) {
        // The body is the pool's copy made for this call: moved, not copied again.
        Submit(url, std::move(body), HeaderValueOf(headerLines, "Content-Type"), contentEncoding,
               bodyLimit);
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
    MarkDone(url, page);
  }
}

}  // namespace quarvel
