// The windows against the screen they are shown on, at scale 1 and 2. Qt
// reads the scale and the screen once, when the application starts, so
// Screen.AtScalesOneAndTwo runs this program again for each scale, filtered
// to the ScreenChild checks, on an offscreen screen of a small laptop
// (1366 x 768 pixels). Sizes are compared with the screen's available
// geometry.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "UiTestMain.h"
#include "support/Subprocess.h"
#include "support/TempFolder.h"
#include "ui/AboutBox.h"
#include "ui/ConvertDialog.h"
#include "ui/ElidedLabel.h"
#include "ui/HelpWindow.h"
#include "ui/ImportExportWindow.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDialog.h"
#include "ui/ParametersWindow.h"
#include "ui/PropertiesDialog.h"
#include "ui/RepairWindow.h"
#include "ui/Windows.h"

namespace quarvel::ui {
namespace {

constexpr const char* kScreenChild = "QUARVEL_SCREEN_CHILD";

bool InChild() {
  return std::getenv(kScreenChild) != nullptr;
}

#define SKIP_UNLESS_CHILD() \
  if (!InChild()) GTEST_SKIP() << "run by Screen.AtScalesOneAndTwo"

QRect Available() {
  return QGuiApplication::primaryScreen()->availableGeometry();
}

TEST(Screen, AtScalesOneAndTwo) {
  if (InChild()) GTEST_SKIP() << "the child runs the checks";
  const testing::TempFolder folder("quarvel-screen-");
  folder.Write("screen.json",
               R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, )"
               R"("height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const char* scale : {"1", "2"}) {
    testing::RunOptions options;
    options.env = {{"QT_SCALE_FACTOR", scale},
                   {"QT_QPA_PLATFORM", "offscreen:configfile=" + (folder / "screen.json").string()},
                   {kScreenChild, "1"}};
    const testing::ToolRun run =
        testing::RunTool(self, {"--gtest_filter=ScreenChild.*"}, "", options);
    EXPECT_EQ(run.status, 0) << "scale " << scale << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ]"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[  FAILED  ]"), std::string::npos) << run.out;
  }
}

// The screen the child sees: the laptop's, in the scale's pixels.
TEST(ScreenChild, SeesTheLaptopScreen) {
  SKIP_UNLESS_CHILD();
  const double scale = std::atof(std::getenv("QT_SCALE_FACTOR"));
  EXPECT_EQ(Available().width(), static_cast<int>(1366 / scale));
  EXPECT_EQ(Available().height(), static_cast<int>(768 / scale));
}

// Long texts in the Status and Site labels are cut short with the whole text
// in the tooltip; the window keeps the size the user gave it.
TEST(ScreenChild, LongLabelsKeepTheWindowSize) {
  SKIP_UNLESS_CHILD();
  MainWindow window;
  window.SetQuitOnClose(false);
  window.show();
  quarvel::testing::ProcessEvents();
  window.resize(window.minimumSize().width() + 10, window.height());
  quarvel::testing::ProcessEvents();
  const QSize given = window.size();
  auto* status = window.findChild<ElidedLabel*>("lblStatus");
  auto* site = window.findChild<ElidedLabel*>("lblSite");
  ASSERT_NE(status, nullptr);
  ASSERT_NE(site, nullptr);

  const std::string title(300, 'W');
  const std::string receiving = "Receiving..." + std::string(200, '9') + " bytes";
  window.SetSiteText(title);
  window.SetStatusText(receiving);
  window.SetInFlightCount(123456789);
  quarvel::testing::ProcessEvents();
  EXPECT_EQ(window.size(), given);
  EXPECT_LE(window.frameGeometry().width(), Available().width());
  for (ElidedLabel* label : {status, site}) {
    EXPECT_LE(label->geometry().right(), window.width()) << label->objectName().toStdString();
    EXPECT_TRUE(label->Elided());
  }
  EXPECT_EQ(site->text().toStdString(), title);
  EXPECT_EQ(site->toolTip().toStdString(), title);
  EXPECT_EQ(status->toolTip().toStdString(), receiving);

  // A text that fits has no tooltip; one that fits once the window is wider
  // loses it then.
  window.SetStatusText("Idle");
  window.SetSiteText(std::string(60, 'n'));
  quarvel::testing::ProcessEvents();
  EXPECT_EQ(window.size(), given);
  EXPECT_TRUE(status->toolTip().isEmpty());
  window.resize(std::min(Available().width() - 20, given.width() + 800), given.height());
  quarvel::testing::ProcessEvents();
  if (!site->Elided()) {
    EXPECT_TRUE(site->toolTip().isEmpty());
  }
  window.hide();
}

// The note of the session's end shows on its line below the tabs, whole or
// cut short with the whole text in its tooltip, and the window keeps its
// size.
TEST(ScreenChild, SessionNoteKeepsTheWindowSize) {
  SKIP_UNLESS_CHILD();
  MainWindow window;
  window.SetQuitOnClose(false);
  window.show();
  quarvel::testing::ProcessEvents();
  const QSize given = window.size();
  auto* note = window.findChild<ElidedLabel*>("lblSession");
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->isVisible());
  SessionSummary summary;
  summary.text =
      "Session 1 ended: the page limit was reached. 1,234 pages done, 1,200 saved, 12 errors, "
      "in 3 min 05 s.";
  window.ShowSessionSummary(summary);
  quarvel::testing::ProcessEvents();
  EXPECT_EQ(window.size(), given);
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text().toStdString(), summary.text);
  EXPECT_LE(note->geometry().right(), window.width());
  EXPECT_GT(note->height(), 0);
  if (note->Elided()) {
    EXPECT_EQ(note->toolTip().toStdString(), summary.text);
  }
  window.hide();
}

// The contrast of two colours by the relative luminance of sRGB colours:
// 1 (the same) to 21 (black and white).
double Contrast(QRgb a, QRgb b) {
  const auto luminance = [](QRgb rgb) {
    const auto linear = [](int channel) {
      const double c = channel / 255.0;
      return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The meter's percentage reads at every fill, over the light blue fill and
// over the black bar alike (4.5:1 at least), also across the fill's edge:
// drawn without smoothing, so that every pixel of the text is in the text's
// colour, each pixel the text changes has that contrast with the meter
// drawn without the text.
TEST(ScreenChild, MeterTextReadsAtEveryFill) {
  SKIP_UNLESS_CHILD();
  MainWindow window;
  window.SetQuitOnClose(false);
  window.show();
  quarvel::testing::ProcessEvents();
  auto* meter = window.findChild<QProgressBar*>("progbar");
  ASSERT_NE(meter, nullptr);
  QFont sharp = meter->font();
  sharp.setStyleStrategy(QFont::NoAntialias);
  meter->setFont(sharp);
  const QString format = meter->format();
  std::vector<std::string> faint;
  for (int percent = 0; percent <= 100; ++percent) {
    window.SetProgress(percent);
    meter->setFormat(format);
    const QImage text = meter->grab().toImage().convertToFormat(QImage::Format_RGB32);
    meter->setFormat(QString());
    const QImage under = meter->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(text.size(), under.size());
    int changed = 0;
    for (int y = 0; y < text.height(); ++y) {
      for (int x = 0; x < text.width(); ++x) {
        if (text.pixel(x, y) == under.pixel(x, y)) continue;
        ++changed;
        const double contrast = Contrast(text.pixel(x, y), under.pixel(x, y));
        if (contrast < 4.5 && faint.size() < 5) {
          faint.push_back(std::to_string(percent) + "% at " + std::to_string(x) + "," +
                          std::to_string(y) + ": " + std::to_string(contrast));
        }
      }
    }
    EXPECT_GT(changed, 0) << percent << "%: no text drawn";
  }
  meter->setFormat(format);
  for (const std::string& pixel : faint) ADD_FAILURE() << "faint text: " << pixel;
  window.hide();
}

// The visible buttons of `window` that lie outside it, not in a body that
// scrolls.
std::vector<std::string> OutOfReach(QWidget* window) {
  std::vector<std::string> out;
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(window) || button->window() != window) continue;
    bool scrolls = false;
    for (QWidget* up = button->parentWidget(); up != window; up = up->parentWidget()) {
      scrolls = scrolls || qobject_cast<QScrollArea*>(up) != nullptr;
    }
    const QRect place(button->mapTo(window, QPoint(0, 0)), button->size());
    if (!scrolls && !window->rect().contains(place)) {
      out.push_back(button->objectName().toStdString());
    }
  }
  return out;
}

// Every window of the program, as the program makes and shows it, fits the
// screen's available area whole, frame included, and keeps its controls
// within what it shows: a body larger than the screen scrolls.
TEST(ScreenChild, EveryWindowFitsTheScreen) {
  SKIP_UNLESS_CHILD();
  UiWindows windows;
  windows.mainWindow->SetQuitOnClose(false);
  windows.mainWindow->show();
  quarvel::testing::ProcessEvents();
  windows.propertiesDialog->Fill(
      {std::string(400, 'T'), "Examples.", "http://www.example.com/", "", "Unknown", "1234"});
  windows.importExportWindow->ShowOutcome(
      "1 of 3 lines taken; 2 skipped: 2 already held; 3 lines without a \"|\" between fields "
      "(the whole line became the Title)");
  std::vector<QWidget*> shown = {
      windows.mainWindow,       windows.aboutBox,         windows.optionsDialog,
      windows.propertiesDialog, windows.parametersWindow, windows.importExportWindow,
      windows.convertDialog,    windows.repairWindow,     windows.qtDesktop.Help()};
  const QRect room = Available();
  const bool large = std::atof(std::getenv("QT_SCALE_FACTOR")) < 1.5;
  for (QWidget* window : shown) {
    const std::string name = window->metaObject()->className();
    // A window without a size of its own takes its layout's at showing.
    const bool sized = window->testAttribute(Qt::WA_Resized);
    const QSize drawn = window->size();
    window->show();
    quarvel::testing::ProcessEvents();
    // On the large screen every window keeps the size it was drawn at.
    if (large && sized) {
      EXPECT_EQ(window->size(), drawn) << name;
    }
    // Every button can be reached: within the window, or in a body that
    // scrolls.
    for (const std::string& button : OutOfReach(window)) ADD_FAILURE() << name << "." << button;
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(room.contains(frame))
        << name << " at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
        << frame.height() << " on " << room.width() << "x" << room.height();
    // For a look by eye: QUARVEL_SHOTS names a folder.
    if (const std::string shots = quarvel::testing::ShotsFolder(); !shots.empty()) {
      window->grab().save(QString::fromStdString(shots + "/fit-" +
                                                 name.substr(name.rfind(':') + 1) + "-x" +
                                                 std::getenv("QT_SCALE_FACTOR") + ".png"));
    }
    if (window != windows.mainWindow) window->hide();
  }
  windows.mainWindow->hide();
}

}  // namespace
}  // namespace quarvel::ui
