#pragma once

// The robots directives a server sends in the X-Robots-Tag response header:
// whether the page may be indexed and whether its links may be followed.

#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

struct RobotsTagDirectives {
  bool noIndex = false;   // "noindex" or "none"
  bool noFollow = false;  // "nofollow" or "none"
};

// The values of every X-Robots-Tag line of a response header, as the HTTP
// client hands its raw lines over (status line first); the name is matched
// without regard to case. The views point into `rawLines`.
std::vector<std::string_view> XRobotsTagValues(const std::vector<std::string>& rawLines);

// The directives of X-Robots-Tag values for the robot whose product token is
// `productToken`. Each value is a list of directives separated by ","; a
// directive written "agent: directive" scopes it and the ones after it in the
// same value to that agent, and those apply only when the agent is our token
// (without regard to case); unscoped directives apply to every robot.
// Directives are compared without regard to case; unknown ones are ignored.
// One pass over the values, without copies, however many or long they are.
RobotsTagDirectives ReadXRobotsTag(const std::vector<std::string_view>& values,
                                   std::string_view productToken);

}  // namespace quarvel
