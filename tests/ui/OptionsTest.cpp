// The options dialog: controls by name, the fill/read round trip, the list
// Add/Remove family, Help, and OK through its hook.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "UiTestMain.h"
#include "support/Fakes.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "ui/HelpWindow.h"
#include "ui/OptionsDialog.h"

namespace quarvel::ui {
namespace {

using quarvel::testing::FakeDesktop;
using quarvel::testing::FakePrompter;

class OptionsTest : public ::testing::Test {
 protected:
  OptionsTest() {
    dialog.SetPrompter(&prompter);
    dialog.SetDesktop(&desktop);
  }
  template <typename T>
  T* Find(const char* name) {
    T* w = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  std::vector<std::string> Items(const char* list) {
    std::vector<std::string> out;
    auto* l = Find<QListWidget>(list);
    for (int i = 0; i < l->count(); ++i) out.push_back(l->item(i)->text().toStdString());
    return out;
  }

  FakePrompter prompter;
  FakeDesktop desktop;
  OptionsDialog dialog;
};

CrawlSettings Sample() {
  CrawlSettings s;
  s.DatabaseFile = "C:\\DATA\\PAGES.DAT";
  s.QueFile = "QUE.DAT";
  s.TrackFile = "TRACK.DAT";
  s.TitleCutOff = 70;
  s.DescriptionLength = 0;
  s.OldestYear = 1998;
  s.SaveLastModified = 1;
  s.IncludeUnknownDates = 2;  // only 1 checks a box
  s.DescriptionRequired = 0;
  s.MetaDescriptionFirst = 1;
  s.FollowQuestionLinks = 1;
  s.RequireAllTargeted = 1;
  s.ProxyAddress = "PROXY.EXAMPLE";
  s.ProxyPort = -8080;
  s.ProxyUserName = "ME";
  s.ProxyPassword = "S\xc9SAME";  // Latin-1: must come back as the same bytes
  s.UseProxy = 1;
  s.MaxDepth = 3;
  s.MaxPages = 0;
  s.TimeoutSeconds = "3O";
  s.UserAgent = "Quarvel v1.8b Beta 1 (www.quarvel.example)";
  s.DomainExtensions = {".com", ".edu", ".net", ".org"};
  s.PageExtensions = {".asp", ".cfm", ".htm", ".html"};
  s.ExcludeKeywords = {"casino", "free money"};
  s.ExcludeSaveDomains = {"spam.example"};
  s.NoFollowDomains = {"deep.example", "caf\xc3\xa9.example"};
  s.TargetedKeywords = {"web design", "seo"};
  s.SearchEngines = {"http://find.example/?q=!keywords!"};
  return s;
}

TEST_F(OptionsTest, TabsControlsAndHelpContextsAreAsNamed) {
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Options");
  EXPECT_EQ(HelpContextOf(&dialog), 6);
  auto* gd = Find<QTabWidget>("gd");
  const char* const tabs[] = {"Paths",      "Output",  "Following", "Filter1",
                              "Filter2",    "Filter3", "Targeted",  "UserAgent",
                              "Connection", "Depth",   "QueBuilder"};
  ASSERT_EQ(gd->count(), 11);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(gd->tabText(i).toStdString(), tabs[i]);

  const std::pair<const char*, int> contexts[] = {
      {"txtNDB", 20},       {"txtNQue", 21},      {"txtNTrack", 23},   {"txtDate", 25},
      {"txtDesc", 25},      {"txtCut", 25},       {"lstDomains", 310}, {"lstWebExt", 32},
      {"lstF1", 33},        {"lstF2", 34},        {"lstNF", 34},       {"lstTargeted", 35},
      {"txtUserAgent", 39}, {"txtProxy", 39},     {"txtPort", 40},     {"txtPName", 41},
      {"txtPPass", 41},     {"lstSEngine", 34},   {"chkFQuestion", 6}, {"txtTimeout", 6},
      {"chkHttps", 6},      {"chkRobotsRfc", 39}, {"chkStatus", 39},
  };
  for (const auto& [name, context] : contexts) {
    EXPECT_EQ(HelpContextOf(Find<QWidget>(name)), context) << name;
  }
  EXPECT_EQ(Find<QLineEdit>("txtNDB")->toolTip().toStdString(), "Database File");
  EXPECT_EQ(Find<QLineEdit>("txtPPass")->echoMode(), QLineEdit::Password);
  for (const char* name : {"Button5", "Button6", "Button8"}) {
    EXPECT_EQ(Find<QPushButton>(name)->text().toStdString(), "...");
  }
  const std::pair<const char*, const char*> captions[] = {
      {"cmdOK", "OK"},
      {"cmdCancel", "Cancel"},
      {"cmdHelp", "Help"},
      {"cmdAddDomain", "Add"},
      {"cmdRemDomain", "Remove"},
      {"cmdSAdd", "Add"},
      {"cmdSRem", "Remove"},
      {"cmdSBuild", "Build Que File Now"},
  };
  for (const auto& [name, caption] : captions) {
    EXPECT_EQ(Find<QPushButton>(name)->text().toStdString(), caption) << name;
  }
  const std::pair<const char*, const char*> checks[] = {
      {"chkDate", "Include Unknown Dates"},
      {"chkMeta", "Try META Tags First For The Description"},
      {"chkKey", "META Tag Description Required"},
      {"chkLM", "Save Last-Modified Date and File Size"},
      {"chkHtmlStandard", "Read pages as HTML does"},
      {"chkFQuestion", "Follow links with question marks in them"},
      {"chkHttps", "Follow https:// links"},
      {"chkSitemaps", "Read the sitemaps of each site"},
      {"chkAll", "Web pages must contain ALL words/phrases."},
      {"chkRobotsRfc", "Robots standard"},
      {"chkStatus", "Judge pages by their status code"},
      {"chkProxy", "Use Proxy"},
  };
  for (const auto& [name, caption] : checks) {
    EXPECT_EQ(Find<QCheckBox>(name)->text().toStdString(), caption) << name;
  }
  EXPECT_EQ(Find<QLabel>("lblPathsNote")->text().toStdString(),
            "Unlike previous versions of Quarvel, these files must exist.  Please see important "
            "information in the help file about renaming these files.");
  EXPECT_EQ(Find<QLabel>("lblQueBuilderNote")->text().toStdString(),
            "The initial que can be built for you by querying search engines.  See the help "
            "file for more information.");
  // The que builder arrives later: its button waits for its hook.
  EXPECT_FALSE(Find<QPushButton>("cmdSBuild")->isEnabled());
  OptionsHooks hooks;
  hooks.buildQue = [] {};
  dialog.SetHooks(hooks);
  EXPECT_TRUE(Find<QPushButton>("cmdSBuild")->isEnabled());
  dialog.SetBuildRunning(true);
  for (const char* name : {"cmdSBuild", "cmdSAdd", "cmdSRem", "cmdOK", "cmdCancel"}) {
    EXPECT_FALSE(Find<QPushButton>(name)->isEnabled()) << name;
  }
  dialog.SetBuildRunning(false);
  EXPECT_TRUE(Find<QPushButton>("cmdOK")->isEnabled());
}

TEST_F(OptionsTest, ShowSettingsThenReadFormGivesTheTextsAsShown) {
  dialog.ShowSettings(Sample());
  EXPECT_EQ(Find<QLineEdit>("txtPort")->text().toStdString(), "-8080");
  EXPECT_FALSE(Find<QCheckBox>("chkDate")->isChecked());
  Find<QLineEdit>("txtCut")->setText(QStringLiteral("abc"));  // typed letters go through

  const SettingsForm f = dialog.ReadForm();
  EXPECT_EQ(f.DatabaseFile, "C:\\DATA\\PAGES.DAT");
  EXPECT_EQ(f.QueFile, "QUE.DAT");
  EXPECT_EQ(f.TrackFile, "TRACK.DAT");
  EXPECT_EQ(f.TitleCutOff, "abc");
  EXPECT_EQ(f.DescriptionLength, "0");
  EXPECT_EQ(f.OldestYear, "1998");
  EXPECT_TRUE(f.SaveLastModified);
  EXPECT_FALSE(f.IncludeUnknownDates);
  EXPECT_FALSE(f.DescriptionRequired);
  EXPECT_TRUE(f.MetaDescriptionFirst);
  EXPECT_TRUE(f.FollowQuestionLinks);
  EXPECT_TRUE(f.RequireAllTargeted);
  EXPECT_TRUE(f.UseProxy);
  EXPECT_EQ(f.ProxyAddress, "PROXY.EXAMPLE");
  EXPECT_EQ(f.ProxyPort, "-8080");
  EXPECT_EQ(f.ProxyUserName, "ME");
  EXPECT_EQ(f.ProxyPassword, "S\xc9SAME");
  EXPECT_EQ(f.MaxDepth, "3");
  EXPECT_EQ(f.MaxPages, "0");
  EXPECT_EQ(f.TimeoutSeconds, "3O");
  EXPECT_EQ(f.UserAgent, "Quarvel v1.8b Beta 1 (www.quarvel.example)");
  const CrawlSettings s = Sample();
  EXPECT_EQ(f.DomainExtensions, s.DomainExtensions);
  EXPECT_EQ(f.PageExtensions, s.PageExtensions);
  EXPECT_EQ(f.ExcludeKeywords, s.ExcludeKeywords);
  EXPECT_EQ(f.ExcludeSaveDomains, s.ExcludeSaveDomains);
  EXPECT_EQ(f.NoFollowDomains, s.NoFollowDomains);
  EXPECT_EQ(f.TargetedKeywords, s.TargetedKeywords);
  EXPECT_EQ(f.SearchEngines, s.SearchEngines);

  // A second fill replaces the lists instead of adding to them.
  CrawlSettings empty;
  dialog.ShowSettings(empty);
  EXPECT_TRUE(dialog.ReadForm().DomainExtensions.empty());
  EXPECT_EQ(dialog.ReadForm().ProxyPassword, "");
}

// The protocol boxes of the Connection tab: checked exactly when their flag
// is 1, carried by the form, and through the file and back next to the
// cookie file, which has no control and stays as written.
TEST_F(OptionsTest, ProtocolBoxesLoadAndSaveAndKeepTheCookieFile) {
  struct Case {
    std::int32_t value;
    bool checked;
  };
  const Case cases[] = {{0, false}, {1, true}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CrawlSettings s = Sample();
    s.Compress = s.Http2 = s.Cookies = c.value;
    dialog.ShowSettings(s);
    for (const char* box : {"chkCompress", "chkHttp2", "chkCookies"}) {
      EXPECT_EQ(Find<QCheckBox>(box)->isChecked(), c.checked) << box;
    }
    const SettingsForm f = dialog.ReadForm();
    EXPECT_EQ(f.Compress, std::optional<bool>(c.checked));
    EXPECT_EQ(f.Http2, std::optional<bool>(c.checked));
    EXPECT_EQ(f.Cookies, std::optional<bool>(c.checked));
  }
  quarvel::testing::TempFolder folder, config;
  const quarvel::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.str()};
  const std::filesystem::path ini = folder / "harvik.ini";
  WriteIniString(ini, "CONNECTION", "COOKIEFILE", "jar.txt");
  Find<QCheckBox>("chkHttp2")->click();
  SaveSettings(dialog.ReadForm(), MainFlags{}, ini);
  CrawlSettings loaded;
  LoadSettings(loaded, ini, true);
  EXPECT_EQ(loaded.Compress, 0);
  EXPECT_EQ(loaded.Http2, 1);
  EXPECT_EQ(loaded.Cookies, 0);
  EXPECT_EQ(loaded.CookieFile, "jar.txt");
}

// The secure-sites and robots-standard boxes: checked exactly when their
// flag is 1, and always carried by the form, so that OK writes them.
TEST_F(OptionsTest, HttpsAndRobotsStandardBoxesLoadAndSave) {
  struct Case {
    std::int32_t https, robotsRfc;
    bool httpsChecked, robotsRfcChecked;
  };
  const Case cases[] = {
      {0, 0, false, false}, {1, 0, true, false},   {0, 1, false, true},
      {1, 1, true, true},   {2, -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.https) + "/" + std::to_string(c.robotsRfc));
    CrawlSettings s = Sample();
    s.FollowHttps = c.https;
    s.RobotsRfc = c.robotsRfc;
    dialog.ShowSettings(s);
    EXPECT_EQ(Find<QCheckBox>("chkHttps")->isChecked(), c.httpsChecked);
    EXPECT_EQ(Find<QCheckBox>("chkRobotsRfc")->isChecked(), c.robotsRfcChecked);
    const SettingsForm f = dialog.ReadForm();
    EXPECT_EQ(f.FollowHttps, std::optional<bool>(c.httpsChecked));
    EXPECT_EQ(f.RobotsRfc, std::optional<bool>(c.robotsRfcChecked));
    EXPECT_FALSE(f.CaFile.has_value());  // no control: a save keeps the key
  }
  // The sitemaps box shows its key and gives it back.
  for (const int on : {0, 1}) {
    CrawlSettings s = Sample();
    s.Sitemaps = on;
    dialog.ShowSettings(s);
    EXPECT_EQ(Find<QCheckBox>("chkSitemaps")->isChecked(), on == 1);
    EXPECT_EQ(dialog.ReadForm().Sitemaps, std::optional<bool>(on == 1));
    EXPECT_EQ(Find<QWidget>("chkSitemaps")->parentWidget()->objectName().toStdString(),
              "tsFollowing");
  }
  // A click counts like any other control's.
  Find<QCheckBox>("chkHttps")->click();
  Find<QCheckBox>("chkRobotsRfc")->click();
  EXPECT_EQ(dialog.ReadForm().FollowHttps, std::optional<bool>(true));
  EXPECT_EQ(dialog.ReadForm().RobotsRfc, std::optional<bool>(true));

  // Through the settings file and back, next to a trust file it keeps.
  quarvel::testing::TempFolder folder, config;
  const quarvel::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.str()};
  const std::filesystem::path ini = folder / "harvik.ini";
  WriteIniString(ini, "MISC", "CAFILE", "company.pem");
  SaveSettings(dialog.ReadForm(), MainFlags{}, ini);
  CrawlSettings loaded;
  LoadSettings(loaded, ini, true);
  EXPECT_EQ(loaded.FollowHttps, 1);
  EXPECT_EQ(loaded.RobotsRfc, 1);
  EXPECT_EQ(loaded.CaFile, "company.pem");
  Find<QCheckBox>("chkHttps")->click();
  SaveSettings(dialog.ReadForm(), MainFlags{}, ini);
  LoadSettings(loaded, ini, false);
  EXPECT_EQ(loaded.FollowHttps, 0);
  EXPECT_EQ(loaded.RobotsRfc, 1);

  // Each box comes last on its tab: the tab order of the others stays.
  EXPECT_EQ(Find<QWidget>("chkFQuestion")->nextInFocusChain(), Find<QWidget>("chkHttps"));
  EXPECT_EQ(Find<QWidget>("txtUserAgent")->nextInFocusChain(), Find<QWidget>("chkRobotsRfc"));
  EXPECT_EQ(Find<QWidget>("chkHttps")->parentWidget()->objectName().toStdString(), "tsFollowing");
  EXPECT_EQ(Find<QWidget>("chkRobotsRfc")->parentWidget()->objectName().toStdString(),
            "tsUserAgent");
}

// The status-code box: checked exactly when its flag is 1, always carried by
// the form, and next to the robots-standard box on the UserAgent tab.
TEST_F(OptionsTest, StatusBoxLoadsAndSaves) {
  for (const auto& [flag, checked] : {std::pair{0, false}, {1, true}, {2, false}}) {
    SCOPED_TRACE(flag);
    CrawlSettings s = Sample();
    s.JudgeByStatus = flag;
    dialog.ShowSettings(s);
    EXPECT_EQ(Find<QCheckBox>("chkStatus")->isChecked(), checked);
    EXPECT_EQ(dialog.ReadForm().JudgeByStatus, std::optional<bool>(checked));
  }
  Find<QCheckBox>("chkStatus")->click();
  EXPECT_EQ(dialog.ReadForm().JudgeByStatus, std::optional<bool>(true));
  quarvel::testing::TempFolder folder, config;
  const quarvel::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.str()};
  const std::filesystem::path ini = folder / "harvik.ini";
  SaveSettings(dialog.ReadForm(), MainFlags{}, ini);
  CrawlSettings loaded;
  LoadSettings(loaded, ini, true);
  EXPECT_EQ(loaded.JudgeByStatus, 1);
  EXPECT_EQ(Find<QWidget>("chkRobotsRfc")->nextInFocusChain(), Find<QWidget>("chkStatus"));
  EXPECT_EQ(Find<QWidget>("chkStatus")->parentWidget()->objectName().toStdString(), "tsUserAgent");
}

TEST_F(OptionsTest, ConnectionLimitSpinBoxesLoadAndSave) {
  CrawlSettings s = Sample();
  s.Parallel = 8;
  s.PerHost = 3;
  s.HostGapMs = 250;
  s.Workers = 3;
  s.CycleFirst = 1;
  s.GatherLog = 1;
  dialog.ShowSettings(s);
  EXPECT_TRUE(Find<QCheckBox>("chkCycleFirst")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>("chkGatherLog")->isChecked());
  EXPECT_EQ(Find<QSpinBox>("spnWorkers")->value(), 3);
  EXPECT_EQ(Find<QSpinBox>("spnParallel")->value(), 8);
  EXPECT_EQ(Find<QSpinBox>("spnPerHost")->value(), 3);
  EXPECT_EQ(Find<QSpinBox>("spnHostGap")->value(), 250);
  Find<QSpinBox>("spnParallel")->setValue(1);
  Find<QSpinBox>("spnHostGap")->setValue(40);
  Find<QSpinBox>("spnWorkers")->setValue(0);
  Find<QCheckBox>("chkCycleFirst")->setChecked(false);
  Find<QCheckBox>("chkGatherLog")->setChecked(false);
  const SettingsForm f = dialog.ReadForm();
  EXPECT_EQ(f.GatherLog, std::optional<bool>(false));
  EXPECT_EQ(f.Workers, std::optional<std::int32_t>(0));
  EXPECT_EQ(f.CycleFirst, std::optional<bool>(false));
  EXPECT_EQ(f.Parallel, std::optional<std::int32_t>(1));
  EXPECT_EQ(f.PerHost, std::optional<std::int32_t>(3));
  EXPECT_EQ(f.HostGapMs, std::optional<std::int32_t>(40));

  quarvel::testing::TempFolder folder, config;
  const quarvel::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.str()};
  const std::filesystem::path ini = folder / "harvik.ini";
  SaveSettings(f, MainFlags{}, ini);
  CrawlSettings loaded;
  LoadSettings(loaded, ini, true);
  EXPECT_EQ(loaded.Parallel, 1);
  EXPECT_EQ(loaded.PerHost, 3);
  EXPECT_EQ(loaded.Workers, 0);
  EXPECT_EQ(loaded.CycleFirst, 0);
  EXPECT_EQ(loaded.GatherLog, 0);
  EXPECT_EQ(loaded.HostGapMs, 40);
  // A form without the boxes keeps the stored values.
  SettingsForm without = f;
  without.Parallel.reset();
  without.PerHost.reset();
  without.HostGapMs.reset();
  WriteIniString(ini, "CONNECTION", "PARALLEL", "6");
  SaveSettings(without, MainFlags{}, ini);
  LoadSettings(loaded, ini, false);
  EXPECT_EQ(loaded.Parallel, 6);
  EXPECT_EQ(loaded.HostGapMs, 40);

  // The boxes sit on the Connection tab after the time-out, in this order.
  EXPECT_EQ(Find<QWidget>("spnParallel")->parentWidget()->objectName().toStdString(),
            "tsConnection");
  // The next control the Tab key reaches after w (its own parts skipped).
  auto nextTabStop = [](QWidget* w) {
    QWidget* n = w->nextInFocusChain();
    while (n != w && (!(n->focusPolicy() & Qt::TabFocus) || w->isAncestorOf(n))) {
      n = n->nextInFocusChain();
    }
    return n;
  };
  EXPECT_EQ(nextTabStop(Find<QWidget>("txtTimeout")), Find<QWidget>("spnParallel"));
  EXPECT_EQ(nextTabStop(Find<QWidget>("spnParallel")), Find<QWidget>("spnPerHost"));
  EXPECT_EQ(nextTabStop(Find<QWidget>("spnPerHost")), Find<QWidget>("spnHostGap"));
}

// The shared que's box and lease time on the Paths tab, in the server's
// group: loaded from the settings, carried by the form, saved and read back.
TEST_F(OptionsTest, SharedQueBoxAndLeaseLoadAndSave) {
  for (const auto& [flag, lease] : {std::pair{0, 60}, {1, 2}, {2, 600}}) {
    SCOPED_TRACE(flag);
    CrawlSettings s = Sample();
    s.SharedQue = flag;
    s.LeaseSeconds = lease;
    dialog.ShowSettings(s);
    EXPECT_EQ(Find<QCheckBox>("chkShared")->isChecked(), flag == 1);
    EXPECT_EQ(Find<QSpinBox>("spnLease")->value(), lease);
  }
  EXPECT_EQ(Find<QCheckBox>("chkShared")->text().toStdString(),
            "Share the server's que with other robots");
  EXPECT_EQ(Find<QWidget>("chkShared")->parentWidget()->objectName().toStdString(), "grpServer");
  EXPECT_EQ(HelpContextOf(Find<QWidget>("spnLease")), 200);
  Find<QCheckBox>("chkShared")->setChecked(true);
  Find<QSpinBox>("spnLease")->setValue(5);
  const SettingsForm f = dialog.ReadForm();
  EXPECT_EQ(f.SharedQue, std::optional<bool>(true));
  EXPECT_EQ(f.LeaseSeconds, std::optional<std::int32_t>(5));

  quarvel::testing::TempFolder folder, config;
  const quarvel::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.str()};
  const std::filesystem::path ini = folder / "harvik.ini";
  SaveSettings(f, MainFlags{}, ini);
  CrawlSettings loaded;
  LoadSettings(loaded, ini, true);
  EXPECT_EQ(loaded.SharedQue, 1);
  EXPECT_EQ(loaded.LeaseSeconds, 5);
}

// The HTML reading box on the Output tab: checked exactly when the flag is 1,
// always carried by the form, and through the settings file and back.
TEST_F(OptionsTest, HtmlStandardBoxLoadsAndSaves) {
  for (const auto& [flag, checked] : {std::pair{0, false}, {1, true}, {2, false}, {-1, false}}) {
    SCOPED_TRACE(flag);
    CrawlSettings s = Sample();
    s.HtmlStandard = flag;
    dialog.ShowSettings(s);
    EXPECT_EQ(Find<QCheckBox>("chkHtmlStandard")->isChecked(), checked);
    EXPECT_EQ(dialog.ReadForm().HtmlStandard, std::optional<bool>(checked));
  }
  EXPECT_EQ(
      Find<QWidget>("chkHtmlStandard")->parentWidget()->parentWidget()->objectName().toStdString(),
      "tsOutput");
  quarvel::testing::TempFolder folder, config;
  const quarvel::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.str()};
  const std::filesystem::path ini = folder / "harvik.ini";
  Find<QCheckBox>("chkHtmlStandard")->click();
  SaveSettings(dialog.ReadForm(), MainFlags{}, ini);
  CrawlSettings loaded;
  LoadSettings(loaded, ini, true);
  EXPECT_EQ(loaded.HtmlStandard, 1);
  Find<QCheckBox>("chkHtmlStandard")->click();
  SaveSettings(dialog.ReadForm(), MainFlags{}, ini);
  LoadSettings(loaded, ini, false);
  EXPECT_EQ(loaded.HtmlStandard, 0);
}

// The link resolution box and the skipped extensions on the Following tab:
// checked exactly when the flag is 1, the list as the settings file writes
// it, both always carried by the form and through the settings file and back.
TEST_F(OptionsTest, UrlStandardBoxAndSkipExtLoadAndSave) {
  for (const auto& [flag, checked] : {std::pair{0, false}, {1, true}, {2, false}}) {
    SCOPED_TRACE(flag);
    CrawlSettings s = Sample();
    s.UrlStandard = flag;
    s.SkipExtensions = {".gif", ".PDF"};
    dialog.ShowSettings(s);
    EXPECT_EQ(Find<QCheckBox>("chkUrlStandard")->isChecked(), checked);
    EXPECT_EQ(Find<QLineEdit>("txtSkipExt")->text().toStdString(), ".gif,.PDF");
    EXPECT_EQ(dialog.ReadForm().UrlStandard, std::optional<bool>(checked));
    EXPECT_EQ(dialog.ReadForm().SkipExtensions, std::optional<std::string>(".gif,.PDF"));
    // Only the extension list in use can be edited.
    EXPECT_EQ(Find<QLineEdit>("txtSkipExt")->isEnabled(), checked);
    EXPECT_EQ(Find<QWidget>("lstWebExt")->isEnabled(), !checked);
    EXPECT_EQ(Find<QWidget>("cmdAddWeb")->isEnabled(), !checked);
  }
  EXPECT_EQ(Find<QCheckBox>("chkUrlStandard")->text().toStdString(),
            "Resolve links as browsers do");
  EXPECT_EQ(Find<QWidget>("chkUrlStandard")->parentWidget()->objectName().toStdString(),
            "tsFollowing");
  EXPECT_EQ(Find<QWidget>("txtSkipExt")->parentWidget()->objectName().toStdString(), "tsFollowing");
  quarvel::testing::TempFolder folder, config;
  const quarvel::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.str()};
  const std::filesystem::path ini = folder / "harvik.ini";
  Find<QCheckBox>("chkUrlStandard")->click();
  Find<QLineEdit>("txtSkipExt")->setText(".zip,.mp3");
  SaveSettings(dialog.ReadForm(), MainFlags{}, ini);
  CrawlSettings loaded;
  LoadSettings(loaded, ini, true);
  EXPECT_EQ(loaded.UrlStandard, 1);
  EXPECT_EQ(loaded.SkipExtensions, (std::vector<std::string>{".mp3", ".zip"}));
  Find<QCheckBox>("chkUrlStandard")->click();
  SaveSettings(dialog.ReadForm(), MainFlags{}, ini);
  LoadSettings(loaded, ini, false);
  EXPECT_EQ(loaded.UrlStandard, 0);
}

TEST_F(OptionsTest, ResponsesPathLoadsAndSavesAsTyped) {
  CrawlSettings s = Sample();
  s.ResponsesFile = "C:\\DATA\\RESPONSES.DAT";
  dialog.ShowSettings(s);
  auto* box = Find<QLineEdit>("txtNResponses");
  EXPECT_EQ(box->text().toStdString(), s.ResponsesFile);
  EXPECT_EQ(HelpContextOf(box), 24);
  EXPECT_EQ(HelpAnchor(24), "responses-file");
  quarvel::testing::TempFolder folder, config;
  const quarvel::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.str()};
  const std::filesystem::path ini = folder / "harvik.ini";
  box->setText("other/resp.dat");
  SaveSettings(dialog.ReadForm(), MainFlags{}, ini);
  CrawlSettings loaded;
  LoadSettings(loaded, ini, true);
  EXPECT_EQ(loaded.ResponsesFile, "other/resp.dat");
  // A settings file without the key names the file of the program's folder.
  CrawlSettings fresh;
  LoadSettings(fresh, folder / "missing.ini", true);
  EXPECT_EQ(fresh.ResponsesFile, "responses.dat");
}

TEST_F(OptionsTest, AddAsksWithItsCaptionAndSortedListsKeepTheirOrder) {
  struct Case {
    const char* add;
    const char* list;
    const char* prompt;  // caption|prompt|initial
  };
  const Case cases[] = {
      {"cmdAddDomain", "lstDomains", "Add Domain Extension|New Domain Extension|"},
      {"cmdAddWeb", "lstWebExt", "Add Web Extension|New Web Extension|"},
      {"cmdF1Add", "lstF1", "Add Keywords or Phrase|New Keyword or Phrase|"},
      {"cmdF2Add", "lstF2", "Add Domain|Enter a Domain Name|"},
      {"cmdNFAdd", "lstNF", "Add Domain|Enter a Domain Name|"},
      {"cmdAddTarget", "lstTargeted", "Add Keywords or Phrase|New Keyword or Phrase|"},
      {"cmdSAdd", "lstSEngine", "Search Engine|New Search Engine|"},
  };
  for (const Case& c : cases) {
    prompter.inputs.clear();
    prompter.typed = {"b"};
    Find<QPushButton>(c.add)->click();
    ASSERT_EQ(prompter.inputs.size(), 1u);
    EXPECT_EQ(prompter.inputs[0], c.prompt);
    EXPECT_EQ(Items(c.list), std::vector<std::string>{"b"}) << c.list;
  }

  dialog.ShowSettings(Sample());
  // A duplicate in another case is added; sorted ignoring case.
  prompter.typed = {".COM", ".aero", ""};
  for (int i = 0; i < 3; ++i) Find<QPushButton>("cmdAddDomain")->click();
  EXPECT_EQ(Items("lstDomains"),
            (std::vector<std::string>{".aero", ".COM", ".com", ".edu", ".net", ".org"}));
  // Unsorted lists take the entry at the end, untrimmed; Cancel adds nothing.
  prompter.typed = {" poker "};
  Find<QPushButton>("cmdF1Add")->click();
  Find<QPushButton>("cmdF1Add")->click();  // nothing typed: Cancel
  EXPECT_EQ(Items("lstF1"), (std::vector<std::string>{"casino", "free money", " poker "}));
}

TEST_F(OptionsTest, RemoveDeletesTheSelectedEntryOnly) {
  dialog.ShowSettings(Sample());
  auto* list = Find<QListWidget>("lstF1");
  Find<QPushButton>("cmdF1Rem")->click();  // nothing selected
  EXPECT_EQ(list->count(), 2);
  list->setCurrentRow(0);
  Find<QPushButton>("cmdF1Rem")->click();
  EXPECT_EQ(Items("lstF1"), std::vector<std::string>{"free money"});
}

TEST_F(OptionsTest, HelpOpensTheContextOfTheSelectedTab) {
  dialog.SelectTab(OptionsDialog::kConnectionTab);
  Find<QPushButton>("cmdHelp")->click();
  dialog.SelectTab(0);
  Find<QPushButton>("cmdHelp")->click();
  dialog.SelectTab(OptionsDialog::kQueBuilderTab);
  Find<QPushButton>("cmdHelp")->click();
  EXPECT_EQ(desktop.help, (std::vector<int>{208, 200, 210}));
}

TEST_F(OptionsTest, OkHandsTheFormToItsHookAndStaysOpenWhenItThrows) {
  dialog.ShowSettings(Sample());
  std::vector<SettingsForm> saved;
  bool fail = true;
  OptionsHooks hooks;
  hooks.saveSettings = [&](const SettingsForm& form) {
    saved.push_back(form);
    if (fail) {
      throw std::system_error(std::make_error_code(std::errc::read_only_file_system),
                              "Cannot write the settings file /x/harvik.ini");
    }
  };
  dialog.SetHooks(hooks);
  int result = -1;
  QTimer::singleShot(0, &dialog, [&] {
    Find<QPushButton>("cmdOK")->click();
    EXPECT_TRUE(dialog.isVisible());  // the error leaves it open
    fail = false;
    Find<QPushButton>("cmdOK")->click();
  });
  result = dialog.exec();
  EXPECT_EQ(result, QDialog::Accepted);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].DatabaseFile, "C:\\DATA\\PAGES.DAT");
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_NE(prompter.messages[0].text.find("/x/harvik.ini"), std::string::npos);
  EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Error);

  QTimer::singleShot(0, &dialog, [&] { Find<QPushButton>("cmdCancel")->click(); });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_EQ(saved.size(), 2u);
}

}  // namespace
}  // namespace quarvel::ui
