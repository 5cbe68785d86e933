#include "settings/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <system_error>

#include "base/Installation.h"
#include "settings/PasswordVault.h"
#include "settings/SettingsTestSupport.h"

namespace quarvel {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::SettingsTest;
using testing::TempFolder;
using Strings = std::vector<std::string>;
using namespace std::string_literals;

// The record comes in by value, so the caller's copy stays as it was. Passing an earlier result as
// s, with startup false, imitates a reload in a running program.
CrawlSettings LoadText(const std::string& ini, bool startup = true, CrawlSettings s = {}) {
  LoadSettings(s, IniFile(ini), startup);
  return s;
}

// What the options dialog would show for a record.
SettingsForm FormFrom(const CrawlSettings& s) {
  SettingsForm f;
  f.DatabaseFile = s.DatabaseFile;
  f.QueFile = s.QueFile;
  f.TrackFile = s.TrackFile;
  f.TitleCutOff = std::to_string(s.TitleCutOff);
  f.DescriptionLength = std::to_string(s.DescriptionLength);
  f.OldestYear = std::to_string(s.OldestYear);
  f.SaveLastModified = s.SaveLastModified == 1;
  f.IncludeUnknownDates = s.IncludeUnknownDates == 1;
  f.DescriptionRequired = s.DescriptionRequired == 1;
  f.MetaDescriptionFirst = s.MetaDescriptionFirst == 1;
  f.FollowQuestionLinks = s.FollowQuestionLinks == 1;
  f.RequireAllTargeted = s.RequireAllTargeted == 1;
  f.UseProxy = s.UseProxy == 1;
  f.ProxyAddress = s.ProxyAddress;
  f.ProxyPort = std::to_string(s.ProxyPort);
  f.ProxyUserName = s.ProxyUserName;
  f.ProxyPassword = std::string(s.ProxyPassword.View());
  f.MaxDepth = std::to_string(s.MaxDepth);
  f.MaxPages = std::to_string(s.MaxPages);
  f.TimeoutSeconds = s.TimeoutSeconds;
  f.UserAgent = s.UserAgent;
  f.DomainExtensions = s.DomainExtensions;
  f.PageExtensions = s.PageExtensions;
  f.ExcludeKeywords = s.ExcludeKeywords;
  f.ExcludeSaveDomains = s.ExcludeSaveDomains;
  f.NoFollowDomains = s.NoFollowDomains;
  f.TargetedKeywords = s.TargetedKeywords;
  f.SearchEngines = s.SearchEngines;
  return f;
}

TEST(LoadSettings, NoSettingsFileGivesTheDefaults) {
  TempFolder tmp;
  CrawlSettings s;
  LoadSettings(s, tmp / "harvik.ini", true);
  EXPECT_EQ(s.DatabaseFile, "harvik.dat");
  EXPECT_EQ(s.QueFile, "que.dat");
  EXPECT_EQ(s.TrackFile, "track.dat");
  EXPECT_EQ(s.TitleCutOff, 0);
  EXPECT_EQ(s.DescriptionLength, 0);
  EXPECT_EQ(s.OldestYear, 0);
  EXPECT_EQ(s.SaveLastModified, 0);
  EXPECT_EQ(s.IncludeUnknownDates, 0);
  EXPECT_EQ(s.DescriptionRequired, 0);
  EXPECT_EQ(s.MetaDescriptionFirst, 0);
  // The two follow flags are on without a file; the other flags checked here are off.
  EXPECT_EQ(s.FollowQuestionLinks, 1);
  EXPECT_EQ(s.RequireAllTargeted, 0);
  EXPECT_EQ(s.FollowLinks, 1);
  EXPECT_EQ(s.ObeyNoIndex, 0);
  EXPECT_EQ(s.InternalOnly, 0);
  EXPECT_EQ(s.ProxyAddress, "");
  EXPECT_EQ(s.ProxyPort, 0);
  EXPECT_EQ(s.ProxyUserName, "");
  EXPECT_EQ(s.ProxyPassword, "");
  EXPECT_EQ(s.UseProxy, 0);
  EXPECT_EQ(s.MaxDepth, 0);
  EXPECT_EQ(s.MaxPages, 0);
  EXPECT_EQ(s.TimeoutSeconds, "30");
  // The text and the number parsed from it are separate fields, and both start at 30.
  EXPECT_EQ(s.TimeoutLimit, 30);
  EXPECT_EQ(s.UserAgent, std::string("Quarvel v1.8b Beta 1 (") + kMakerHost + ")");
  EXPECT_EQ(s.DomainExtensions, (Strings{".com", ".edu", ".net", ".org"}));
  // The page extensions are an alphabetical list like the domain extensions.
  EXPECT_EQ(s.PageExtensions, (Strings{".asp", ".cfm", ".htm", ".html"}));
  EXPECT_TRUE(s.ExcludeKeywords.empty());
  EXPECT_TRUE(s.ExcludeSaveDomains.empty());
  EXPECT_TRUE(s.NoFollowDomains.empty());
  EXPECT_TRUE(s.TargetedKeywords.empty());
  EXPECT_TRUE(s.SearchEngines.empty());
  EXPECT_EQ(s.MaxBodyBytes, 32 * 1024 * 1024);
  EXPECT_EQ(s.MaxRequestSeconds, 300);
}

TEST(LoadSettings, LoadRules) {
  const std::string k120 = [] {
    std::string v;
    for (int i = 1; i <= 120; ++i) v += (i > 1 ? "," : "") + std::string("k") + std::to_string(i);
    return v;
  }();
  struct Case {
    const char* name;
    std::string ini;
    std::function<void(const CrawlSettings&)> check;
  };
  const Case cases[] = {
      {"negative cut-off falls back to 70", "[OUTPUT]\nCUTOFF=-5",
       [](auto& s) { EXPECT_EQ(s.TitleCutOff, 70); }},
      {"cut-off has no upper bound", "[OUTPUT]\nCUTOFF=120",
       [](auto& s) { EXPECT_EQ(s.TitleCutOff, 120); }},
      {"cut-off that is no number keeps 0", "[OUTPUT]\nCUTOFF=seventy",
       [](auto& s) { EXPECT_EQ(s.TitleCutOff, 0); }},
      {"hexadecimal numbers", "[OUTPUT]\nCUTOFF=$20\nDESCLEN=0x10",
       [](auto& s) {
         EXPECT_EQ(s.TitleCutOff, 32);
         EXPECT_EQ(s.DescriptionLength, 16);
       }},
      {"negative fallbacks",
       "[OUTPUT]\nDESCLEN=-3\nDATE=-1\nB1=-1\nB2=-1\nB3=-1\nB4=-2\n"
       "[OPTIONS]\nNOINDEX=-1\nINTERNAL=-1",
       [](auto& s) {
         EXPECT_EQ(s.DescriptionLength, 0);
         EXPECT_EQ(s.OldestYear, 1998);
         EXPECT_EQ(s.SaveLastModified, 1);
         EXPECT_EQ(s.IncludeUnknownDates, 1);
         EXPECT_EQ(s.DescriptionRequired, 0);
         EXPECT_EQ(s.MetaDescriptionFirst, 0);
         EXPECT_EQ(s.ObeyNoIndex, 1);
         EXPECT_EQ(s.InternalOnly, 0);
       }},
      {"negative numbers without fallback stay",
       "[PROXY]\nPORT=-8\nENABLED=-1\n[DEPTH]\nDEPTH=-1\nMAXPAGES=-2\n[TARGETED]\nALL=-1\n"
       "[OPTIONS]\nFOLLOW=-3",
       [](auto& s) {
         EXPECT_EQ(s.ProxyPort, -8);
         EXPECT_EQ(s.UseProxy, -1);
         EXPECT_EQ(s.MaxDepth, -1);
         EXPECT_EQ(s.MaxPages, -2);
         EXPECT_EQ(s.RequireAllTargeted, -1);
         EXPECT_EQ(s.FollowLinks, -3);
       }},
      {"hand-edited flags other than 0 and 1 are kept", "[OUTPUT]\nB1=2\n[OPTIONS]\nFOLLOW=5",
       [](auto& s) {
         EXPECT_EQ(s.SaveLastModified, 2);
         EXPECT_EQ(s.FollowLinks, 5);
       }},
      {"follow links: no number gives on", "[OPTIONS]\nFOLLOW=yes\nNOINDEX=yes",
       [](auto& s) {
         EXPECT_EQ(s.FollowLinks, 1);
         EXPECT_EQ(s.ObeyNoIndex, 0);
       }},
      {"follow links off", "[options]\nfollow=0", [](auto& s) { EXPECT_EQ(s.FollowLinks, 0); }},
      {"question empty is on",
       "[FOLLOWING]\nQUESTION=", [](auto& s) { EXPECT_EQ(s.FollowQuestionLinks, 1); }},
      {"question 0 is off", "[FOLLOWING]\nQUESTION=0",
       [](auto& s) { EXPECT_EQ(s.FollowQuestionLinks, 0); }},
      {"question 2 leaves the flag (off at start-up)", "[FOLLOWING]\nQUESTION=2",
       [](auto& s) { EXPECT_EQ(s.FollowQuestionLinks, 0); }},
      {"question sorting before 0 is on", "[FOLLOWING]\nQUESTION=-1",
       [](auto& s) { EXPECT_EQ(s.FollowQuestionLinks, 1); }},
      {"question starting with a blank is on", "[FOLLOWING]\nQUESTION=\" 0\"",
       [](auto& s) { EXPECT_EQ(s.FollowQuestionLinks, 1); }},
      {"question 01 leaves the flag", "[FOLLOWING]\nQUESTION=01",
       [](auto& s) { EXPECT_EQ(s.FollowQuestionLinks, 0); }},
      {"question with a high byte leaves the flag", "[FOLLOWING]\nQUESTION=\xE9",
       [](auto& s) { EXPECT_EQ(s.FollowQuestionLinks, 0); }},
      {"two commas end the list", "[FOLLOWING]\nEXT1=.com,,.net",
       [](auto& s) { EXPECT_EQ(s.DomainExtensions, Strings{".com"}); }},
      {"a comma at the end ends it", "[FOLLOWING]\nEXT1=.net,.com,",
       [](auto& s) {
         EXPECT_EQ(s.DomainExtensions, (Strings{".com", ".net"}));
       }},
      {"a leading comma gives an empty list, not the defaults", "[FOLLOWING]\nEXT1=,.com",
       [](auto& s) { EXPECT_TRUE(s.DomainExtensions.empty()); }},
      {"alphabetical lists ignore case, ties by bytes",
       "[FOLLOWING]\nEXT1=.Net,.com,.ORG,.edu,.COM\nEXT2=.HTML,.asp\n[QUE]\nENGINES=b?q=!keywords!,"
       "A?q=!keywords!",
       [](auto& s) {
         EXPECT_EQ(s.DomainExtensions, (Strings{".COM", ".com", ".edu", ".Net", ".ORG"}));
         EXPECT_EQ(s.PageExtensions, (Strings{".asp", ".HTML"}));
         EXPECT_EQ(s.SearchEngines, (Strings{"A?q=!keywords!", "b?q=!keywords!"}));
       }},
      {"lists of entry order keep it and are not trimmed",
       "[FILTER1]\nKEYWORDS1=zeta ,  alpha\n[FILTER2]\nDOMAINS1=b.com,a.com\n"
       "[FILTER3]\nDOMAINS=y,x\n[TARGETED]\nKEYWORDS2=2,1",
       [](auto& s) {
         EXPECT_EQ(s.ExcludeKeywords, (Strings{"zeta ", "  alpha"}));
         EXPECT_EQ(s.ExcludeSaveDomains, (Strings{"b.com", "a.com"}));
         EXPECT_EQ(s.NoFollowDomains, (Strings{"y", "x"}));
         EXPECT_EQ(s.TargetedKeywords, (Strings{"2", "1"}));
       }},
      {"a list of 120 entries gives its first 100", "[TARGETED]\nKEYWORDS2=" + k120,
       [](auto& s) {
         ASSERT_EQ(s.TargetedKeywords.size(), 100u);
         EXPECT_EQ(s.TargetedKeywords.front(), "k1");
         EXPECT_EQ(s.TargetedKeywords.back(), "k100");
       }},
      {"paths keep their case, empty gives the default",
       "[PATHS]\nDATABASE=c:\\Data\\pages.dat\nQUE=\nTRACK=T\xe9.dat",
       [](auto& s) {
         EXPECT_EQ(s.DatabaseFile, "c:\\Data\\pages.dat");
         EXPECT_EQ(s.QueFile, "que.dat");
         EXPECT_EQ(s.TrackFile, "T\xe9.dat");
       }},
      {"proxy address upper case, login kept as stored",
       "[PROXY]\nADDRESS=proxy.local\nNAME=Bob\nPASSWORD=lowerCase",
       [](auto& s) {
         EXPECT_EQ(s.ProxyAddress, "PROXY.LOCAL");
         EXPECT_EQ(s.ProxyUserName, "Bob");
         EXPECT_EQ(s.ProxyPassword, "lowerCase");
       }},
      {"time-out text upper case and kept, its value 30 when not a decimal integer",
       "[CONNECTION]\nTIMEOUT=ten",
       [](auto& s) {
         EXPECT_EQ(s.TimeoutSeconds, "TEN");
         EXPECT_EQ(s.TimeoutLimit, 30);
       }},
      {"time-out value parsed once at load", "[CONNECTION]\nTIMEOUT=-4",
       [](auto& s) {
         EXPECT_EQ(s.TimeoutSeconds, "-4");
         EXPECT_EQ(s.TimeoutLimit, -4);
       }},
      {"time-out in hexadecimal is not a decimal integer", "[CONNECTION]\nTIMEOUT=0x10",
       [](auto& s) {
         EXPECT_EQ(s.TimeoutSeconds, "0X10");
         EXPECT_EQ(s.TimeoutLimit, 30);
       }},
      {"user agent as read", "[MISC]\nUSERAGENT=MyBot/1.0 (x)",
       [](auto& s) { EXPECT_EQ(s.UserAgent, "MyBot/1.0 (x)"); }},
      {"body limit read", "[MISC]\nMAXBODY=1000", [](auto& s) { EXPECT_EQ(s.MaxBodyBytes, 1000); }},
      {"body limit not usable", "[MISC]\nMAXBODY=-1",
       [](auto& s) { EXPECT_EQ(s.MaxBodyBytes, 32 * 1024 * 1024); }},
      {"request time limit read", "[MISC]\nMAXTIME=45",
       [](auto& s) { EXPECT_EQ(s.MaxRequestSeconds, 45); }},
      {"request time limit of one second", "[MISC]\nMAXTIME=1",
       [](auto& s) { EXPECT_EQ(s.MaxRequestSeconds, 1); }},
      {"request time limit below one second", "[MISC]\nMAXTIME=0",
       [](auto& s) { EXPECT_EQ(s.MaxRequestSeconds, 300); }},
      {"request time limit negative", "[MISC]\nMAXTIME=-5",
       [](auto& s) { EXPECT_EQ(s.MaxRequestSeconds, 300); }},
      {"request time limit not a number", "[MISC]\nMAXTIME=ten",
       [](auto& s) { EXPECT_EQ(s.MaxRequestSeconds, 300); }},
      {"request time limit missing", "[MISC]\nMAXBODY=1000",
       [](auto& s) { EXPECT_EQ(s.MaxRequestSeconds, 300); }},
      {"connection limits missing", "[CONNECTION]\nTIMEOUT=30",
       [](auto& s) {
         EXPECT_EQ(s.Parallel, 1);
         EXPECT_EQ(s.PerHost, 2);
         EXPECT_EQ(s.HostGapMs, 0);
       }},
      {"connection limits read", "[CONNECTION]\nPARALLEL=8\nPERHOST=3\nHOSTGAP=250",
       [](auto& s) {
         EXPECT_EQ(s.Parallel, 8);
         EXPECT_EQ(s.PerHost, 3);
         EXPECT_EQ(s.HostGapMs, 250);
       }},
      {"connection limits at their lowest", "[CONNECTION]\nPARALLEL=2\nPERHOST=1\nHOSTGAP=0",
       [](auto& s) {
         EXPECT_EQ(s.Parallel, 2);
         EXPECT_EQ(s.PerHost, 1);
         EXPECT_EQ(s.HostGapMs, 0);
       }},
      {"connection limits below their lowest", "[CONNECTION]\nPARALLEL=0\nPERHOST=0\nHOSTGAP=-1",
       [](auto& s) {
         EXPECT_EQ(s.Parallel, 1);
         EXPECT_EQ(s.PerHost, 2);
         EXPECT_EQ(s.HostGapMs, 0);
       }},
      {"connection limits above the dialog's ranges",
       "[CONNECTION]\nPARALLEL=2147483647\nPERHOST=65\nHOSTGAP=2147483647",
       [](auto& s) {
         EXPECT_EQ(s.Parallel, CrawlSettings::kMaxParallel);
         EXPECT_EQ(s.PerHost, CrawlSettings::kMaxPerHost);
         EXPECT_EQ(s.HostGapMs, CrawlSettings::kMaxHostGapMs);
       }},
      {"connection limits not numbers", "[CONNECTION]\nPARALLEL=many\nPERHOST=x\nHOSTGAP=soon",
       [](auto& s) {
         EXPECT_EQ(s.Parallel, 1);
         EXPECT_EQ(s.PerHost, 2);
         EXPECT_EQ(s.HostGapMs, 0);
       }},
      // Helper threads: 0 unless a number of at least 1, at most kMaxWorkers.
      {"workers missing", "[CONNECTION]\nTIMEOUT=30", [](auto& s) { EXPECT_EQ(s.Workers, 0); }},
      {"workers read", "[CONNECTION]\nWORKERS=3", [](auto& s) { EXPECT_EQ(s.Workers, 3); }},
      {"workers below 1", "[CONNECTION]\nWORKERS=-2", [](auto& s) { EXPECT_EQ(s.Workers, 0); }},
      {"workers above the range", "[CONNECTION]\nWORKERS=99",
       [](auto& s) { EXPECT_EQ(s.Workers, CrawlSettings::kMaxWorkers); }},
      {"workers not a number", "[CONNECTION]\nWORKERS=all",
       [](auto& s) { EXPECT_EQ(s.Workers, 0); }},
      // The page in hand first: only 1 turns it on.
      {"cycle first missing", "[CONNECTION]\nTIMEOUT=30",
       [](auto& s) { EXPECT_EQ(s.CycleFirst, 0); }},
      {"cycle first on", "[CONNECTION]\nCYCLEFIRST=1", [](auto& s) { EXPECT_EQ(s.CycleFirst, 1); }},
      {"cycle first not 1", "[CONNECTION]\nCYCLEFIRST=2",
       [](auto& s) { EXPECT_EQ(s.CycleFirst, 0); }},
      // Gathered log writes: only 1 turns them on.
      {"gathered log missing", "[CONNECTION]\nTIMEOUT=30",
       [](auto& s) { EXPECT_EQ(s.GatherLog, 0); }},
      {"gathered log on", "[CONNECTION]\nGATHERLOG=1", [](auto& s) { EXPECT_EQ(s.GatherLog, 1); }},
      {"gathered log not 1", "[CONNECTION]\nGATHERLOG=yes",
       [](auto& s) { EXPECT_EQ(s.GatherLog, 0); }},
      {"protocol features missing", "[CONNECTION]\nTIMEOUT=30",
       [](auto& s) {
         EXPECT_EQ(s.Compress, 0);
         EXPECT_EQ(s.Http2, 0);
         EXPECT_EQ(s.Cookies, 0);
         EXPECT_EQ(s.CookieFile, "");
       }},
      {"protocol features on",
       "[CONNECTION]\nCOMPRESS=1\nHTTP2=1\nCOOKIES=1\nCOOKIEFILE=My Jar.txt",
       [](auto& s) {
         EXPECT_EQ(s.Compress, 1);
         EXPECT_EQ(s.Http2, 1);
         EXPECT_EQ(s.Cookies, 1);
         EXPECT_EQ(s.CookieFile, "My Jar.txt");
       }},
      {"protocol features of other values", "[CONNECTION]\nCOMPRESS=2\nHTTP2=yes\nCOOKIES=-1",
       [](auto& s) {
         EXPECT_EQ(s.Compress, 0);
         EXPECT_EQ(s.Http2, 0);
         EXPECT_EQ(s.Cookies, 0);
       }},
      {"garbage, binary and duplicates",
       "\x01\x02garbage\r[OUTPUT]\r\nCUTOFF=9\0\nCUTOFF=8\n[\xff\xfe]\nB1=1\n[MISC]\nUSERAGENT="s +
           std::string(3000, 'a'),
       [](auto& s) {
         EXPECT_EQ(s.TitleCutOff, 9);
         EXPECT_EQ(s.SaveLastModified, 0);
         EXPECT_EQ(s.UserAgent, std::string(2047, 'a'));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(LoadText(c.ini));
  }
}

TEST(LoadSettings, LaterLoadsKeepTheMainFlagsAndValuesThatAreNoNumbers) {
  CrawlSettings s = LoadText(
      "[OUTPUT]\nCUTOFF=50\nDATE=2000\n[OPTIONS]\nFOLLOW=0\nNOINDEX=1\nINTERNAL=1\n"
      "[FOLLOWING]\nQUESTION=0\nEXT1=.de\n[FILTER1]\nKEYWORDS1=a,b");
  EXPECT_EQ(s.FollowLinks, 0);
  EXPECT_EQ(s.ObeyNoIndex, 1);
  EXPECT_EQ(s.InternalOnly, 1);

  s.FollowLinks = 1;  // the user clicked the box
  // The earlier record goes in and startup is false, so whatever this text does not replace must
  // come from the first load or from the click.
  s = LoadText(
      "[OUTPUT]\nCUTOFF=letters\n[OPTIONS]\nFOLLOW=0\nNOINDEX=0\n"
      "[FOLLOWING]\nQUESTION=7\n[FILTER1]\nKEYWORDS1=c",
      false, s);
  EXPECT_EQ(s.TitleCutOff, 50);   // letters leave the value in force
  EXPECT_EQ(s.OldestYear, 2000);  // a missing key too
  // The text says FOLLOW=0 and NOINDEX=0, but the boxes of the main window are read from the file
  // at start-up only. Otherwise closing the options dialog would undo the user's click.
  EXPECT_EQ(s.FollowLinks, 1);
  EXPECT_EQ(s.ObeyNoIndex, 1);
  EXPECT_EQ(s.InternalOnly, 1);
  EXPECT_EQ(s.FollowQuestionLinks, 0);  // "7" leaves the earlier "0"
  // A list does not keep its earlier value when its key is missing: ".de" gives way to the
  // defaults.
  EXPECT_EQ(s.DomainExtensions, (Strings{".com", ".edu", ".net", ".org"}));  // replaced
  EXPECT_EQ(s.ExcludeKeywords, Strings{"c"});
}

TEST_F(SettingsTest, SaveWritesEveryKeyInOrderAndLoadsBack) {
  SettingsForm f;
  f.DatabaseFile = "c:\\Data\\pages.dat";
  f.QueFile = "que.dat";
  f.TrackFile = "Track.DAT";
  // Not a number on purpose: the save writes the text as typed, and the load further down has to
  // cope with it.
  f.TitleCutOff = "letters";
  f.DescriptionLength = "200";
  f.OldestYear = "1999";
  f.SaveLastModified = true;
  f.IncludeUnknownDates = false;
  f.DescriptionRequired = true;
  f.MetaDescriptionFirst = false;
  f.FollowQuestionLinks = true;
  f.RequireAllTargeted = true;
  f.UseProxy = true;
  f.ProxyAddress = "proxy.local";
  f.ProxyPort = "8080";
  f.ProxyUserName = "Bob";
  f.MaxDepth = "3";
  f.MaxPages = "1000";
  f.TimeoutSeconds = "45";
  f.UserAgent = "MyBot/1.0";
  f.DomainExtensions = {".com", ".info"};
  f.PageExtensions = {".htm", ".PHP"};
  f.ExcludeKeywords = {"casino", "free money"};
  f.ExcludeSaveDomains = {"spam.example"};
  f.NoFollowDomains = {"a.example", "b.example"};
  f.TargetedKeywords = {"robot"};
  f.SearchEngines = {"http://127.0.0.1/?q=!keywords!"};
  // In order: follow links, obey no-index, internal only. They become FOLLOW=0, NOINDEX=1 and
  // INTERNAL=0.
  const MainFlags flags{false, true, false};
  SaveSettings(f, flags, Ini());

  // The file is new, so sections and keys stand in the order in which they were written; a save
  // that fails half way depends on that order. EXT1 is put in upper case while EXT2 keeps its
  // case, and an empty password is written empty, not sealed.
  EXPECT_EQ(ReadFile(Ini()),
            "[PATHS]\r\nDATABASE=c:\\Data\\pages.dat\r\nQUE=que.dat\r\nTRACK=Track.DAT\r\n"
            "[FOLLOWING]\r\nQUESTION=1\r\nEXT1=.COM,.INFO\r\nEXT2=.htm,.PHP\r\n"
            "[OPTIONS]\r\nFOLLOW=0\r\nNOINDEX=1\r\nINTERNAL=0\r\n"
            "[OUTPUT]\r\nB2=0\r\nCUTOFF=letters\r\nDESCLEN=200\r\nDATE=1999\r\nB1=1\r\nB3=1\r\n"
            "B4=0\r\n"
            "[DEPTH]\r\nDEPTH=3\r\nMAXPAGES=1000\r\n"
            "[PROXY]\r\nADDRESS=proxy.local\r\nNAME=Bob\r\nPASSWORD=\r\nPORT=8080\r\nENABLED=1\r\n"
            "[CONNECTION]\r\nTIMEOUT=45\r\n"
            "[MISC]\r\nUSERAGENT=MyBot/1.0\r\n"
            "[TARGETED]\r\nALL=1\r\nKEYWORDS2=robot\r\n"
            "[FILTER1]\r\nKEYWORDS1=casino,free money\r\n"
            "[FILTER2]\r\nDOMAINS1=spam.example\r\n"
            "[FILTER3]\r\nDOMAINS=a.example,b.example\r\n"
            "[QUE]\r\nENGINES=http://127.0.0.1/?q=!keywords!\r\n");

  CrawlSettings s;
  s.TitleCutOff = 60;  // the value in force before the dialog closed
  LoadSettings(s, Ini(), true);
  EXPECT_EQ(s.DatabaseFile, "c:\\Data\\pages.dat");
  EXPECT_EQ(s.TrackFile, "Track.DAT");
  // CUTOFF=letters is no number, so 60 stays in force, even though this is a start-up load.
  EXPECT_EQ(s.TitleCutOff, 60);
  EXPECT_EQ(s.DescriptionLength, 200);
  EXPECT_EQ(s.OldestYear, 1999);
  EXPECT_EQ(s.FollowLinks, 0);
  EXPECT_EQ(s.ObeyNoIndex, 1);
  // The file holds the address as typed; the load puts it in upper case.
  EXPECT_EQ(s.ProxyAddress, "PROXY.LOCAL");
  EXPECT_EQ(s.ProxyPort, 8080);
  EXPECT_EQ(s.ProxyUserName, "Bob");
  EXPECT_EQ(s.UseProxy, 1);
  EXPECT_EQ(s.MaxPages, 1000);
  EXPECT_EQ(s.TimeoutSeconds, "45");
  EXPECT_EQ(s.TimeoutLimit, 45);
  EXPECT_EQ(s.DomainExtensions, (Strings{".COM", ".INFO"}));
  EXPECT_EQ(s.PageExtensions, (Strings{".htm", ".PHP"}));
  EXPECT_EQ(s.ExcludeKeywords, (Strings{"casino", "free money"}));

  // An emptied domain list is written empty and loads as the defaults; an
  // entry with a comma inside comes back as two.
  f.DomainExtensions.clear();
  f.TargetedKeywords = {"web,robot"};
  // Joined, these give a value with blanks at both ends, " car ,boat ". It has to be written in
  // quotes, or reading it back would trim the outer blanks.
  f.ExcludeKeywords = {" car ", "boat "};  // blanks mark whole words
  SaveSettings(f, flags, Ini());
  EXPECT_NE(ReadFile(Ini()).find("EXT1=\r\n"), std::string::npos);
  LoadSettings(s, Ini(), false);
  EXPECT_EQ(s.DomainExtensions, (Strings{".com", ".edu", ".net", ".org"}));
  EXPECT_EQ(s.TargetedKeywords, (Strings{"web", "robot"}));
  EXPECT_EQ(s.ExcludeKeywords, (Strings{" car ", "boat "}));
}

TEST_F(SettingsTest, SaveKeepsTheLayoutOfTheStartingFile) {
  const std::string start = ReadFile(std::filesystem::path(QUARVEL_SOURCE_DIR) / "data/harvik.ini");
  ASSERT_FALSE(start.empty());
  {
    std::ofstream out(Ini(), std::ios::binary);
    // The comment and the [LOCAL] section are unknown to the program. They frame the starting file
    // so that a save that rebuilt the file instead of editing it would show.
    out << "; kept comment\r\n" << start << "\r\n[LOCAL]\r\nMINE=kept\r\n";
  }
  CrawlSettings s;
  LoadSettings(s, Ini(), true);
  EXPECT_EQ(s.TitleCutOff, 70);
  EXPECT_EQ(s.OldestYear, 1998);
  SaveSettings(FormFrom(s), MainFlags{}, Ini());

  const std::string after = ReadFile(Ini());
  // rfind with position 0 can match at the very start only, so this is a test for a prefix.
  EXPECT_EQ(after.rfind("; kept comment\r\n[PATHS]\r\n", 0), 0u);
  EXPECT_NE(after.find("[LOCAL]\r\nMINE=kept\r\n"), std::string::npos);
  // Zero works as the first bound because the comment line comes first: with its CR LF it is 16
  // bytes long, so [PATHS] stands at 16.
  size_t last = 0;
  for (const char* section :
       {"[PATHS]", "[OUTPUT]", "[FOLLOWING]", "[OPTIONS]", "[CONNECTION]", "[LOCAL]"}) {
    const size_t at = after.find(section);
    ASSERT_NE(at, std::string::npos) << section;
    EXPECT_GT(at, last) << section << " moved";
    // A second header would mean that the save appended a section instead of finding the one that
    // was there.
    EXPECT_EQ(after.find(section, at + 1), std::string::npos) << section << " twice";
    last = at;
  }
  CrawlSettings again;
  LoadSettings(again, Ini(), true);
  EXPECT_EQ(again.DomainExtensions, s.DomainExtensions);
  EXPECT_EQ(again.PageExtensions, s.PageExtensions);
  EXPECT_EQ(again.TitleCutOff, 70);
  EXPECT_EQ(again.SaveLastModified, 1);
  EXPECT_EQ(again.ObeyNoIndex, 0);  // from MainFlags{}
}

TEST_F(SettingsTest, ProxyPasswordIsStoredSealedWithAPrivateKey) {
  SettingsForm f;
  f.ProxyPassword = "S3cret-Pass";
  SaveSettings(f, MainFlags{}, Ini());
  const std::string file = ReadFile(Ini());
  EXPECT_EQ(file.find("S3cret-Pass"), std::string::npos);
  EXPECT_EQ(file.find("S3CRET-PASS"), std::string::npos);
  EXPECT_NE(file.find("PASSWORD=" + std::string(kProtectedPrefix)), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat((config / "quarvel/password.key").c_str(), &st), 0);
  // The key is readable and writable by its owner alone, and its folder is closed to others as
  // well. A key with wider access is refused when it is used.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat((config / "quarvel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  CrawlSettings s;
  LoadSettings(s, Ini(), true);
  // The record holds the password in plain text; it is sealed only on its way into the file.
  EXPECT_EQ(s.ProxyPassword, "S3cret-Pass");

  // A second save seals it again with the same key.
  SaveSettings(FormFrom(s), MainFlags{}, Ini());
  LoadSettings(s, Ini(), false);
  EXPECT_EQ(s.ProxyPassword, "S3cret-Pass");

  // Another account has another key: the password reads as empty.
  TempFolder other;
  {
    ScopedEnv otherUser("XDG_CONFIG_HOME", other.str());
    LoadSettings(s, Ini(), false);
    EXPECT_EQ(s.ProxyPassword, "");  // no key there at all
    // Called for its side effect: it creates a key under the other folder. The load before it met
    // no key at all, the one after it meets a key that does not fit, and both must give an empty
    // password without an exception.
    ProtectPassword("makes a key of its own");
    LoadSettings(s, Ini(), false);
    EXPECT_EQ(s.ProxyPassword, "");
  }
  // Damaged sealed values read as empty as well.
  for (std::string bad : {std::string(kProtectedPrefix), std::string(kProtectedPrefix) + "!!!",
                          std::string(kProtectedPrefix) + "AAAA"}) {
    // The prefix marks these as sealed, so they must not be handed on as plain passwords, which is
    // what happens to text without the prefix.
    EXPECT_EQ(UnprotectPassword(bad), "") << bad;
  }
}

TEST_F(SettingsTest, PlainPasswordOfAnOlderFileIsReplacedAtTheNextSave) {
  {
    std::ofstream out(Ini(), std::ios::binary);
    out << "[PROXY]\r\nADDRESS=proxy.local\r\nNAME=bob\r\nPASSWORD=oldPlain\r\nENABLED=1\r\n";
  }
  CrawlSettings s;
  LoadSettings(s, Ini(), true);
  EXPECT_EQ(s.ProxyPassword, "oldPlain");
  SaveSettings(FormFrom(s), MainFlags{}, Ini());
  const std::string file = ReadFile(Ini());
  EXPECT_EQ(file.find("oldPlain"), std::string::npos);
  // The prefix of sealed values starts with the brace. The address is in upper case now because
  // the form was filled from the loaded record, not from the file.
  EXPECT_EQ(file.rfind("[PROXY]\r\nADDRESS=PROXY.LOCAL\r\nNAME=bob\r\nPASSWORD={", 0), 0u);
  LoadSettings(s, Ini(), false);
  EXPECT_EQ(s.ProxyPassword, "oldPlain");
}

TEST_F(SettingsTest, FailedWriteStopsTheSaveAndNamesTheFile) {
  // A path below a regular file cannot be written, not even by root.
  folder.Write("plain", "x");
  const auto blocked = folder / "plain" / "harvik.ini";
  SettingsForm f;
  f.DatabaseFile = "a.dat";
  try {
    // The password is empty in this save, so the only thing that can fail is writing the settings
    // file.
    SaveSettings(f, MainFlags{}, blocked);
    FAIL() << "save succeeded";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(blocked.string()), std::string::npos) << e.what();
  }

  // When the password cannot be sealed, the keys before it stay written and
  // none after it is.
  ScopedEnv noConfig("XDG_CONFIG_HOME", (folder / "plain").string());
  // The configuration folder now lies below a regular file, so no key can be created there and
  // sealing must fail, while the settings file itself can be written.
  f.ProxyPassword = "Hidden-Pw";
  f.ProxyUserName = "bob";
  f.ProxyPort = "8080";
  try {
    SaveSettings(f, MainFlags{}, Ini());
    FAIL() << "save succeeded";
  } catch (const std::system_error& e) {
    const std::string what = e.what();
    // The message names the settings file even though the key is what failed, and it must not give
    // away the password.
    EXPECT_NE(what.find(Ini().string()), std::string::npos) << what;
    EXPECT_EQ(what.find("Hidden-Pw"), std::string::npos) << what;
  }
  const std::string file = ReadFile(Ini());
  EXPECT_NE(file.find("DATABASE=a.dat\r\n"), std::string::npos);
  EXPECT_NE(file.find("NAME=bob\r\n"), std::string::npos);
  // Keys are written one at a time, with NAME, PASSWORD and PORT in that order. Sealing fails
  // before the PASSWORD line is written, so the name is stored and the port is not, and a failed
  // save can leave a mixture of new and old values.
  EXPECT_EQ(file.find("PASSWORD"), std::string::npos);
  EXPECT_EQ(file.find("PORT"), std::string::npos);
  EXPECT_EQ(file.find("Hidden-Pw"), std::string::npos);
}

TEST_F(SettingsTest, SaveMainFlagsWritesTheThreeBoxes) {
  folder.Write("harvik.ini", "[OPTIONS]\nFOLLOW=1\nFOLLOW=1\n; note\n[OUTPUT]\nCUTOFF=70\n");
  SaveMainFlags(MainFlags{false, true, true}, Ini());
  // The first FOLLOW line is replaced, and the second stays but has no effect, since the first
  // counts. The two new keys go below the note, the last non-blank line of [OPTIONS], and the
  // other lines keep their LF ends.
  EXPECT_EQ(folder.Read("harvik.ini"),
            "[OPTIONS]\nFOLLOW=0\r\nFOLLOW=1\n; note\nNOINDEX=1\r\nINTERNAL=1\r\n"
            "[OUTPUT]\nCUTOFF=70\n");
  CrawlSettings s;
  LoadSettings(s, Ini(), true);
  EXPECT_EQ(s.FollowLinks, 0);
  EXPECT_EQ(s.ObeyNoIndex, 1);
  EXPECT_EQ(s.InternalOnly, 1);

  folder.Write("plain", "x");
  // SaveSettings throws for this same kind of path, so a caller that must know whether the boxes
  // were stored cannot learn it from this function's exceptions.
  SaveMainFlags(MainFlags{}, folder / "plain" / "harvik.ini");  // ignored, no throw
}

}  // namespace
}  // namespace quarvel
