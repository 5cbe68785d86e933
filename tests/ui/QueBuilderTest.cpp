// "Build Que File Now" in the real options dialog of the whole program, on
// a temporary program folder, with the search engines played by the
// loopback server under *.localhost names. A zero-interval timer looks at
// the dialog on every pump of the build, the way a user sees it.

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "UiTestMain.h"
#include "data/DataFiles.h"
#include "quebuilder/QueBuilder.h"
#include "support/HttpServer.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "ui/AppErrors.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDialog.h"
#include "ui/ProgramWindows.h"

namespace quarvel::ui {
namespace {

using quarvel::testing::HttpResponse;
using quarvel::testing::HttpServer;
using quarvel::testing::ScopedEnv;
using quarvel::testing::TempFolder;
using namespace std::chrono_literals;

const char* const kFiveButtons[] = {"cmdSBuild", "cmdSAdd", "cmdSRem", "cmdOK", "cmdCancel"};

class QueBuilderWindowTest : public ::testing::Test {
 protected:
  QueBuilderWindowTest() {
    CreateProgramTables(home.path());
    std::ifstream in(std::filesystem::path(QUARVEL_SOURCE_DIR) / "data" / "harvik.ini",
                     std::ios::binary);
    home.Write("harvik.ini", std::string((std::istreambuf_iterator<char>(in)), {}));
    SetApplicationErrorHandler([this](const std::string& text) { errors.push_back(text); });
    program = std::make_unique<ProgramWindows>(std::vector<std::string>{}, home.path());
    program->windows.mainWindow->SetQuitOnClose(false);
    program->Launch();
    quarvel::testing::ProcessEvents();
    options = program->windows.optionsDialog;
  }
  ~QueBuilderWindowTest() override {
    program->windows.mainWindow->close();
    quarvel::testing::ProcessEvents();
    program.reset();
    SetApplicationErrorHandler(nullptr);
  }

  std::string Address(const std::string& host) const {
    return "http://" + host + ":" + std::to_string(server.Port()) + "/search?q=!keywords!";
  }
  std::string Status(const std::string& host) const {
    return BuildingFromText(EngineName(Address(host)));
  }
  template <typename T>
  T* Find(const char* name) {
    T* w = options->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  std::string QueLabel() { return Find<QLabel>("lblQue")->text().toStdString(); }
  bool AnyButtonEnabled() {
    for (const char* name : kFiveButtons) {
      if (Find<QPushButton>(name)->isEnabled()) return true;
    }
    return false;
  }
  bool AllButtonsEnabled() {
    for (const char* name : kFiveButtons) {
      if (!Find<QPushButton>(name)->isEnabled()) return false;
    }
    return true;
  }

  // Opens Database > QueBuilder, and inside the modal dialog types the
  // engines and keywords into the lists (not saved) and runs `inside`.
  void WithQueBuilder(const std::vector<std::string>& engines,
                      const std::vector<std::string>& keywords, std::function<void()> inside) {
    bool ran = false;
    QTimer::singleShot(0, options, [&] {
      ran = true;
      for (const std::string& e : engines) AddListEntry(Find<QListWidget>("lstSEngine"), e, true);
      for (const std::string& k : keywords) {
        AddListEntry(Find<QListWidget>("lstTargeted"), k, false);
      }
      inside();
    });
    program->windows.mainWindow->findChild<QAction*>("mnuSitesQueBuilder")->trigger();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(options->isVisible());
  }

  // Calls `look` on every pump while it runs.
  void Probe(std::function<void()> look) {
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, look);
    probe.start();
  }

  std::string Panel(int i) {
    return program->windows.mainWindow->StatusPanel(i)->text().toStdString();
  }

  TempFolder home;
  TempFolder config;
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.str()};
  HttpServer server;
  std::unique_ptr<ProgramWindows> program;
  OptionsDialog* options = nullptr;
  QTimer probe;
  std::vector<std::string> errors;
};

TEST_F(QueBuilderWindowTest, ButtonsAreGreyedWhileItBuildsAndTheCountsFollowTheClose) {
  // Each engine answers slowly enough to be seen at work.
  server.Serve("www.engine-a.localhost", "/search?q=web+design+seo",
               HttpResponse::Page("<a href=\"http://www.one.com/\"><a href=\"http://www.two.com\">")
                   .WithoutHeader("Content-Length")
                   .Stall(200));
  HttpResponse b = HttpResponse::Page("<a href=\"http://www.three.com/x.htm\">");
  b.pauseBeforeHeadersMs = 200;
  server.Serve("www.engine-b.localhost", "/search?q=web+design+seo", b);

  std::vector<std::string> labels;
  bool greyedWhileBuilding = true;
  int looks = 0;
  Probe([&] {
    const std::string text = QueLabel();
    if (labels.empty() || labels.back() != text) labels.push_back(text);
    if (text.rfind("Building from: ", 0) == 0) {
      ++looks;
      if (AnyButtonEnabled()) greyedWhileBuilding = false;
      // A session asked for meanwhile does not start.
      program->windows.mainWindow->findChild<QToolButton*>("cmdIndex")->click();
      EXPECT_FALSE(program->program.Crawl().SessionRunning());
    }
  });
  WithQueBuilder({Address("www.engine-b.localhost"), Address("www.engine-a.localhost")},
                 {"web design", "seo"}, [&] {
                   EXPECT_TRUE(AllButtonsEnabled());
                   QTest::mouseClick(Find<QPushButton>("cmdSBuild"), Qt::LeftButton);
                   // The build ran inside the click.
                   EXPECT_EQ(QueLabel(), "Finished building que.");
                   EXPECT_TRUE(AllButtonsEnabled());
                   EXPECT_TRUE(options->isVisible());
                   QTest::mouseClick(Find<QPushButton>("cmdCancel"), Qt::LeftButton);
                 });
  probe.stop();
  EXPECT_TRUE(greyedWhileBuilding);
  EXPECT_GT(looks, 2);
  // The list box sorts the engines: a before b.
  const std::vector<std::string> expected = {
      Status("www.engine-a.localhost"), Status("www.engine-b.localhost"), "Finished building que."};
  EXPECT_EQ(labels, expected);
  // After the dialog closed the main window shows the new counts.
  EXPECT_EQ(program->windows.mainWindow->findChild<QLabel*>("lblLeft")->text().toStdString(), "3");
  EXPECT_EQ(Panel(1), "Que: 3");
  EXPECT_EQ(Panel(2), "Track: 3");
  EXPECT_TRUE(errors.empty());
}

// The close box while a request waits: the request ends at once, no other
// engine is asked, the links kept so far stay, and the dialog closes only
// once the build's handler has returned.
TEST_F(QueBuilderWindowTest, TheCloseBoxDuringASlowRequestEndsTheBuild) {
  server.Serve("www.engine-a.localhost", "/search?q=seo",
               HttpResponse::Page("<a href=\"http://www.kept.com/\">"));
  HttpResponse slow = HttpResponse::Page("<a href=\"http://www.too-late.com/\">");
  slow.pauseBeforeHeadersMs = 120000;
  server.Serve("www.engine-b.localhost", "/search?q=seo", slow);
  server.Serve("www.engine-c.localhost", "/search?q=seo",
               HttpResponse::Page("<a href=\"http://www.never.com/\">"));

  bool closed = false;
  bool visibleAfterClose = false;
  Probe([&] {
    if (!closed && QueLabel() == Status("www.engine-b.localhost") &&
        server.RequestsFor("www.engine-b.localhost", "/search?q=seo").size() == 1) {
      closed = true;
      options->close();
      visibleAfterClose = options->isVisible();
    }
  });
  const auto started = std::chrono::steady_clock::now();
  WithQueBuilder({Address("www.engine-a.localhost"), Address("www.engine-b.localhost"),
                  Address("www.engine-c.localhost")},
                 {"seo"},
                 [&] { QTest::mouseClick(Find<QPushButton>("cmdSBuild"), Qt::LeftButton); });
  probe.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(visibleAfterClose);  // not pulled from under the running handler
  EXPECT_FALSE(program->queBuilder.Running());
  EXPECT_TRUE(server.RequestsFor("www.engine-c.localhost", "/search?q=seo").empty());
  EXPECT_EQ(Panel(1), "Que: 1");
  EXPECT_TRUE(AllButtonsEnabled());
  EXPECT_TRUE(errors.empty());

  // The dialog opens again as usual.
  WithQueBuilder({}, {},
                 [&] { QTest::mouseClick(Find<QPushButton>("cmdCancel"), Qt::LeftButton); });
}

}  // namespace
}  // namespace quarvel::ui
