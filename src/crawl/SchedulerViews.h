#pragma once

// What the fetch scheduler sees of the rest of the crawl, as three small
// interfaces: the que (its records in key order), the pool of requests
// fetched ahead, and the robots rules. The session hands it the real ones
// (the que table, the HTTP client's FetchPool, the RobotsGate); the
// scheduler's tests hand it fakes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarvel {

class QueView {
 public:
  virtual ~QueView() = default;
  // The number of records; nullopt when the que cannot be read.
  virtual std::optional<std::int64_t> Count() = 0;
  // Up to `count` URLs of the records after `after` (from the head when
  // nullopt), in key order, into `block`; `last` is the key of the last
  // record read, nullopt at the end of the que. False when the que cannot be
  // read.
  virtual bool Read(const std::optional<std::string>& after, std::int64_t count,
                    std::vector<std::string>& block, std::optional<std::string>& last) = 0;
};

class PoolView {
 public:
  virtual ~PoolView() = default;
  // Starts a pooled request of url; false when none could be started.
  virtual bool Add(const std::string& url) = 0;
  // True while a pooled request of url exists (running or held).
  virtual bool Has(const std::string& url) const = 0;
  // True while the pooled request of url still transfers.
  virtual bool IsRunning(const std::string& url) const = 0;
  // When the pooled request of url has ended whole: its status and body.
  virtual bool Peek(const std::string& url, int& status, std::string& body) const = 0;
  // The URLs of the requests fetched ahead that still transfer.
  virtual std::vector<std::string> RunningUrls() const = 0;
  // Pooled requests in all, and of URLs that begin with prefix.
  virtual std::size_t Count() const = 0;
  virtual std::size_t CountOf(const std::string& prefix) const = 0;
  // The bytes held by responses not yet taken over.
  virtual std::int64_t HeldBytes() const = 0;
  // Requests ended so far: a change means places in flight are free.
  virtual std::uint64_t EndedCount() const = 0;
  // The median time to a whole response, in microseconds.
  virtual double MedianResponseMicros() const = 0;
  // True while transfers ahead wait for the bytes held to fall (see
  // FetchPool::kHeldBound).
  virtual bool TransfersWait() const = 0;
  // Ends and forgets the pooled request of url.
  virtual void Drop(const std::string& url) = 0;
  // Drops the pooled requests before key but those `keep` holds on to.
  virtual void DropBefore(const std::string& key,
                          const std::function<bool(const std::string&)>& keep) = 0;
};

// A site's robots rules, as an answer for each URL: true when allowed.
using AllowRule = std::function<bool(const std::string& url)>;

// What a robots.txt says to the scheduler: which URLs are allowed, and the
// gap the site asks for between two requests (0 for none).
struct SiteRules {
  AllowRule allows;
  std::chrono::milliseconds crawlDelay{0};
};

class RobotsView {
 public:
  virtual ~RobotsView() = default;
  // True when the page cycle holds the rules of `site` (it read its
  // robots.txt in this run), so a URL of it needs no robots.txt request.
  virtual bool Holds(const std::string& site) const = 0;
  // By the rules the cycle holds: true when url may be fetched.
  virtual bool HeldAllow(const std::string& url) const = 0;
  // The rules of the robots.txt body of `site`, fetched ahead, read as the
  // cycle will read the same response.
  virtual SiteRules RulesOf(const std::string& body, const std::string& site) const = 0;
  // The gap the held rules of `site` ask for; nullopt when the cycle holds
  // no rules of it.
  virtual std::optional<std::chrono::milliseconds> CrawlDelayOf(const std::string& site) const = 0;
};

}  // namespace quarvel
