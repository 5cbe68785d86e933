#pragma once

// The robots gate of the page cycle: before a page is requested it answers
// whether robots.txt lets the URL be fetched, and if not, why. It reads the
// site's robots.txt when the rules it holds are not the site's: by the prefix
// rules, or with the robots standard on ([OPTIONS] ROBOTSRFC=1) by the group
// rules for our product token, with the outcome of the robots.txt request
// (its status, redirects, size) deciding when there is no body to read.
// The request is the cycle's own (its time-out, its receive buffer), handed
// in as a function. The fetch scheduler asks the gate too (RobotsView).

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crawl/HttpClient.h"
#include "crawl/Robots.h"
#include "crawl/RobotsRfc.h"
#include "crawl/SchedulerViews.h"
#include "ports/EventPump.h"
#include "settings/CrawlSettings.h"

namespace quarvel {

class RobotsGate : public RobotsView {
 public:
  // How the gate asks for a robots.txt: `fetch` is the cycle's request of a
  // URL into `body` under its time-out (it throws on a failed request), and
  // `stopped` tells whether Stop was pressed meanwhile.
  struct Requests {
    std::function<void(const std::string& url)> fetch;
    std::function<bool()> stopped;
  };
  enum class Verdict {
    Allowed,
    Excluded,            // by the rules ("In Robots.txt")
    CertificateRefused,  // the site's certificate was refused: `refusal` says why
    Undecided,           // stopped while reading robots.txt: nothing is decided
    // robots.txt could not be reached (`reach`): with the standard on, the
    // site's pages are blocked for this run; either way no verdict on them.
    Unreachable,
  };
  struct Answer {
    Verdict verdict = Verdict::Allowed;
    bool allowed() const { return verdict == Verdict::Allowed; }
    // True when a robots.txt was requested for the answer.
    bool read = false;
    std::string refusal;
    HttpError::Reach reach = HttpError::Reach::Reached;
    // What kept robots.txt from its site, for the page's error-log text.
    HttpError::Cause cause = HttpError::Cause::Other;
  };

  RobotsGate(const CrawlSettings& settings, HttpClient& http, std::string& body, EventPump& pump,
             Requests requests);

  // A session begins: no site's rules are held.
  void Begin();
  // May url (of `site`) be fetched? `beforeReading` runs before a robots.txt
  // is requested (the status text).
  Answer Check(const std::string& url, const std::string& site,
               const std::function<void()>& beforeReading);

  // RobotsView: what the scheduler asks before it fetches ahead.
  bool Holds(const std::string& site) const override;
  bool HeldAllow(const std::string& url) const override;
  SiteRules RulesOf(const std::string& robotsBody, const std::string& site) const override;
  std::optional<std::chrono::milliseconds> CrawlDelayOf(const std::string& site) const override;

  // With sitemaps on (FOLLOWING SITEMAPS=1), once a site's robots.txt has
  // been read: the sitemaps to read for it, the "Sitemap:" lines of that
  // robots.txt or, when it names none, the site's /sitemap.xml. Each site's
  // are handed out once a session; nothing after that, or with sitemaps off.
  std::optional<std::vector<std::string>> TakeSitemaps(const std::string& site);

 private:
  // Keeps the "Sitemap:" lines of the robots.txt body just read for `site`.
  void NoteSitemapLines(const std::string& site);

  bool StandardOn() const { return settings_.RobotsRfc == 1; }
  Answer CheckByPrefixRules(const std::string& url, const std::string& site,
                            const std::function<void()>& beforeReading);
  Answer CheckByStandard(const std::string& url, const std::string& site,
                         const std::function<void()>& beforeReading);
  // Requests the site's robots.txt and makes its rules by the standard;
  // nullopt when the request was stopped (Stop), so that nothing is decided.
  std::optional<RobotsRfcRules> ReadByStandard(const std::string& site);
  // The outcome of a robots.txt request that failed with `e`.
  RobotsFetchOutcome OutcomeOfFailure(const HttpError& e, int redirects, bool pastRedirectLimit);

  const CrawlSettings& settings_;
  HttpClient& http_;
  std::string& body_;
  EventPump& pump_;
  Requests requests_;
  // The prefix rules, and the site they belong to (see RobotsSiteAlreadyRead).
  RobotsRules rules_;
  std::string rulesSite_;
  // With the robots standard: the rules of the site whose robots.txt was read
  // last in this session, and that site (empty before the first).
  RobotsRfcRules rfcRules_;
  std::string rfcSite_;
  // The reason when that site's certificate was refused (its pages are then
  // logged "Server Error" without a request).
  std::optional<std::string> refused_;
  // How the last robots.txt request failed to reach its site (with the
  // standard: the held site's, whose pages it then blocks).
  HttpError::Reach unreached_ = HttpError::Reach::Reached;
  HttpError::Cause unreachedCause_ = HttpError::Cause::Other;
  // The "Sitemap:" lines of the robots.txt read last, and its site; the
  // sites (lowered) whose sitemaps were handed out in this session.
  std::vector<std::string> sitemapLines_;
  std::string sitemapLinesSite_;
  std::set<std::string> sitemapsTaken_;
};

}  // namespace quarvel
