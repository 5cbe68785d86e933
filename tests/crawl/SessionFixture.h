#pragma once

// A small fixture for whole crawl sessions: real table files in a temporary
// program folder, the scripted loopback server playing every web site through
// the proxy settings, and the fakes of the ports. The larger session tests
// (CrawlSessionTest.cpp) keep their own.

#include <gtest/gtest.h>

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

class SessionFixture : public ::testing::Test {
 protected:
  using ErrorEntry = std::pair<std::string, std::string>;  // URL, error text

  SessionFixture() {
    CreateProgramTables(folder.path());
    settings.TitleCutOff = 70;
    settings.OldestYear = 1998;
    settings.IncludeUnknownDates = 1;
    settings.MetaDescriptionFirst = 1;
    settings.FollowQuestionLinks = 1;
    settings.DomainExtensions = {".com", ".edu", ".net", ".org"};
    settings.PageExtensions = {".asp", ".cfm", ".htm", ".html"};
    settings.UseProxy = 1;
    settings.ProxyAddress = "127.0.0.1";
    settings.ProxyPort = server.Port();
    settings.TimeoutSeconds = "30";
    settings.UserAgent = "Quarvel test agent";
    data.BindDataFiles(settings);
    crawler.Connectivity().SetAddressProvider([] { return std::string("10.0.0.5"); });
  }

  // Puts the URLs into the que and the track table, as a que file would.
  void Queue(const std::vector<std::string>& urls) {
    data.Que().Open();
    data.Track().Open();
    for (const std::string& url : urls) {
      data.Que().AppendRecord({url});
      data.Track().AppendRecord({url});
    }
    data.Que().Close();
    data.Track().Close();
  }

  // The keys of the pages table in key order.
  std::vector<std::string> StoredUrls() {
    std::vector<std::string> keys;
    Table& pages = data.Pages();
    pages.Open();
    for (pages.First(); !pages.Eof(); pages.Next()) {
      keys.push_back(pages.FieldAsText(pages.Schema().keyField));
    }
    pages.Close();
    return keys;
  }

  // The entries of error.txt as (URL, error text): date and time are the
  // first two fields, the error text the last.
  std::vector<ErrorEntry> Errors() const {
    std::vector<ErrorEntry> entries;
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

}  // namespace quarvel::testing
