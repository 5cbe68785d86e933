// Every caption fits its control at the desktop's usual scale factors. The
// scale is read once, when the application starts, so each scale runs this
// program again, filtered to the check, with QT_SCALE_FACTOR set.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>

#include "UiTestMain.h"
#include "support/Subprocess.h"
#include "ui/AboutBox.h"
#include "ui/HelpWindow.h"
#include "ui/ImportExportWindow.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDialog.h"
#include "ui/ParametersWindow.h"
#include "ui/PropertiesDialog.h"

namespace quarvel::ui {
namespace {

// Measures the captions of the program's windows against the room their controls give them, at
// several display scales. The variable named here tells the two tests apart: the parent test
// starts this same executable once for each scale with the variable set, and the child test,
// skipped without it, shows the windows and collects the captions that do not fit. The child
// reports back through its exit status and its printed result.
constexpr const char* kScaleChild = "QUARVEL_FIT_SCALE_CHILD";

// The captions of `window`'s visible labels and buttons that do not fit.
std::vector<std::string> Clipped(QWidget* window) {
  std::vector<std::string> clipped;
  const std::string where = window->objectName().toStdString() + ".";
  for (QLabel* label : window->findChildren<QLabel*>()) {
    // Controls on a tab page that is not current do not count as visible, so the caller has to
    // select each tab in turn.
    if (!label->isVisibleTo(window) || label->text().isEmpty()) continue;
    QString text = label->text();
    // Measures the text as shown; the tags would otherwise count towards the width.
    if (Qt::mightBeRichText(text)) {
      QTextDocument doc;
      doc.setHtml(text);
      text = doc.toPlainText();
    }
    const QRect room =
        label->contentsRect().adjusted(label->margin() + label->indent(), 0, -label->margin(), 0);
    const QFontMetrics fm = label->fontMetrics();
    // Wrapped text is laid out in the label's own width, so it normally fails by height; unwrapped
    // text gets a huge rectangle and usually fails by width. The mnemonic flag keeps the '&' of a
    // shortcut out of the measure.
    const QRect needed =
        label->wordWrap()
            ? fm.boundingRect(QRect(0, 0, room.width(), 100000),
                              Qt::TextWordWrap | Qt::TextShowMnemonic, text)
            : fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::TextShowMnemonic, text);
    if (needed.width() > room.width() || needed.height() > room.height()) {
      clipped.push_back(where + label->objectName().toStdString());
    }
  }
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(window) || button->text().isEmpty()) continue;
    const QStyle* style = button->style();
    int room = button->contentsRect().width();
    if (qobject_cast<QCheckBox*>(button) != nullptr) {
      // The indicator and the gap beside it take their share of the width before the text starts.
      room -= style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
              style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
    } else if (qobject_cast<QRadioButton*>(button) != nullptr) {
      room -= style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, button) +
              style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, button);
    } else if (qobject_cast<QPushButton*>(button) != nullptr) {
      // The bevel: one button margin and the frame on both sides, as the
      // style sizes a push button.
      room = button->width() - style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) -
             2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    }
    const int needed = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width();
    if (needed > room) {
      // Both widths go into the entry, so a failure shows by how much the caption is too long,
      // such as (80>65).
      clipped.push_back(where + button->objectName().toStdString() + "(" + std::to_string(needed) +
                        ">" + std::to_string(room) + ")");
    }
  }
  return clipped;
}

std::vector<std::string> ShowAndCheck(QWidget* window) {
  window->show();
  // Lets the pending show and layout events run first, so that the sizes measured are the final
  // ones.
  quarvel::testing::ProcessEvents();
  std::vector<std::string> clipped = Clipped(window);
  return clipped;
}

// Runs in the child: every window, every tab of the options dialog.
TEST(Fit, EveryCaptionFitsAtThisScale) {
  if (std::getenv(kScaleChild) == nullptr) GTEST_SKIP() << "run by Fit.EveryScale";
  std::vector<std::string> clipped;
  auto add = [&clipped](const std::vector<std::string>& more) {
    clipped.insert(clipped.end(), more.begin(), more.end());
  };
  MainWindow main;
  main.SetQuitOnClose(false);
  auto* tabs = main.findChild<QTabWidget*>("PageControl1");
  for (int i = 0; i < tabs->count(); ++i) {
    tabs->setCurrentIndex(i);
    add(ShowAndCheck(&main));
  }
  OptionsDialog options(&main);
  // The bound is inclusive: kQueBuilderTab is itself a tab to check.
  for (int i = 0; i <= OptionsDialog::kQueBuilderTab; ++i) {
    options.SelectTab(i);
    add(ShowAndCheck(&options));
  }
  options.hide();
  PropertiesDialog prop(&main);
  // The long title makes the wrapped text need more than one line, which puts the height check to
  // work.
  prop.Fill(
      {"Example Domain - a page with a fairly long title that wraps onto more lines "
       "than the two the window was drawn for",
       "Examples.", "http://www.example.com/", "info@example.com", "Unknown", "1234"});
  add(ShowAndCheck(&prop));
  prop.hide();
  AboutBox about(&main);
  add(ShowAndCheck(&about));
  about.hide();
  ParametersWindow param;
  add(ShowAndCheck(&param));
  param.hide();
  HelpWindow help;
  add(ShowAndCheck(&help));
  help.hide();
  ImportExportWindow impExp(&main);
  impExp.SetOperationText("Exporting SAVED URLs...");
  add(ShowAndCheck(&impExp));
  impExp.hide();
  main.hide();
  std::string list;
  for (const std::string& name : clipped) list += name + " ";
  EXPECT_TRUE(clipped.empty()) << "clipped: " << list;
}

TEST(Fit, EveryScale) {
  // Keeps a child from starting children of its own.
  if (std::getenv(kScaleChild) != nullptr) GTEST_SKIP() << "the child runs the check";
  // On Linux this link names the running executable, so the child is the same build wherever it
  // was started from.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const char* scale : {"1.25", "1.5", "2"}) {
    testing::RunOptions options;
    options.env = {{"QT_SCALE_FACTOR", scale}, {kScaleChild, "1"}};
    const testing::ToolRun run =
        testing::RunTool(self, {"--gtest_filter=Fit.EveryCaptionFitsAtThisScale"}, "", options);
    EXPECT_EQ(run.status, 0) << "scale " << scale << "\n" << run.out << run.err;
    // The status alone is not enough: a skipped test, or a filter that matches none, also exits
    // with 0, but then the summary counts 0 tests as passed.
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace quarvel::ui
