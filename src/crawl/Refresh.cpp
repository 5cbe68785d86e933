#include "crawl/Refresh.h"

#include <curl/curl.h>

#include <fstream>
#include <iterator>

#include "base/FileWriter.h"
#include "crawl/ErrorCategory.h"

namespace quarvel {

std::optional<std::string> RefreshPosition::Load() const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One URL and its line end (what follows it is left from a longer one);
  // a file without a line end was never written whole and counts as none.
  const std::size_t end = text.find('\n');
  if (end == std::string::npos || end == 0) return std::nullopt;
  text.resize(end);
  return text;
}

void RefreshPosition::Save(std::string_view url) {
  // One write over the start of the file: a program that is killed leaves
  // the old position or the new one, never half of one.
  writer_.Write(std::string(url) + "\n");
}

void RefreshPosition::Clear() noexcept {
  writer_.Close();
  std::error_code ec;
  std::filesystem::remove(file_, ec);
}

std::vector<std::string> ConditionalHeaders(std::string_view lastModified,
                                            const std::optional<std::string>& etag) {
  std::vector<std::string> lines;
  const std::string date(lastModified);
  // A value with a line break would end the header early: never sent.
  const auto oneLine = [](std::string_view v) {
    return v.find_first_of("\r\n") == std::string_view::npos;
  };
  if (!date.empty() && oneLine(date) && curl_getdate(date.c_str(), nullptr) != -1) {
    lines.push_back("If-Modified-Since: " + date);
  }
  if (etag && !etag->empty() && oneLine(*etag)) lines.push_back("If-None-Match: " + *etag);
  return lines;
}

void RefreshCounts::Add(RefreshOutcome outcome) {
  ++done;
  switch (outcome) {
    case RefreshOutcome::Unchanged:
      ++unchanged;
      break;
    case RefreshOutcome::Replaced:
      ++replaced;
      break;
    case RefreshOutcome::Removed:
      ++removed;
      break;
    case RefreshOutcome::Failed:
      ++failed;
      break;
  }
}

std::string RefreshCounts::Text() const {
  return "Refreshed " + std::to_string(done) + " of " + std::to_string(total) +
         " pages: " + std::to_string(unchanged) + " unchanged, " + std::to_string(replaced) +
         " replaced, " + std::to_string(removed) + " removed, " + std::to_string(failed) +
         " failed";
}

std::string RemovedForStatusText(int status) {
  return "Removed: " + std::string(status == 410 ? "410 Gone" : "404 Not Found");
}

std::string RemovedByRulesText(const SaveInput& input, const SaveDecision& decision, bool noIndex) {
  std::string rule;
  if (noIndex) {
    rule = "noindex";
  } else if (!decision.errors.empty() && decision.errors.front() != ErrorCategory::OldDocument) {
    rule = std::string(decision.errors.front());  // an error page
  } else if (decision.page.Description.size() <= 10) {
    rule = "description too short";
  } else if (decision.page.Title.size() <= 4) {
    rule = "title too short";
  } else if (!input.mayBeSaved) {
    rule = "excluded by the save filters";
  } else {
    rule = "keywords or META description";
  }
  return "Removed: not saved: " + rule;
}

}  // namespace quarvel
