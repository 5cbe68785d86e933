#pragma once

// The page analysis sequence: what the crawl runs on every fetched page that
// is not refused by its NOINDEX tag. In this order: the contact address,
// MayBeSaved, the title, the META description (when asked for), the META
// keywords, the body text and, with Follow Links on, the links.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/HtmlFields.h"
#include "analysis/Interrupt.h"
#include "analysis/Links.h"
#include "ports/MainView.h"
#include "settings/CrawlSettings.h"

namespace quarvel {

struct PageAnalysisContext {
  const std::string& pageText;  // PageText
  const std::string& pageUrl;   // CurrentUrl
  const std::string& site;      // the site of the URL ("http://host[:port]")
  // Read at each use, so that a change made while the sequence pumps (the
  // Follow Links check box) counts.
  const CrawlSettings& settings;
  LinkTables& tables;
  MainView& view;
  bool& mayBeSaved;  // set here; link extraction may clear it again
  Interrupt interrupt = {};
  // The found-links list ("/savefilesfound"), when kept.
  std::set<std::string>* foundLinks = nullptr;
  // When set, receives one entry per pass of link extraction.
  std::vector<LinkPass>* linkTrace = nullptr;
  // The address the page was finally served from after redirects, when the
  // crawl knows it (see LinkContext::servedFrom); the record keeps pageUrl.
  std::string_view servedFrom = {};
  // The response's Content-Type value, when the crawl has it: its charset
  // counts with [OUTPUT] HTMLSTANDARD=1.
  std::string_view contentType = {};
  // The response body as it arrived, when the crawl has it: read as HTML
  // does, the page is converted from it (the page text ends at a NUL byte,
  // which a UTF-16 page is full of).
  std::string_view rawBody = {};
  // Read as HTML does: the page's UTF-8 text and its fields, when they were
  // made already (on a worker thread, of this very body and Content-Type);
  // the sequence then reads them instead of the page.
  const std::string* preparedUtf8 = nullptr;
  const HtmlFields* preparedFields = nullptr;
  // And the link values of that UTF-8 text, when they were found already,
  // and those values resolved (see LinkContext::preparedResolved).
  const PageLinkValues* preparedLinks = nullptr;
  const ResolvedLinks* preparedResolved = nullptr;
};

struct PageAnalysisResult {
  std::string Title;            // after RemoveHtml; "Untitled" before it when the page has none
  std::string MetaDescription;  // after RemoveHtml; empty unless MetaDescriptionFirst is on
  std::string Keywords;         // after RemoveHtml, not yet cut to 250
  std::string BodyText;         // the page after RemoveHtml, or the raw page text (see below)
  std::string Email;            // the contact address
  bool LinksExtracted = false;  // Follow Links was on when the sequence reached that step
};

// Runs the sequence. Shows "Getting Title...", "Checking For Meta
// Description...", "Checking For Meta Keywords...", "Removing HTML Code..." and
// "Grabbing URLs..." as the steps run, the title in the site label, and pumps
// after each of the eight steps (also after a step that its setting skips). BodyText is the raw
// page text when HTML removal is skipped (META description first and long enough, or a META
// description required).
//
// With [OUTPUT] HTMLSTANDARD=1 the page is converted to UTF-8 (Charset.h) and
// read by the tokenizer in one walk (HtmlFields.h): the same steps, statuses
// and pumps, the fields from that reading, and the contact address only
// when the page has one.
PageAnalysisResult RunPageAnalysis(PageAnalysisContext& context);

}  // namespace quarvel
