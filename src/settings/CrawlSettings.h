#pragma once

// Every user option of the robot in one plain record. The main window owns the
// only instance; LoadSettings fills it from the settings file. The struct is
// header-only so that the pure page analysis can read it without linking the
// settings file code.

#include <cstdint>
#include <string>
#include <vector>

#include "settings/SecretText.h"

namespace quarvel {

struct CrawlSettings {
  std::string DatabaseFile;
  std::string QueFile;
  std::string TrackFile;
  // PATHS SERVER: the tables on a PostgreSQL server instead of the files
  // above, a libpq connection string without a password (the password
  // comes from libpq's own places). Empty or missing: the table files.
  std::string TableServer;
  // PATHS SHARED: with the tables on a server, the que is shared with other
  // robots that crawl it at the same time (a site is leased to one robot at
  // a time, see crawl/SiteLeases.h). 1 on; missing or any other value off,
  // and the server's tables are used by this robot alone as before.
  std::int32_t SharedQue = 0;
  // PATHS LEASE: the seconds a site's lease lasts unless renewed (the time
  // after which the sites of a robot that was killed go to the others);
  // missing or below 1: 60.
  std::int32_t LeaseSeconds = 60;
  static constexpr std::int32_t kDefaultLeaseSeconds = 60;
  static constexpr std::int32_t kMaxLeaseSeconds = 3600;
  // PATHS RESPONSES: the responses table, what every request of a session
  // got (default responses.dat). Nothing is recorded while its file is
  // missing, so older program folders crawl as they always did.
  std::string ResponsesFile;
  std::int32_t TitleCutOff = 0;
  std::int32_t DescriptionLength = 0;
  std::int32_t OldestYear = 0;
  std::int32_t SaveLastModified = 0;
  std::int32_t IncludeUnknownDates = 0;
  std::int32_t DescriptionRequired = 0;
  std::int32_t MetaDescriptionFirst = 0;
  std::int32_t FollowQuestionLinks = 0;
  // OUTPUT HTMLSTANDARD: pages read as HTML reads them (character set found
  // and converted to UTF-8, tags, attributes and character references by the
  // standard's tokenizer, no made-up contact address). 1 on; a missing key or
  // any other value is off, and the page fields stay as they always were.
  std::int32_t HtmlStandard = 0;
  // FOLLOWING HTTPS: "https://" links are followed like "http://" ones, and
  // links resolve against the address a page was finally served from. 1 on;
  // a missing key or any other value is off.
  std::int32_t FollowHttps = 0;
  // FOLLOWING URLSTANDARD: links resolved as browsers resolve them (the
  // href of a and area, the src of frame and iframe, against the page's
  // final address or its <base href>, in normal form, used as resolved),
  // followed unless their extension is in SkipExtensions, and a redirect's
  // target saved under its own address, once. 1 on; a missing key or any
  // other value is off, and links are found and shaped as they always were.
  std::int32_t UrlStandard = 0;
  // FOLLOWING SITEMAPS: when a site's robots.txt is read, the sitemaps it
  // names (or the site's /sitemap.xml) are read too, and their addresses on
  // the site's host queued as links of its home page. 1 on; a missing key or
  // any other value is off.
  std::int32_t Sitemaps = 0;
  std::int32_t RequireAllTargeted = 0;
  std::int32_t FollowLinks = 0;
  std::int32_t ObeyNoIndex = 0;
  std::int32_t InternalOnly = 0;
  // OPTIONS ROBOTSRFC: robots.txt read by the group rules of the robots
  // exclusion standard, and the X-Robots-Tag header obeyed. 1 on; a missing
  // key or any other value is off.
  std::int32_t RobotsRfc = 0;
  // OPTIONS STATUS: pages judged by their status code: an answer of 400 or
  // more logged with its code, a 200 page an error page only by a title
  // that reads as one, and failed requests named by what happened. 1 on; a
  // missing key or any other value is off.
  std::int32_t JudgeByStatus = 0;
  std::string ProxyAddress;
  std::int32_t ProxyPort = 0;
  std::string ProxyUserName;
  // Kept in protected memory (SecretText.h), never in a plain string.
  SecretText ProxyPassword;
  // Why a stored password could not be read, when the user can mend it
  // (its key open to other users); empty otherwise.
  std::string ProxyPasswordProblem;
  std::int32_t UseProxy = 0;
  std::int32_t MaxDepth = 0;
  std::int32_t MaxPages = 0;
  // The connection time-out as stored, which the options dialog shows and
  // saves as it is; TimeoutLimit is its value, parsed once when it is loaded.
  std::string TimeoutSeconds;
  // The inactivity limit of a request in whole seconds: TimeoutSeconds as a
  // decimal integer, 30 when it is not one (see TimeoutFromText).
  std::int32_t TimeoutLimit = 30;
  std::string UserAgent;
  // The largest values of the three below, as the options dialog's spin
  // boxes offer them; a larger number in the file is taken as these.
  static constexpr std::int32_t kMaxParallel = 64;
  static constexpr std::int32_t kMaxPerHost = 64;
  static constexpr std::int32_t kMaxHostGapMs = 600000;
  // CONNECTION PARALLEL: the most requests in flight at once (the page being
  // processed and those fetched ahead); missing, not a number or below 2
  // gives 1, a single request fetched ahead as before.
  std::int32_t Parallel = 1;
  // CONNECTION PERHOST: the most requests in flight to one site; missing or
  // below 1 gives 2.
  std::int32_t PerHost = 2;
  // CONNECTION HOSTGAP: the least time between the starts of two requests to
  // one site, in milliseconds; missing or below 0 gives 0.
  std::int32_t HostGapMs = 0;
  // CONNECTION WORKERS: the most threads beside the page cycle's own that
  // take work off it (the tables' log checkpoints, the analysis of pages
  // fetched ahead); missing, not a number or below 1 gives 0, everything on
  // the cycle's thread as before.
  static constexpr std::int32_t kMaxWorkers = 8;
  std::int32_t Workers = 0;
  // CONNECTION CYCLEFIRST: with many in flight, the request of the page in
  // hand goes at once when every place is held by requests ahead: the one
  // needed last gives its place up (its page is asked for again when the
  // cycle takes it). 1 on; anything else off, the request waits for a place.
  std::int32_t CycleFirst = 0;
  // CONNECTION GATHERLOG: during a session the que, track, database and
  // responses tables write their write-ahead logs in fewer, larger writes, each commit
  // still handed whole to the system before it returns. 1 on; anything else
  // off, every log frame written as SQLite writes it.
  std::int32_t GatherLog = 0;
  // CONNECTION COMPRESS, HTTP2 and COOKIES: compressed responses asked for
  // and decoded, HTTP/2 over https where the server offers it, and the
  // cookies sites set sent back to them for the rest of the session. 1 on; a
  // missing key or any other value is off.
  std::int32_t Compress = 0;
  std::int32_t Http2 = 0;
  std::int32_t Cookies = 0;
  // CONNECTION COOKIEFILE: with cookies on, the file the session's cookies
  // are read from at its start and written to at its end (the cookie file
  // format, readable by the user alone); empty keeps them in memory only.
  // Kept as written; the options dialog does not show it.
  std::string CookieFile;

  std::vector<std::string> DomainExtensions;
  std::vector<std::string> PageExtensions;
  // FOLLOWING SKIPEXT: with UrlStandard on, the extensions of files that are
  // no pages (images, archives, media, ...); a link whose path ends in one
  // is not followed. Missing or empty gives the starting list.
  std::vector<std::string> SkipExtensions;
  std::vector<std::string> ExcludeKeywords;
  std::vector<std::string> ExcludeSaveDomains;
  std::vector<std::string> NoFollowDomains;
  std::vector<std::string> TargetedKeywords;
  std::vector<std::string> SearchEngines;

  // Installation setting, not a user option: the largest response body the
  // crawl holds in memory (bytes). Read from MISC MAXBODY.
  std::int64_t MaxBodyBytes = std::int64_t{32} * 1024 * 1024;
  // Installation setting, not a user option: the longest a request may take
  // in all, in whole seconds, however steadily its data arrives (the
  // inactivity limit alone never ends a server that trickles). Read from
  // MISC MAXTIME; missing, not a number or below 1 gives 300.
  std::int32_t MaxRequestSeconds = 300;
  // Installation setting, not a user option: an extra file of trusted
  // certificate authorities (PEM), added to the system's trust store rather
  // than replacing it; for company proxies and tests. Read from MISC CAFILE
  // as written; empty for none.
  std::string CaFile;
};

}  // namespace quarvel
