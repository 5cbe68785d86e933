// The page cycle's reading of a site's sitemaps (FOLLOWING SITEMAPS=1): once
// a session, right after the site's robots.txt was read, each sitemap is
// fetched with the cycle's own request (its time-outs, Stop) and its
// addresses go through the follow rules into the que and the track table,
// as links of the site's home page would.

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/Links.h"
#include "crawl/Crawler.h"
#include "crawl/Sitemaps.h"

namespace quarvel {

void Crawler::ReadSitemapsOf(const std::string& site) {
  // A sitemap's addresses are links to follow: with Follow Links off the
  // crawl keeps to its que, and no sitemap is asked for.
  if (settings_.FollowLinks != 1) return;
  const std::optional<std::vector<std::string>> start = robots_.TakeSitemaps(site);
  if (!start || start->empty()) return;
  const std::string usual = site + "/sitemap.xml";
  // A sitemap may be as large as its bound, whatever the page limit is.
  struct RestoreLimit {
    HttpClient& http;
    std::int64_t maxBodyBytes;
    ~RestoreLimit() { http.Options.MaxBodyBytes = maxBodyBytes; }
  } restore{http_, http_.Options.MaxBodyBytes};
  http_.Options.MaxBodyBytes = static_cast<std::int64_t>(kSitemapMaxBytes);
  // Each sitemap is logged under its own address, once (a time-out logs
  // the cycle's URL), and none of it takes the page's own entry: the
  // page's address and its error-log flag come back afterwards.
  struct RestorePage {
    std::string& url;
    bool& logged;
    std::string pageUrl;
    bool pageLogged;
    ~RestorePage() {
      url = std::move(pageUrl);
      logged = pageLogged;
    }
  } restorePage{currentUrl_, errorLog_.ErrorLoggedForPage, currentUrl_,
                errorLog_.ErrorLoggedForPage};

  SitemapWalk walk;
  walk.fetch = [this, &usual](const std::string& url) {
    ports_.view.SetStatusText("Reading sitemap...");
    ports_.pump.Pump();
    currentUrl_ = url;
    errorLog_.ErrorLoggedForPage = false;
    receiveBuffer_.clear();
    try {
      FetchUrl(url);
    } catch (const HttpError& e) {
      http_.Abort();
      receiveBuffer_.clear();
      // Most sites have no sitemap where it usually is: that is no fault.
      if (url == usual && e.kind() == HttpError::Kind::Status &&
          (e.status() == 404 || e.status() == 410)) {
        return std::string();
      }
      throw;
    }
    std::string body;
    body.swap(receiveBuffer_);
    return body;
  };
  walk.stopped = [this] { return stopFlag_; };
  walk.addresses = [this, &site](const std::string&, const std::vector<std::string>& addresses) {
    QueueSitemapAddresses(site, addresses);
  };
  walk.problem = [this](const std::string& url, const std::string& why) {
    // A request that Stop ended is no fault of the sitemap.
    if (stopFlag_) return;
    errorLog_.WriteErrorLog("Sitemap: " + why, url);
  };
  walk.Run(*start);
  receiveBuffer_.clear();
}

void Crawler::QueueSitemapAddresses(const std::string& site,
                                    const std::vector<std::string>& addresses) {
  // The addresses are handed to link extraction as the links of one page, so
  // that every follow rule, the track table and the que's key treat them as
  // they treat a page's links.
  const std::string page = SitemapLinksPage(addresses);
  const std::string home = site + "/";
  bool mayBeSaved = true;  // no page is saved from a sitemap
  TableWork work({&data_.Que(), &data_.Track()});
  SessionLinkTables tables(data_, knownLinks_);
  if (ParallelOn()) tables.KeepQueAppends(&scheduler_.Appends());
  LinkContext context{page, home, settings_, tables, mayBeSaved};
  context.interrupt = Interrupt{&ports_.pump, &stopFlag_};
  ExtractLinks(context);
  work.Commit();
}

}  // namespace quarvel
