// Rule commands of harvik-inspect: the robots META tag, a site's robots.txt
// and the whole cycle of one fetched page up to the save decision.

#include <string>

#include "Inspect.h"
#include "crawl/Robots.h"

namespace quarvel::inspect {
namespace {

int RunNoIndex(Args& args) {
  args.Done();
  WriteOut(JsonBool(HasNoIndexTag(ReadStdin())));
  return 0;
}

int RunRobots(Args& args) {
  const std::string site = args.Required("--site");
  const std::optional<std::string> url = args.Value("--url");
  args.Done();
  const RobotsRules rules = ParseRobotsBody(ReadStdin(), site);
  const bool excluded = url && IsExcludedByRobots(rules, *url);
  WriteOut("{\"rules\": " + JsonStringArray(rules) + ", \"excluded\": " + JsonBool(excluded) +
           "}\n");
  return 0;
}

const Registrar noIndex("noindex", {"noindex",
                                    "true when the page text on stdin carries a NOINDEX robots "
                                    "META tag, else false",
                                    &RunNoIndex});
const Registrar robots("robots", {"robots --site SITE [--url URL]",
                                  "the rules of the robots.txt body on stdin for SITE, and "
                                  "whether URL is excluded (JSON)",
                                  &RunRobots});

}  // namespace
}  // namespace quarvel::inspect
