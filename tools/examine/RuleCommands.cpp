// Rule commands of harvik-inspect: the robots META tag, a site's robots.txt
// and the whole cycle of one fetched page up to the save decision.

#include <charconv>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "Commands.h"
#include "LinksJson.h"
#include "analysis/HtmlFields.h"
#include "analysis/MemoryLinkTables.h"
#include "analysis/PageAnalysis.h"
#include "analysis/PageText.h"
#include "crawl/Robots.h"
#include "crawl/RobotsRfc.h"
#include "crawl/SaveRules.h"
#include "settings/Settings.h"

namespace quarvel::inspect {
namespace {

// The input is tested as it comes, without the PageTextFromBody step that RunPage puts before the
// same test.
int RunNoIndex(Args& args) {
  args.Done();
  WriteOut(JsonBool(HasNoIndexTag(ReadStdin())));
  return 0;
}

// Used both for the list of rules and for the single rule that decided, so the two can be matched
// by their "line" value.
std::string RuleJson(const RobotsRule& rule) {
  return "{\"line\": " + std::to_string(rule.line) +
         ", \"kind\": " + JsonString(rule.allow ? "allow" : "disallow") +
         ", \"pattern\": " + JsonString(rule.pattern) + "}";
}

// robots --rfc: the robots.txt body read by the group rules of the robots
// exclusion standard for the product token of --agent (by default that of the
// default user-agent text): the group chosen, its rules and, for --url, the
// rule that decided.
int RunRobotsRfc(Args& args) {
  const std::optional<std::string> url = args.Value("--url");
  const std::string agent = args.Value("--agent").value_or(DefaultUserAgent());
  args.Done();
  const std::string token = RobotsProductToken(agent);
  const RobotsRfcRules rules = RobotsRfcRules::Parse(ReadStdin(), token);
  const RobotsGroup& group = rules.Group();

  std::string groupJson = "null";
  // An empty user-agent name stands for no group chosen, which prints as null rather than as an
  // object with empty fields.
  if (!group.userAgent.empty()) {
    groupJson = "{\"user_agent\": " + JsonString(group.userAgent) + ", \"lines\": [";
    for (size_t i = 0; i < group.lines.size(); ++i) {
      groupJson += (i ? ", " : "") + std::to_string(group.lines[i]);
    }
    groupJson += "]}";
  }
  std::string rulesJson = "[";
  for (size_t i = 0; i < group.rules.size(); ++i) {
    rulesJson += (i ? ", " : "") + RuleJson(group.rules[i]);
  }
  rulesJson += "]";

  // These values are already JSON text. Without --url they stay as they are, so "excluded": false
  // next to a null "path" means that no address was asked about, not that one was allowed.
  std::string path = "null", excluded = "false", rule = "null";
  if (url) {
    const RobotsRfcDecision decision = rules.Decide(*url);
    path = JsonString(RobotsMatchPath(*url));
    excluded = JsonBool(!decision.allowed);
    // decision.rule is an optional index into group.rules. When no rule decided, "rule" stays null
    // although "excluded" still carries the answer.
    if (decision.rule) rule = RuleJson(group.rules[*decision.rule]);
  }
  WriteOut("{\"agent\": " + JsonString(token) + ", \"group\": " + groupJson +
           ", \"rules\": " + rulesJson + ", \"path\": " + path + ", \"excluded\": " + excluded +
           ", \"rule\": " + rule + "}\n");
  return 0;
}

int RunRobots(Args& args) {
  // The test for --rfc comes first because the two forms take different options. RunRobotsRfc
  // makes its own Done call and never asks for --site, so "robots --rfc --site X" ends in a usage
  // error about --site.
  if (args.Flag("--rfc")) return RunRobotsRfc(args);
  const std::string site = args.Required("--site");
  const std::optional<std::string> url = args.Value("--url");
  args.Done();
  const RobotsRules rules = ParseRobotsBody(ReadStdin(), site);
  // IsExcludedByRobots is called only when --url was given; otherwise the result is false.
  const bool excluded = url && IsExcludedByRobots(rules, *url);
  WriteOut("{\"rules\": " + JsonStringArray(rules) + ", \"excluded\": " + JsonBool(excluded) +
           "}\n");
  return 0;
}

// The window the page cycle talks to, absent here: nothing is shown.
class SilentView : public MainView {
 public:
  void SetStatusText(const std::string&) override {}
  void SetSiteText(const std::string&) override {}
  void SetLeftText(const std::string& text) override { left_ = text; }
  std::string LeftText() const { return left_; }
  void SetDoneText(const std::string& text) override { done_ = text; }
  std::string DoneText() const { return done_; }
  void SetProgress(int) override {}
  void SetStatusPanel(int, const std::string&) override {}
  int SavedPageCount() const override { return 0; }
  void ClearSavedPages() override {}
  void InsertSavedPage(const SavedPageRow&) override {}
  void SetCommandEnabled(quarvel::Command, bool) override {}
  void ShowNotice(const std::string&) override {}

 private:
  std::string left_, done_;
};

// Accepts the text only when the number fills it completely. "1999" gives 1999; "1999a" stops at
// the "a", so end is not the end of the text; "99999999999" does not fit 32 bits and sets the
// error. Leading spaces and a plus sign are refused too, as from_chars skips neither.
std::int32_t ParseYear(const std::string& text) {
  std::int32_t year = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), year);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    throw UsageError("--year needs a whole number, not '" + text + "'");
  }
  return year;
}

std::int32_t CurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900, so 101 becomes 2001.
  return local.tm_year + 1900;
}

// One page cycle after a successful fetch of the body on stdin, with empty
// tables: the NOINDEX test (when Obey NOINDEX is on), the page analysis and
// the save decision. The text fields are the page's values at the end of the
// cycle; "stored" is what the database table would receive.
int RunPage(Args& args) {
  const std::string url = args.Required("--url");
  const std::optional<std::string> ini = args.Value("--ini");
  const std::optional<std::string> yearText = args.Value("--year");
  const std::optional<std::string> lastModified = args.Value("--last-modified");
  const std::optional<std::string> fileSize = args.Value("--file-size");
  args.Done();
  const std::int32_t year = yearText ? ParseYear(*yearText) : CurrentYear();

  CrawlSettings settings;
  if (ini) {
    LoadSettings(settings, std::filesystem::path(*ini), true);
  } else {
    LoadSettings(settings, IniFile{}, true);
  }

  const std::string pageText = PageTextFromBody(ReadStdin());
  const std::string site = SiteOf(url);

  SaveInput input;
  input.page.URL = url;
  input.page.LastModified = lastModified.value_or("Unknown");
  input.page.FileSize = fileSize.value_or("Unknown");

  const bool noIndex =
      settings.ObeyNoIndex == 1 &&
      (settings.HtmlStandard == 1 ? RobotsContentHas(HtmlMetaRobots(pageText), "noindex")
                                  : HasNoIndexTag(pageText));
  std::vector<LinkPass> passes;
  bool linksExtracted = false;
  bool mayBeSaved = false;
  if (!noIndex) {
    MemoryLinkTables tables;
    SilentView view;
    PageAnalysisContext context{pageText, url, site, settings, tables, view, mayBeSaved};
    context.linkTrace = &passes;
    const PageAnalysisResult analysed = RunPageAnalysis(context);
    input.page.Title = analysed.Title;
    input.page.Keywords = analysed.Keywords;
    input.page.Email = analysed.Email;
    input.metaDescription = analysed.MetaDescription;
    input.bodyText = analysed.BodyText;
    linksExtracted = analysed.LinksExtracted;
  }
  input.mayBeSaved = mayBeSaved;
  const SaveDecision decision = ApplySaveRules(input, settings, year);
  const PageInfo& page = decision.page;

  std::string stored = "null";
  if (decision.saved) {
    const PageInfo record = StoredFields(page, settings.HtmlStandard == 1);
    stored = "{\"title\": " + JsonString(record.Title) +
             ", \"description\": " + JsonString(record.Description) +
             ", \"keywords\": " + JsonString(record.Keywords) + "}";
  }
  const std::vector<std::pair<const char*, std::string>> fields = {
      {"title", JsonString(page.Title)},
      {"meta_description", JsonString(input.metaDescription)},
      {"keywords", JsonString(page.Keywords)},
      {"body_text", JsonString(input.bodyText)},
      {"description", JsonString(page.Description)},
      {"email", JsonString(page.Email)},
      {"last_modified", JsonString(page.LastModified)},
      {"file_size", JsonString(page.FileSize)},
      {"noindex", JsonBool(noIndex)},
      {"saved", JsonBool(decision.saved)},
      {"error", decision.error ? JsonString(*decision.error) : "null"},
      {"stored", stored},
      {"links", linksExtracted ? LinkPassesJson(passes, mayBeSaved) : "null"},
  };
  std::string out = "{\n";
  for (size_t i = 0; i < fields.size(); ++i) {
    out += std::string("  \"") + fields[i].first + "\": " + fields[i].second;
    out += i + 1 < fields.size() ? ",\n" : "\n";
  }
  WriteOut(out + "}\n");
  return 0;
}

const Registrar noIndex("noindex", {"noindex",
                                    "true when the page text on stdin carries a NOINDEX robots "
                                    "META tag, else false",
                                    &RunNoIndex});
const Registrar robots("robots", {"robots --site SITE [--url URL] | robots --rfc [--agent UA] "
                                  "[--url URL]",
                                  "the rules of the robots.txt body on stdin for SITE, and "
                                  "whether URL is excluded (JSON); with --rfc, the group for "
                                  "the product token of UA by the robots standard, and the "
                                  "rule that decides URL",
                                  &RunRobots});
const Registrar page("page", {"page --url URL [--ini FILE] [--year Y] [--last-modified T] "
                              "[--file-size T]",
                              "one page cycle on the response body on stdin, tables empty: "
                              "the page's fields, the save decision and the links (JSON)",
                              &RunPage});

}  // namespace
}  // namespace quarvel::inspect
