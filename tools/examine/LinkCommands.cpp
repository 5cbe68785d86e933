// Link commands of harvik-inspect: the contact address of a page and the
// passes of link extraction over it.

#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "Commands.h"
#include "LinksJson.h"
#include "analysis/Contact.h"
#include "analysis/Links.h"
#include "analysis/MemoryLinkTables.h"
#include "settings/Settings.h"

namespace quarvel::inspect {
namespace {

int RunContact(Args& args) {
  const std::string site = args.Required("--site");
  args.Done();
  WriteOut(ExtractContactAddress(ReadStdin(), site));
  return 0;
}

// A settings file that cannot exist: a file in a folder that is not there.
std::filesystem::path MissingSettingsFile() {
  return std::filesystem::temp_directory_path() /
         ("harvik-inspect-no-settings-" + std::to_string(::getpid())) / "harvik.ini";
}

int RunLinks(Args& args) {
  const std::string url = args.Required("--url");
  const std::optional<std::string> ini = args.Value("--ini");
  args.Done();

  CrawlSettings settings;
  LoadSettings(settings, ini ? std::filesystem::path(*ini) : MissingSettingsFile(), true);
  const std::string page = ReadStdin();

  MemoryLinkTables tables;
  bool mayBeSaved = true;
  std::vector<LinkPass> passes;
  LinkContext context{page, url, settings, tables, mayBeSaved};
  context.trace = &passes;
  ExtractLinks(context);
  WriteOut(LinkPassesJson(passes, mayBeSaved) + "\n");
  return 0;
}

const Registrar contact("contact", {"contact --site SITE",
                                    "the contact e-mail address of the page on standard input "
                                    "(SITE is \"http://host[:port]\")",
                                    RunContact});
const Registrar links("links", {"links --url URL [--ini FILE]",
                                "every pass of link extraction over the page on standard input, "
                                "as JSON, with the settings of FILE (none: the defaults)",
                                RunLinks});

}  // namespace
}  // namespace quarvel::inspect
