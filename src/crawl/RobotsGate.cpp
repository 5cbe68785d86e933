#include "crawl/RobotsGate.h"

#include <string_view>
#include <utility>

#include "analysis/Site.h"
#include "base/TextSearch.h"
#include "crawl/Sitemaps.h"

namespace quarvel {

namespace {

// Two sites are the same when their texts are, without regard to case (the
// scheme and the host are case-insensitive; a site holds nothing else).
bool SameSite(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (text::LowerAZ(a[i]) != text::LowerAZ(b[i])) return false;
  }
  return true;
}

}  // namespace

RobotsGate::RobotsGate(const CrawlSettings& settings, HttpClient& http, std::string& body,
                       EventPump& pump, Requests requests)
    : settings_(settings), http_(http), body_(body), pump_(pump), requests_(std::move(requests)) {}

void RobotsGate::Begin() {
  rules_.clear();
  rulesSite_.clear();
  rfcRules_ = RobotsRfcRules();
  rfcSite_.clear();
  refused_.reset();
  unreached_ = HttpError::Reach::Reached;
  sitemapLines_.clear();
  sitemapLinesSite_.clear();
  sitemapsTaken_.clear();
}

void RobotsGate::NoteSitemapLines(const std::string& site) {
  if (settings_.Sitemaps != 1) return;
  sitemapLines_ = SitemapLinesOf(body_);
  sitemapLinesSite_ = site;
}

std::optional<std::vector<std::string>> RobotsGate::TakeSitemaps(const std::string& site) {
  if (settings_.Sitemaps != 1) return std::nullopt;
  std::string key = site;
  for (char& c : key) c = text::LowerAZ(c);
  if (!sitemapsTaken_.insert(key).second) return std::nullopt;
  if (SameSite(site, sitemapLinesSite_) && !sitemapLines_.empty()) return sitemapLines_;
  // The usual place, unless the rules held for the site keep robots out.
  std::string usual = site + "/sitemap.xml";
  if (Holds(site) && !HeldAllow(usual)) return std::vector<std::string>{};
  return std::vector<std::string>{std::move(usual)};
}

RobotsGate::Answer RobotsGate::Check(const std::string& url, const std::string& site,
                                     const std::function<void()>& beforeReading) {
  return StandardOn() ? CheckByStandard(url, site, beforeReading)
                      : CheckByPrefixRules(url, site, beforeReading);
}

bool RobotsGate::Holds(const std::string& site) const {
  if (StandardOn()) return !rfcSite_.empty() && SameSite(site, rfcSite_);
  return site == rulesSite_;
}

bool RobotsGate::HeldAllow(const std::string& url) const {
  if (!Holds(SiteOf(url))) return false;
  return StandardOn() ? rfcRules_.IsAllowed(url) : !IsExcludedByRobots(rules_, url);
}

SiteRules RobotsGate::RulesOf(const std::string& robotsBody, const std::string& site) const {
  if (StandardOn()) {
    RobotsRfcRules rules =
        RobotsRfcRules::Parse(robotsBody, RobotsProductToken(settings_.UserAgent));
    const std::chrono::milliseconds delay = rules.CrawlDelay();
    return {[rules = std::move(rules)](const std::string& url) { return rules.IsAllowed(url); },
            delay};
  }
  return {[rules = ParseRobotsBody(robotsBody, site)](const std::string& url) {
            return !IsExcludedByRobots(rules, url);
          },
          std::chrono::milliseconds(0)};
}

// Crawl-delay is read with the robots standard only: the prefix rules know
// no other line than Disallow.
std::optional<std::chrono::milliseconds> RobotsGate::CrawlDelayOf(const std::string& site) const {
  if (!Holds(site)) return std::nullopt;
  return StandardOn() ? rfcRules_.CrawlDelay() : std::chrono::milliseconds(0);
}

RobotsGate::Answer RobotsGate::CheckByPrefixRules(const std::string& url, const std::string& site,
                                                  const std::function<void()>& beforeReading) {
  Answer answer;
  if (!RobotsSiteAlreadyRead(rulesSite_, site)) {
    answer.read = true;
    http_.Options.Agent = settings_.UserAgent;
    rulesSite_ = url;
    sitemapLines_.clear();
    sitemapLinesSite_.clear();
    if (beforeReading) beforeReading();
    body_.clear();
    try {
      requests_.fetch(site + "/robots.txt");
      pump_.Pump();
      if (!requests_.stopped()) {
        rules_ = ParseRobotsBody(body_, site);
        rulesSite_ = site;
        NoteSitemapLines(site);
      }
    } catch (const std::exception& e) {
      // No robots.txt or a failed request: the rules of the previous site
      // stay; a time-out has logged its own entry. A site that cannot be
      // reached at all gets no verdict (its page would fail the same way).
      http_.Abort();
      pump_.Pump();
      const auto* failure = dynamic_cast<const HttpError*>(&e);
      if (failure && failure->reach() != HttpError::Reach::Reached) {
        body_.clear();
        answer.verdict = Verdict::Unreachable;
        answer.reach = failure->reach();
        answer.cause = failure->cause();
        return answer;
      }
    }
    body_.clear();
  }
  if (IsExcludedByRobots(rules_, url)) answer.verdict = Verdict::Excluded;
  return answer;
}

// With the robots standard the rules belong to one site: they are read when
// the URL's site is another than the one read last (compared whole, without
// regard to case), and a site never uses the rules of the one before it,
// also when its robots.txt cannot be had (the outcome decides instead).
RobotsGate::Answer RobotsGate::CheckByStandard(const std::string& url, const std::string& site,
                                               const std::function<void()>& beforeReading) {
  Answer answer;
  if (rfcSite_.empty() || !SameSite(site, rfcSite_)) {
    answer.read = true;
    http_.Options.Agent = settings_.UserAgent;
    rfcSite_.clear();
    refused_.reset();
    unreached_ = HttpError::Reach::Reached;
    if (beforeReading) beforeReading();
    std::optional<RobotsRfcRules> rules = ReadByStandard(site);
    // Stopped while reading: nothing is decided, and the page is not
    // fetched (Stop sends it back to the que).
    if (!rules) {
      answer.verdict = Verdict::Undecided;
      return answer;
    }
    rfcRules_ = std::move(*rules);
    rfcSite_ = site;
  }
  if (rfcRules_.IsAllowed(url)) return answer;
  // An unreachable robots.txt blocks the site for this run, but says nothing
  // of its pages: they are no exclusion.
  if (unreached_ != HttpError::Reach::Reached) {
    answer.verdict = Verdict::Unreachable;
    answer.reach = unreached_;
    answer.cause = unreachedCause_;
    return answer;
  }
  // A site whose certificate was refused is excluded as an unreachable
  // robots.txt excludes it, but its pages are logged for what it is: a
  // failed request, never made without verification.
  if (refused_) {
    answer.verdict = Verdict::CertificateRefused;
    answer.refusal = *refused_;
    return answer;
  }
  answer.verdict = Verdict::Excluded;
  return answer;
}

std::optional<RobotsRfcRules> RobotsGate::ReadByStandard(const std::string& site) {
  // The request's own limits: at most kRobotsMaxRedirects redirects (the
  // one past them is not followed: the request is ended and counts as a
  // robots.txt that is not there) and at most kRobotsMaxBytes of body.
  int redirects = 0;
  bool pastRedirectLimit = false;
  struct Restore {
    HttpClient& http;
    std::function<void(const std::string&, const std::string&)> onRedirect;
    std::int64_t maxBodyBytes;
    ~Restore() {
      http.OnRedirect = std::move(onRedirect);
      http.Options.MaxBodyBytes = maxBodyBytes;
    }
  } restore{http_, std::move(http_.OnRedirect), http_.Options.MaxBodyBytes};
  http_.OnRedirect = [&](const std::string&, const std::string&) {
    if (++redirects > kRobotsMaxRedirects) {
      pastRedirectLimit = true;
      http_.Abort();
    }
  };
  http_.Options.MaxBodyBytes = static_cast<std::int64_t>(kRobotsMaxBytes);
  body_.clear();
  sitemapLines_.clear();
  sitemapLinesSite_.clear();
  RobotsFetchOutcome outcome = RobotsFetchOutcome::kExcludeAll;
  try {
    requests_.fetch(site + "/robots.txt");
    pump_.Pump();
    // A 3xx that came back was one without a Location to follow.
    outcome = RobotsOutcomeForStatus(http_.StatusCode(), redirects, false);
  } catch (const std::exception& e) {
    http_.Abort();
    pump_.Pump();
    if (requests_.stopped()) {
      body_.clear();
      return std::nullopt;
    }
    const auto* failure = dynamic_cast<const HttpError*>(&e);
    if (failure) {
      unreached_ = failure->reach();
      unreachedCause_ = failure->cause();
    }
    outcome = failure ? OutcomeOfFailure(*failure, redirects, pastRedirectLimit)
                      : RobotsOutcomeForStatus(0, redirects);
  }
  RobotsRfcRules rules;
  switch (outcome) {
    case RobotsFetchOutcome::kParseBody:
      rules = RobotsRfcRules::Parse(body_, RobotsProductToken(settings_.UserAgent));
      NoteSitemapLines(site);
      break;
    case RobotsFetchOutcome::kExcludeAll:
      rules = RobotsRfcRules::ExcludeAll();
      break;
    case RobotsFetchOutcome::kAllowAll:
    case RobotsFetchOutcome::kFollowRedirect:
      rules = RobotsRfcRules::AllowAll();
      break;
  }
  body_.clear();
  return rules;
}

RobotsFetchOutcome RobotsGate::OutcomeOfFailure(const HttpError& e, int redirects,
                                                bool pastRedirectLimit) {
  switch (e.kind()) {
    case HttpError::Kind::Status:
      return RobotsOutcomeForStatus(e.status(), redirects);
    case HttpError::Kind::Aborted:
      // Ended past the redirect limit, or by the time-out (logged as such).
      return RobotsOutcomeForStatus(pastRedirectLimit ? e.status() : 0, redirects);
    case HttpError::Kind::TooManyRedirects:
      return RobotsOutcomeForStatus(e.status(), kRobotsMaxRedirects);
    case HttpError::Kind::BadUrl:
      // A redirect that cannot be followed counts as none to follow.
      return RobotsOutcomeForStatus(e.status(), redirects, false);
    case HttpError::Kind::BodyTooLarge:
      // The rules as far as read: the body up to its last whole line.
      body_.resize(body_.find_last_of("\r\n") + 1);
      return RobotsOutcomeForStatus(e.status(), redirects);
    case HttpError::Kind::Certificate:
      refused_ = e.what();
      return RobotsOutcomeForStatus(0, redirects);
    default:
      return RobotsOutcomeForStatus(0, redirects);  // no response at all
  }
}

}  // namespace quarvel
