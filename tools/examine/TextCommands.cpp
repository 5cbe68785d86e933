// Text commands of harvik-inspect: each reads standard input as bytes, runs
// one text operation of the page analysis on it and writes the result as
// bytes, without a final newline.

#include "Commands.h"
#include "analysis/PageText.h"
#include "analysis/TextExtraction.h"

namespace quarvel::inspect {
namespace {

template <std::string (*Operation)(std::string_view)>
int RunTextCommand(Args& args) {
  args.Done();
  WriteOut(Operation(ReadStdin()));
  return 0;
}

std::string RemoveHtmlOf(std::string_view text) {
  return RemoveHtml(text);
}

const Registrar pageText("page-text", {"page-text", "the response body on stdin as the page text",
                                       &RunTextCommand<&PageTextFromBody>});
const Registrar removeHtml("remove-html", {"remove-html", "the text on stdin after HTML removal",
                                           &RunTextCommand<&RemoveHtmlOf>});
const Registrar stripTags("strip-tags", {"strip-tags", "the text on stdin without tags",
                                         &RunTextCommand<&StripTags>});
const Registrar title("title", {"title", "the raw title of the page text on stdin",
                                &RunTextCommand<&ExtractTitle>});
const Registrar metaDescription("meta-description",
                                {"meta-description",
                                 "the description META value of the text on stdin, as given",
                                 &RunTextCommand<&ExtractMetaDescription>});
const Registrar metaKeywords("meta-keywords",
                             {"meta-keywords",
                              "the keywords META value of the text on stdin, as given",
                              &RunTextCommand<&ExtractMetaKeywords>});

}  // namespace
}  // namespace quarvel::inspect
