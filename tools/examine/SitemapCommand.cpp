// harvik-inspect sitemap: what the crawl makes of one sitemap.

#include <string>
#include <vector>

#include "Commands.h"
#include "LinksJson.h"
#include "analysis/Links.h"
#include "analysis/MemoryLinkTables.h"
#include "analysis/Site.h"
#include "crawl/Sitemaps.h"

namespace quarvel::inspect {
namespace {

int RunSitemap(Args& args) {
  const std::string url = args.Required("--url");
  const std::optional<std::string> ini = args.Value("--ini");
  args.Done();
  const SitemapReading reading = ReadSitemap(ReadStdin(), url);

  std::string leftOut = "[";
  for (std::size_t i = 0; i < reading.leftOut.size(); ++i) {
    leftOut += (i ? ", " : "");
    leftOut += "{\"address\": " + JsonString(reading.leftOut[i].address) +
               ", \"reason\": " + JsonString(reading.leftOut[i].reason) + "}";
  }
  leftOut += "]";
  std::string out =
      "{\"index\": " + JsonBool(reading.index) +
      ", \"addresses\": " + JsonStringArray(reading.addresses) +
      ", \"sitemaps\": " + JsonStringArray(reading.sitemaps) + ", \"left_out\": " + leftOut +
      ", \"more_left_out\": " + std::to_string(reading.moreLeftOut) + ", \"problem\": " +
      (reading.problem.empty() ? std::string("null") : JsonString(reading.problem));
  // With a settings file, the follow rules as the crawl applies them: the
  // addresses as links of the home page of the sitemap's site.
  if (ini) {
    const CrawlSettings settings = InspectSettings(*ini);
    const std::string page = SitemapLinksPage(reading.addresses);
    const std::string home = SiteOf(url) + "/";
    MemoryLinkTables tables;
    bool mayBeSaved = true;
    std::vector<LinkPass> passes;
    LinkContext context{page, home, settings, tables, mayBeSaved};
    context.trace = &passes;
    ExtractLinks(context);
    out += ", \"follow\": " + LinkPassesJson(passes, mayBeSaved);
  }
  WriteOut(out + "}\n");
  return 0;
}

const Registrar sitemap(
    "sitemap",
    {"sitemap --url URL [--ini FILE]",
     "the sitemap on standard input, fetched from URL (plain, an index, a text list, or\n"
     "      gzip), as JSON: \"index\", the kept \"addresses\" (or \"sitemaps\" of an index),\n"
     "      \"left_out\" with each address and its reason:\n"
     "        other-host                not on the host of URL\n"
     "        not-http                  not an http or https address\n"
     "        not-a-link                a blank, a double quote or \">\" in it\n"
     "        over-limit                past 50,000 addresses in one file\n"
     "      \"more_left_out\" (those past 50,000 listed), and \"problem\": why the file was\n"
     "      not read to its end (malformed XML, an entity declared, past 50 MiB decoded,\n"
     "      a broken gzip stream), or null. With FILE, \"follow\": the passes of link\n"
     "      extraction over the addresses as links of the site's home page (see links)",
     RunSitemap});

}  // namespace
}  // namespace quarvel::inspect
