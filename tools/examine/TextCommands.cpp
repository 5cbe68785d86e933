// Text commands of harvik-inspect: each reads standard input as bytes, runs
// one text operation of the page analysis on it and writes the result as
// bytes, without a final newline. Those of a page's fields follow the
// settings file of --ini, as the crawl does.

#include <filesystem>
#include <optional>
#include <string>

#include "Commands.h"
#include "analysis/Charset.h"
#include "analysis/HtmlFields.h"
#include "analysis/PageText.h"
#include "analysis/TextExtraction.h"
#include "settings/Settings.h"

namespace quarvel::inspect {

CrawlSettings InspectSettings(const std::string& ini) {
  CrawlSettings settings;
  LoadSettings(settings, std::filesystem::path(ini), true);
  return settings;
}

namespace {

template <std::string (*Operation)(std::string_view)>
int RunTextCommand(Args& args) {
  args.Done();
  WriteOut(Operation(ReadStdin()));
  return 0;
}

// The field of the page as HTML reads it.
using HtmlField = std::string (*)(const HtmlFields& fields);

// A text command that follows the settings file of --ini: with its
// [OUTPUT] HTMLSTANDARD=1 the page is read as HTML does (its character set
// found, converted to UTF-8) and `field` is taken from that reading; else
// `operation` runs as the crawl's old reading does.
template <std::string (*Operation)(std::string_view), HtmlField Field>
int RunPageFieldCommand(Args& args) {
  const std::optional<std::string> ini = args.Value("--ini");
  args.Done();
  const std::string input = ReadStdin();
  if (ini && InspectSettings(*ini).HtmlStandard == 1) {
    WriteOut(Field(ReadHtmlFields(PageToUtf8(input))));
  } else {
    WriteOut(Operation(input));
  }
  return 0;
}

std::string TitleField(const HtmlFields& f) {
  return f.title;
}
std::string DescriptionField(const HtmlFields& f) {
  return f.metaDescription;
}
std::string KeywordsField(const HtmlFields& f) {
  return f.metaKeywords;
}
std::string BodyTextField(const HtmlFields& f) {
  return f.bodyText;
}

std::string RemoveHtmlOf(std::string_view text) {
  return RemoveHtml(text);
}

const Registrar pageText("page-text", {"page-text", "the response body on stdin as the page text",
                                       &RunTextCommand<&PageTextFromBody>});
const Registrar removeHtml("remove-html",
                           {"remove-html [--ini FILE]", "the text on stdin after HTML removal",
                            &RunPageFieldCommand<&RemoveHtmlOf, &BodyTextField>});
const Registrar stripTags("strip-tags", {"strip-tags", "the text on stdin without tags",
                                         &RunTextCommand<&StripTags>});
const Registrar title("title", {"title [--ini FILE]", "the raw title of the page text on stdin",
                                &RunPageFieldCommand<&ExtractTitle, &TitleField>});
const Registrar metaDescription("meta-description",
                                {"meta-description [--ini FILE]",
                                 "the description META value of the text on stdin, as given",
                                 &RunPageFieldCommand<&ExtractMetaDescription, &DescriptionField>});
const Registrar metaKeywords("meta-keywords",
                             {"meta-keywords [--ini FILE]",
                              "the keywords META value of the text on stdin, as given",
                              &RunPageFieldCommand<&ExtractMetaKeywords, &KeywordsField>});

}  // namespace
}  // namespace quarvel::inspect
