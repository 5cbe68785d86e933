#pragma once

// Robots exclusion, the parts that need no request: reading the Disallow
// lines of a robots.txt into rules, testing a URL against them, and the
// robots META tag of a page. The crawl session fetches robots.txt and keeps
// the rules and the last site read from one page cycle to the next.

#include <string>
#include <string_view>
#include <vector>

#include "analysis/Site.h"

namespace quarvel {

// Absolute rule texts, each the site followed by the path of one Disallow
// line. A URL is excluded when it contains a rule (without regard to case).
using RobotsRules = std::vector<std::string>;

// True when `site` has been read already: the lower-cased last robots site
// contains the lower-cased site. A plain substring test, so a last site whose
// text contains this one (a longer host that starts with it, or the URL that
// caused the request) counts as read.
bool RobotsSiteAlreadyRead(std::string_view lastRobotsSite, std::string_view site);

// The rules of a robots.txt whose lines are `lines`: every "disallow:"
// anywhere in the text counts, whatever user agent its group names. The
// caller makes `site` the last robots site.
RobotsRules ParseRobotsText(const std::vector<std::string>& lines, std::string_view site);

// The same for a raw robots.txt body, split into lines as a page body is.
RobotsRules ParseRobotsBody(std::string_view body, std::string_view site);

// True when the lower-cased url contains one of the lower-cased rules.
bool IsExcludedByRobots(const RobotsRules& rules, std::string_view url);

// True when the page's robots META tag carries NOINDEX in its content value;
// a tag without a following content="..." makes the whole text the value.
bool HasNoIndexTag(std::string_view text);

// True when the same content value of the robots META tag (found as
// HasNoIndexTag finds it) carries NOFOLLOW, or one of its comma-separated
// entries is NONE (which stands for NOINDEX and NOFOLLOW together).
bool HasNoFollowTag(std::string_view text);

}  // namespace quarvel
