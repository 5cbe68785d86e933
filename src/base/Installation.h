#pragma once

// Facts of this installation that are not user options.

namespace quarvel {

// The maker's web host: home page, report foot and the default user agent.
inline constexpr const char* kMakerHost = "www.quarvel.example";

}  // namespace quarvel
