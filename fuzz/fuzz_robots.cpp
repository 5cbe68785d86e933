// Fuzzes robots.txt parsing with the rule match (the prefix rules and the
// robots standard's), the NOINDEX and NOFOLLOW tests, the X-Robots-Tag reader
// and the save decision with settings taken from the input, extreme numbers included. The
// year rule is checked against a plain loop over the years when the range is
// small enough to loop over.

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "analysis/PageText.h"
#include "crawl/ErrorCategory.h"
#include "crawl/Robots.h"
#include "crawl/RobotsRfc.h"
#include "crawl/RobotsTag.h"
#include "crawl/SaveRules.h"

namespace {

using namespace quarvel;

bool Contains(const std::string& text, const std::string& pattern) {
  return text.find(pattern) != std::string::npos;
}

// The year rule as it reads: every year of the range, four searches each.
bool YearByLoop(const std::string& lastModified, std::int32_t oldest, std::int32_t current) {
  for (std::int64_t y = oldest; y <= current; ++y) {
    const std::int64_t a = y < 0 ? -y : y;
    std::string ending = std::to_string(a % 100);
    if (a >= 10 && ending.size() < 2) ending = "0" + ending;
    if (Contains(lastModified, std::to_string(y)) || Contains(lastModified, "/" + ending) ||
        Contains(lastModified, " " + ending) || Contains(lastModified, "-" + ending))
      return true;
  }
  return false;
}

// The Disallow reading as it reads, one search after the other from the start.
RobotsRules ParseByLoop(const std::string& body, const std::string& site) {
  const std::string text = PageTextFromBody(body);
  std::string lowered = text;
  for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  RobotsRules rules;
  size_t p = 0;
  for (;;) {
    const size_t a = lowered.find("disallow:", p);
    if (a == std::string::npos) break;
    const size_t b = a + 11 <= text.size() ? text.find("\r\n", a + 11) : std::string::npos;
    if (b != std::string::npos) {
      std::string value = text.substr(a + 10, b - (a + 10));
      const size_t blank = value.find(' ');
      if (blank != std::string::npos) value.resize(blank);
      rules.push_back(site + value);
    }
    p = a + 11;
  }
  return rules;
}

std::int32_t Number(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      return INT32_MIN;
    case 1:
      return INT32_MAX;
    case 2:
      return in.ConsumeIntegralInRange<std::int32_t>(-3, 3);
    case 3:
      return in.ConsumeIntegralInRange<std::int32_t>(1990, 2030);
    case 4:
      return in.ConsumeIntegralInRange<std::int32_t>(-200, 300);
    default:
      return in.ConsumeIntegral<std::int32_t>();
  }
}

std::vector<std::string> List(FuzzedDataProvider& in) {
  std::vector<std::string> list(in.ConsumeIntegralInRange<size_t>(0, 3));
  for (auto& entry : list) entry = in.ConsumeRandomLengthString(12);
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);

  CrawlSettings s;
  s.TitleCutOff = Number(in);
  s.DescriptionLength = Number(in);
  s.OldestYear = Number(in);
  s.IncludeUnknownDates = in.ConsumeIntegralInRange<std::int32_t>(-1, 2);
  s.DescriptionRequired = in.ConsumeIntegralInRange<std::int32_t>(-1, 2);
  s.MetaDescriptionFirst = in.ConsumeIntegralInRange<std::int32_t>(-1, 2);
  s.RequireAllTargeted = in.ConsumeIntegralInRange<std::int32_t>(-1, 2);
  s.JudgeByStatus = in.ConsumeIntegralInRange<std::int32_t>(0, 1);
  s.ExcludeKeywords = List(in);
  s.TargetedKeywords = List(in);
  const std::int32_t year = Number(in);

  const std::string site = in.ConsumeRandomLengthString(40);
  const std::string url = in.ConsumeRandomLengthString(200);
  const std::string lastSite = in.ConsumeRandomLengthString(60);

  SaveInput save;
  save.page.Title = in.ConsumeRandomLengthString(130);
  save.page.Keywords = in.ConsumeRandomLengthString(400);
  save.page.LastModified = in.ConsumeRandomLengthString(40);
  save.page.URL = url;
  save.metaDescription = in.ConsumeRandomLengthString(100);
  save.mayBeSaved = in.ConsumeBool();
  const std::string body = in.ConsumeRemainingBytesAsString();
  save.bodyText = body;

  // Robots exclusion.
  (void)RobotsSiteAlreadyRead(lastSite, site);
  const RobotsRules rules = ParseRobotsBody(body, site);
  const bool excluded = IsExcludedByRobots(rules, url);
  for (const auto& rule : rules) Check(rule.compare(0, site.size(), site) == 0);
  if (body.size() < 4000) Check(rules == ParseByLoop(body, site));
  if (excluded) Check(!rules.empty());
  (void)HasNoIndexTag(body);
  (void)HasNoFollowTag(body);

  // The robots standard: any body and agent parse, and a decision names a
  // rule of the chosen group or none.
  const RobotsRfcRules rfc = RobotsRfcRules::Parse(body, RobotsProductToken(site));
  const RobotsRfcDecision decision = rfc.Decide(url);
  if (decision.rule) Check(*decision.rule < rfc.Group().rules.size());
  if (!decision.allowed) Check(decision.rule.has_value());
  (void)ReadXRobotsTag(XRobotsTagValues({body.substr(0, 2000)}), RobotsProductToken(site));

  // Save decision.
  const SaveDecision d = ApplySaveRules(save, s, year);
  if (d.saved) Check(d.mayBeSaved && d.reachesRequeueStep);
  if (d.reachesRequeueStep) {
    Check(d.page.Title.size() > 4);
    // Longer than 10 before the description cut, which may shorten it.
    if (s.DescriptionLength <= 0 || s.DescriptionLength > 10) Check(d.page.Description.size() > 10);
    Check(d.page.Keywords.size() <= 250);
    if (s.DescriptionLength > 0)
      Check(d.page.Description.size() <= static_cast<size_t>(s.DescriptionLength));
  }
  if (d.error) {
    Check(*d.error == ErrorCategory::FileNotFound || *d.error == ErrorCategory::Unauthorized ||
          *d.error == ErrorCategory::BadRequest || *d.error == ErrorCategory::ServerError ||
          *d.error == ErrorCategory::PageMoved || *d.error == ErrorCategory::OldDocument);
  }
  if (!save.mayBeSaved) Check(!d.mayBeSaved && !d.saved);
  const PageInfo stored = StoredFields(d.page);
  for (const std::string* field : {&stored.Title, &stored.Description, &stored.Keywords}) {
    Check(field->find('\'') == std::string::npos);
    Check(field->empty() || (field->front() != ' ' && field->back() != ' '));
  }

  // The year scan against the loop it replaces.
  const std::int64_t span = static_cast<std::int64_t>(year) - s.OldestYear;
  if (span <= 3000) {
    Check(ContainsYearInRange(save.page.LastModified, s.OldestYear, year) ==
          YearByLoop(save.page.LastModified, s.OldestYear, year));
  } else {
    (void)ContainsYearInRange(save.page.LastModified, s.OldestYear, year);
  }
  return 0;
}
