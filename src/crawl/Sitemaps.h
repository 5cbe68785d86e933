#pragma once

// Sitemaps: the address lists a site publishes for robots (named on the
// "Sitemap:" lines of its robots.txt, or at /sitemap.xml). A sitemap is an
// XML <urlset> of <url><loc> entries, a <sitemapindex> of <sitemap><loc>
// entries naming more sitemaps, or a plain text file of one address a line;
// any of them may come gzip-compressed. Reading is a pure function of the
// bytes; SitemapWalk fetches a site's sitemaps through a function handed in.
//
// The XML is read by expat with no handler for external entities, so no
// file and no network is ever reached, and a sitemap that declares an
// entity at all is refused (entity expansion is how a small file grows into
// gigabytes). Every bound holds on the decoded bytes.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

// The bounds of one sitemap file and of one site's sitemaps.
inline constexpr std::size_t kSitemapMaxAddresses = 50000;
inline constexpr std::size_t kSitemapMaxBytes = std::size_t{50} * 1024 * 1024;
inline constexpr std::size_t kSitemapMaxFiles = 1000;

struct SitemapLeftOut {
  std::string address;
  // "other-host" (not on the sitemap's own host), "not-http" (no http or
  // https address), "not-a-link" (a blank, a double quote or ">" in it,
  // which an address must escape), "over-limit" (past kSitemapMaxAddresses
  // in one file).
  std::string_view reason;
};

struct SitemapReading {
  // An index's entries go to `sitemaps`, a url set's to `addresses`; only
  // addresses on the host of the sitemap itself are kept.
  bool index = false;
  std::vector<std::string> addresses;
  std::vector<std::string> sitemaps;
  // What was left out and why; at most kSitemapMaxAddresses entries are
  // listed, `moreLeftOut` counts the rest.
  std::vector<SitemapLeftOut> leftOut;
  std::size_t moreLeftOut = 0;
  // Why the file was not read to its end (malformed XML, an entity, the
  // size bound, a broken gzip stream); empty when it was. What was read
  // before it is kept.
  std::string problem;
};

// Reads one sitemap as fetched from `sitemapUrl` (gzip is recognised by its
// first bytes, whatever the address or the headers say).
SitemapReading ReadSitemap(std::string_view body, std::string_view sitemapUrl);

// The "Sitemap:" addresses of a robots.txt body, in file order (the field
// name without regard to case, the value trimmed; empty values skipped).
std::vector<std::string> SitemapLinesOf(std::string_view robotsBody);

// True when `address` is an http or https address on the host (and port)
// of `sitemapUrl`, compared without regard to case and scheme.
bool OnSitemapHost(std::string_view address, std::string_view sitemapUrl);

// The addresses as the links of one page ("<a href=...>" a line), which link
// extraction then judges by the follow rules as a page's links.
std::string SitemapLinksPage(const std::vector<std::string>& addresses);

// Walks one site's sitemaps: `start` first (the robots.txt lines, or the
// site's /sitemap.xml), every index entry after them, each address read at
// most once and at most kSitemapMaxFiles in all. `fetch` returns a body or
// throws; `stopped` ends the walk between two files; `addresses` receives
// the kept addresses of each url set; `problem` the address of a file that
// could not be fetched or read to its end with the reason.
struct SitemapWalk {
  std::function<std::string(const std::string& url)> fetch;
  std::function<bool()> stopped;
  std::function<void(const std::string& sitemapUrl, std::vector<std::string> addresses)> addresses;
  std::function<void(const std::string& sitemapUrl, const std::string& why)> problem;

  // The number of files fetched.
  std::size_t Run(const std::vector<std::string>& start) const;
};

}  // namespace quarvel
