#pragma once

// A small fixture for whole crawl sessions: real table files in a temporary
// program folder, the scripted loopback server playing every web site through
// the proxy settings, and the fakes of the ports. The larger session tests
// (CrawlSessionTest.cpp) keep their own.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "crawl/Crawler.h"
#include "data/DataFiles.h"
#include "reports/ErrorLog.h"
#include "reports/SessionStats.h"
#include "support/Fakes.h"
#include "support/HttpServer.h"
#include "support/TempFolder.h"

namespace quarvel::testing {

// A page with a title and a META description that passes every save gate of
// SessionFixture's settings.
inline std::string SavablePage(const std::string& name, const std::string& body = "") {
  return "<html><head><title>Page " + name +
         "</title>\r\n<meta name=\"description\" content=\"The description of page " + name +
         ".\">\r\n</head><body>Text of " + name + "." + body + "</body></html>\r\n";
}

// The settings of the session tests: pages with a title and a META
// description of more than ten characters are saved, links are not followed
// unless a test turns Follow Links on, and every request goes through the
// loopback server at `port`.
inline CrawlSettings SiteSettings(int port) {
  CrawlSettings s;
  s.TitleCutOff = 70;
  s.OldestYear = 1998;
  s.IncludeUnknownDates = 1;
  s.MetaDescriptionFirst = 1;
  s.FollowQuestionLinks = 1;
  s.FollowLinks = 0;
  s.DomainExtensions = {".com", ".edu", ".net", ".org"};
  s.PageExtensions = {".asp", ".cfm", ".htm", ".html"};
  s.UseProxy = 1;
  s.ProxyAddress = "127.0.0.1";
  s.ProxyPort = port;
  s.TimeoutSeconds = "30";
  s.UserAgent = "Quarvel test agent";
  return s;
}

// All records of a table in key order, every field; the table is opened for
// the read when it is closed.
inline std::vector<std::vector<std::string>> Records(Table& table) {
  const bool wasOpen = table.Active();
  if (!wasOpen) table.Open();
  std::vector<std::vector<std::string>> out;
  const int fields = static_cast<int>(table.Schema().fields.size());
  for (table.First(); !table.Eof(); table.Next()) {
    std::vector<std::string> record;
    for (int i = 0; i < fields; ++i) record.push_back(table.FieldAsText(i));
    out.push_back(std::move(record));
  }
  if (!wasOpen) table.Close();
  return out;
}

// The keys of a table in key order.
inline std::vector<std::string> Keys(Table& table) {
  std::vector<std::string> keys;
  for (const auto& record : Records(table)) keys.push_back(record[table.Schema().keyField]);
  return keys;
}

// The entries of error.txt in `folder` as (URL, error text): date and time
// are the first two fields, the error text the last.
inline std::vector<std::pair<std::string, std::string>> ErrorEntries(const TempFolder& folder) {
  std::vector<std::pair<std::string, std::string>> entries;
  const std::string text = folder.Read("error.txt");
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    const std::size_t a = line.find(',');
    const std::size_t b = a == std::string::npos ? a : line.find(',', a + 1);
    const std::size_t c = line.rfind(',');
    if (b == std::string::npos || c <= b) {
      entries.emplace_back(line, "?");
    } else {
      entries.emplace_back(line.substr(b + 1, c - b - 1), line.substr(c + 1));
    }
  }
  return entries;
}

// error.txt in `folder` without the date and time of each entry: "URL,text".
inline std::vector<std::string> ErrorLines(const TempFolder& folder) {
  std::vector<std::string> lines;
  for (const auto& [url, text] : ErrorEntries(folder)) lines.push_back(url + "," + text);
  return lines;
}

// The status texts shown, each run of "Receiving..." texts as its last: how
// many blocks a body arrives in depends on timing, its size does not.
inline std::vector<std::string> StatusTexts(const FakeView& view) {
  std::vector<std::string> texts;
  const auto receiving = [](const std::string& text) { return text.rfind("Receiving...", 0) == 0; };
  for (const std::string& text : view.statusHistory) {
    if (!texts.empty() && receiving(texts.back()) && receiving(text)) texts.pop_back();
    texts.push_back(text);
  }
  return texts;
}

// Puts the URLs into the que and the track table, as a que file would.
inline void QueueUrls(DataFiles& data, const std::vector<std::string>& urls) {
  data.Que().Open();
  data.Track().Open();
  for (const std::string& url : urls) {
    data.Que().AppendRecord({url});
    data.Track().AppendRecord({url});
  }
  data.Que().Close();
  data.Track().Close();
}

// Runs the crawler's session, adding to `used` the address of every response
// whose header reached it; `onCrawlerPump` sees the pumps made outside
// requests (the cycle's own) with their running number in `crawlerPumps`.
inline void RunRecordingResponses(Crawler& crawler, FakePump& pump, std::vector<std::string>& used,
                                  int& crawlerPumps,
                                  const std::function<void(int)>& onCrawlerPump) {
  HttpClient& http = crawler.Http();
  auto crawlerHeaderEnd = http.OnHeaderEnd;
  http.OnHeaderEnd = [&crawler, &used, crawlerHeaderEnd](const std::vector<std::string>& lines,
                                                         int status) {
    used.push_back(crawler.Http().Location());
    crawlerHeaderEnd(lines, status);
  };
  pump.onPump = [&crawler, &crawlerPumps, onCrawlerPump](int) {
    if (crawler.Http().InProgress()) return;
    ++crawlerPumps;
    if (onCrawlerPump) onCrawlerPump(crawlerPumps);
  };
  crawler.RunSession();
}

// One program folder with fresh tables, the loopback server playing every
// web site through the proxy settings, the fakes of the ports and a crawler
// on them.
struct Session {
  using ErrorEntry = std::pair<std::string, std::string>;  // URL, error text

  Session() {
    CreateProgramTables(folder.path());
    settings = SiteSettings(server.Port());
    data.BindDataFiles(settings);
    crawler.Connectivity().SetAddressProvider([] { return std::string("10.0.0.5"); });
  }

  // Puts the URLs into the que and the track table, as a que file would.
  void Queue(const std::vector<std::string>& urls) { QueueUrls(data, urls); }

  // The keys of the pages table in key order.
  std::vector<std::string> StoredUrls() { return Keys(data.Pages()); }

  // The entries of error.txt as (URL, error text).
  std::vector<ErrorEntry> Errors() const { return ErrorEntries(folder); }

  TempFolder folder;
  HttpServer server;
  FakeView view;
  FakePrompter prompter;
  FakePump pump;
  FakeClock clock;
  CrawlSettings settings;
  DataFiles data{view, prompter, pump, folder.path()};
  SessionStats stats;
  ErrorLog log{stats, clock, pump, folder.path()};
  Crawler crawler{settings, data, stats, log, CrawlPorts{view, prompter, pump, clock}};
};

class SessionFixture : public ::testing::Test, public Session {};

}  // namespace quarvel::testing
