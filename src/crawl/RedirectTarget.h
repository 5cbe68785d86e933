#pragma once

// A page reached through redirects, with links resolved as browsers do
// (FOLLOWING URLSTANDARD=1): its record holds the address it was finally
// served from, and that address counts as crawled, so that a link to it
// neither queues nor fetches the page a second time.

#include <string>
#include <string_view>

#include "analysis/Links.h"
#include "data/TableEngine.h"

namespace quarvel {

// The address a response to `queued` finally came from, in the normal form
// of resolved links, when redirects led to another address the robot follows
// (https:// only with `https`); empty otherwise.
std::string RedirectTarget(std::string_view queued, std::string_view location, bool https);

// The target joins the track table when it is not there yet, and leaves
// `que` when a link queued it, all in the caller's work. True when it was
// taken out of the que.
bool KeepRedirectTarget(LinkTables& tables, Table& que, const std::string& target);

}  // namespace quarvel
