#pragma once

// The JSON form of one run of link extraction, shared by the commands that
// show it: {"passes": [...], "may_be_saved": bool}, one object per pass with
// the candidate, the link after the follow rules, the result and the reason
// (LinkPass::reason; "" when the link was added). Every pass has all four.

#include <string>
#include <vector>

#include "analysis/Links.h"

namespace quarvel::inspect {

std::string LinkPassesJson(const std::vector<LinkPass>& passes, bool mayBeSaved);

}  // namespace quarvel::inspect
