// Link commands of harvik-inspect: the contact address of a page and the
// passes of link extraction over it.

#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "Commands.h"
#include "LinksJson.h"
#include "analysis/Charset.h"
#include "analysis/Contact.h"
#include "analysis/HtmlFields.h"
#include "analysis/Links.h"
#include "analysis/MemoryLinkTables.h"
#include "settings/Settings.h"

namespace quarvel::inspect {
namespace {

int RunContact(Args& args) {
  const std::string site = args.Required("--site");
  const std::optional<std::string> ini = args.Value("--ini");
  args.Done();
  const std::string input = ReadStdin();
  if (ini && InspectSettings(*ini).HtmlStandard == 1) {
    WriteOut(HtmlContactAddress(ReadHtmlFields(PageToUtf8(input))));
  } else {
    WriteOut(ExtractContactAddress(input, site));
  }
  return 0;
}

// A settings file that cannot exist: a file in a folder that is not there.
std::filesystem::path MissingSettingsFile() {
  // The process id keeps two runs at the same time apart and makes it unlikely that a folder of
  // this name is already there.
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
  // Links resolved as browsers do come from the page in UTF-8 when it is
  // read as HTML does, as in the crawl.
  const std::string utf8 =
      settings.HtmlStandard == 1 && settings.UrlStandard == 1 ? PageToUtf8(page) : std::string();
  context.utf8Page = utf8;
  ExtractLinks(context);
  WriteOut(LinkPassesJson(passes, mayBeSaved) + "\n");
  return 0;
}

const Registrar contact("contact", {"contact --site SITE [--ini FILE]",
                                    "the contact e-mail address of the page on standard input "
                                    "(SITE is \"http://host[:port]\")",
                                    RunContact});
const Registrar links(
    "links",
    {"links --url URL [--ini FILE]",
     "every pass of link extraction over the page on standard input, as JSON, with the\n"
     "      settings of FILE (none: the defaults). Each pass has \"candidate\", \"link\",\n"
     "      \"result\" (added, duplicate, rejected) and \"reason\": \"\" when the link was added,\n"
     "      else the first rule, in the order they are applied, that kept it out:\n"
     "        too-long                  the candidate is over 4,096 characters, not read\n"
     "        pre-test: ../             it starts with \"../\"\n"
     "        pre-test: https://        it contains \"https://\"\n"
     "        page-extension            the link ends in none of the page extensions, nor in /\n"
     "        depth                     the link is deeper than the depth limit\n"
     "        domain-extension          the host, without any port, ends in none of the\n"
     "                                  domain extensions\n"
     "        no-follow-domain          the link contains an entry of Filter3\n"
     "        question-mark             it has a \"?\" and such links are not followed\n"
     "        excluded-text: T          it contains T, one of file: + ( } \" mailto: ftp:\n"
     "                                  telnet: gopher: # (the first one in the link)\n"
     "        internal-only             Internal Only is on and the link is on another site\n"
     "        too-short                 the link is shorter than 7 characters\n"
     "        already-in-track, already-in-que, already-in-database\n"
     "                                  a duplicate: the first table that knows the link\n"
     "      With [FOLLOWING] URLSTANDARD=1 the candidate is the href of a or area, or the src\n"
     "      of frame or iframe, cleaned; the link is it resolved as browsers do; and the rules\n"
     "      above judge that link, with these in place of the pre-tests and page extensions:\n"
     "        unresolvable              the value makes no address against the page\n"
     "        scheme                    the address is neither http:// nor https://\n"
     "        skipped-extension         the path ends in one of the SKIPEXT extensions",
     RunLinks});

}  // namespace
}  // namespace quarvel::inspect
