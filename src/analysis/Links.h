#pragma once

// Link extraction: finds the links of a fetched page, makes them absolute,
// applies the follow rules and queues every new one.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/Interrupt.h"
#include "settings/CrawlSettings.h"

namespace quarvel {

// The tables as link extraction sees them. The crawl wires this to the three
// tables; the inspector and the tests to in-memory sets.
class LinkTables {
 public:
  virtual ~LinkTables() = default;
  // Re-reads the que and track tables so that lookups see every record.
  virtual void RefreshQueAndTrack() = 0;
  virtual bool InTrack(const std::string& url) = 0;
  virtual bool InQue(const std::string& url) = 0;
  virtual bool InDatabase(const std::string& url) = 0;
  // Appends may throw; link extraction ignores the failure.
  virtual void AppendToQue(const std::string& url) = 0;
  virtual void AppendToTrack(const std::string& url) = 0;
  // ShowQueCount: the Left label after each added link.
  virtual void ShowQueCount() = 0;
};

// One pass of the scan, for the inspector and the tests.
struct LinkPass {
  enum class Result { Added, Duplicate, Rejected };
  std::string candidate;  // after the href shaping, before the pre-tests
  std::string link;       // after the follow rules; "" when a pre-test rejected it
  Result result = Result::Rejected;
  // Why the link was not added: the first rule, in the order they are
  // applied, that turned it away; empty when it was added. One of
  //   "too-long"                           the candidate was not read
  //   "pre-test: ../", "pre-test: https://"
  //   "page-extension", "depth", "domain-extension", "no-follow-domain",
  //   "question-mark", "excluded-text: T" (T one of file: + ( } " mailto:
  //   ftp: telnet: gopher: #, the first in the link), "internal-only",
  //   "too-short"                          the follow rules
  //   "already-in-track", "already-in-que", "already-in-database"
  // The texts are fixed; they point at static storage.
  std::string_view reason;
};

struct LinkContext {
  const std::string& pageText;
  const std::string& pageUrl;  // CurrentUrl
  const CrawlSettings& settings;
  LinkTables& tables;
  bool& mayBeSaved;  // cleared by the save-domain test
  Interrupt interrupt = {};
  // The found-links list ("/savefilesfound"): page URL + "|" + candidate.
  std::set<std::string>* foundLinks = nullptr;
  // When set, receives one entry per pass.
  std::vector<LinkPass>* trace = nullptr;
};

void ExtractLinks(LinkContext& context);

}  // namespace quarvel
