#include "analysis/PageAnalysis.h"

#include "analysis/Charset.h"
#include "analysis/Contact.h"
#include "analysis/HtmlFields.h"
#include "analysis/TextExtraction.h"
#include "base/TextSearch.h"
#include "base/Utf8Text.h"

namespace quarvel {

namespace {

// The META tags are looked for in the page's first 10 000 characters only.
constexpr text::Pos kMetaScanLength = 10000;

// The sequence as the system wrote it: every byte as it always was.
void RunLiteralAnalysis(PageAnalysisContext& context, PageAnalysisResult& result) {
  const std::string& page = context.pageText;
  const CrawlSettings& settings = context.settings;
  const Interrupt& interrupt = context.interrupt;

  result.Email = ExtractContactAddress(page, context.site);
  interrupt.Pump();

  context.mayBeSaved = true;
  interrupt.Pump();

  context.view.SetStatusText("Getting Title...");
  result.Title = ExtractTitle(page);
  if (result.Title.empty()) result.Title = "Untitled";
  result.Title = RemoveHtml(result.Title, interrupt);
  context.view.SetSiteText(result.Title);
  interrupt.Pump();

  // Flags count as on only when they are 1; any other value from a
  // hand-edited settings file is off, as it is for the save rules.
  if (settings.MetaDescriptionFirst == 1) {
    context.view.SetStatusText("Checking For Meta Description...");
    result.MetaDescription =
        RemoveHtml(ExtractMetaDescription(text::Copy(page, 1, kMetaScanLength)), interrupt);
  }
  interrupt.Pump();

  context.view.SetStatusText("Checking For Meta Keywords...");
  result.Keywords =
      RemoveHtml(ExtractMetaKeywords(text::Copy(page, 1, kMetaScanLength)), interrupt);
  interrupt.Pump();

  // The body text is needed only when it may become the description; when the
  // META description will be taken, or a META description is required (and
  // the save rules refuse the page without one), the raw page stays in its
  // place and is never stored.
  // (The raw page is copied only when it stays: a removal makes its own.)
  interrupt.Pump();
  const bool metaFirst = settings.MetaDescriptionFirst == 1;
  if ((!metaFirst || result.MetaDescription.size() < 10) && settings.DescriptionRequired != 1) {
    context.view.SetStatusText("Removing HTML Code...");
    result.BodyText = RemoveHtml(page, interrupt);
  } else {
    result.BodyText = page;
  }
  interrupt.Pump();
}

// The sequence of RunPageAnalysis on the page read as HTML does.
// `utf8` is left viewing the page's UTF-8 text: the prepared text when the
// page came with one (it outlives the analysis), else `made`.
void RunHtmlStandardAnalysis(PageAnalysisContext& context, PageAnalysisResult& result,
                             std::string& made, std::string_view& utf8) {
  const CrawlSettings& settings = context.settings;
  const Interrupt& interrupt = context.interrupt;
  HtmlFields read;
  // Pages fetched ahead may come with their text and fields made on a
  // helper thread already.
  const bool prepared = context.preparedUtf8 != nullptr && context.preparedFields != nullptr;
  if (prepared) {
    utf8 = *context.preparedUtf8;
  } else {
    made =
        PageToUtf8(context.rawBody.empty() ? std::string_view(context.pageText) : context.rawBody,
                   context.contentType);
    utf8 = made;
    read = ReadHtmlFields(utf8, true, interrupt);
  }
  const HtmlFields& fields = prepared ? *context.preparedFields : read;

  result.Email = HtmlContactAddress(fields);
  interrupt.Pump();
  context.mayBeSaved = true;
  interrupt.Pump();

  context.view.SetStatusText("Getting Title...");
  result.Title = fields.title.empty() ? "Untitled" : fields.title;
  context.view.SetSiteText(result.Title);
  interrupt.Pump();

  if (settings.MetaDescriptionFirst == 1) {
    context.view.SetStatusText("Checking For Meta Description...");
    result.MetaDescription = fields.metaDescription;
  }
  interrupt.Pump();

  context.view.SetStatusText("Checking For Meta Keywords...");
  result.Keywords = fields.metaKeywords;
  interrupt.Pump();

  interrupt.Pump();
  const bool metaFirst = settings.MetaDescriptionFirst == 1;
  if ((!metaFirst || text::Utf8Length(result.MetaDescription) < 10) &&
      settings.DescriptionRequired != 1) {
    context.view.SetStatusText("Removing HTML Code...");
    result.BodyText = fields.bodyText;
  } else {
    result.BodyText = std::string(utf8);
  }
  interrupt.Pump();
}

}  // namespace

PageAnalysisResult RunPageAnalysis(PageAnalysisContext& context) {
  const std::string& page = context.pageText;
  const CrawlSettings& settings = context.settings;
  const Interrupt& interrupt = context.interrupt;
  PageAnalysisResult result;

  std::string madeUtf8;
  std::string_view utf8;
  if (settings.HtmlStandard == 1) {
    RunHtmlStandardAnalysis(context, result, madeUtf8, utf8);
  } else {
    RunLiteralAnalysis(context, result);
  }

  // Follow Links is the main window's check box: read it now, as it may have
  // changed while the steps above pumped.
  if (settings.FollowLinks == 1) {
    context.view.SetStatusText("Grabbing URLs...");
    LinkContext links{
        page,      context.pageUrl,    settings,         context.tables, context.mayBeSaved,
        interrupt, context.foundLinks, context.linkTrace};
    links.servedFrom = context.servedFrom;
    links.utf8Page = utf8;
    if (settings.HtmlStandard == 1 && context.preparedUtf8 != nullptr) {
      links.preparedLinks = context.preparedLinks;
      links.preparedResolved = context.preparedResolved;
    }
    ExtractLinks(links);
    result.LinksExtracted = true;
  }
  interrupt.Pump();
  return result;
}

}  // namespace quarvel
