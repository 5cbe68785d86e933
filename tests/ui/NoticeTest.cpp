// The desktop notice at the end of a session, on a session bus of the test's
// own: Notice.OnAPrivateSessionBus runs this program again under
// dbus-run-session, filtered to the NoticeChild checks, where a small
// notification service on a second connection records what reaches it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>

#include "UiTestMain.h"
#include "support/Subprocess.h"
#include "ui/DesktopNotice.h"
#include "ui/MainWindow.h"

namespace quarvel::ui {
namespace {

constexpr const char* kNoticeChild = "QUARVEL_NOTICE_CHILD";

bool InChild() {
  return std::getenv(kNoticeChild) != nullptr;
}

std::string Self() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

TEST(Notice, OnAPrivateSessionBus) {
  if (InChild()) GTEST_SKIP() << "the child runs the checks";
  testing::RunOptions options;
  options.env = {{kNoticeChild, "1"}};
  const testing::ToolRun run = testing::RunTool(
      "dbus-run-session", {"--", Self(), "--gtest_filter=NoticeChild.*-NoticeChild.NoBus"}, "",
      options);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ]"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.out.find("[  FAILED  ]"), std::string::npos) << run.out;
}

// Without a bus to send on, the notice is dropped at once.
TEST(Notice, WithoutASessionBusNothingIsSent) {
  if (InChild()) GTEST_SKIP() << "the child runs the checks";
  testing::RunOptions options;
  options.env = {{kNoticeChild, "1"},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quarvel-bus"}};
  const testing::ToolRun run =
      testing::RunTool(Self(), {"--gtest_filter=NoticeChild.NoBus"}, "", options);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[       OK ] NoticeChild.NoBus"), std::string::npos) << run.out;
}

// The notification service: answers Notify with an id and keeps the
// summary and body of each call.
class FakeNoticeService : public QDBusVirtualObject {
 public:
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QStringLiteral("Notify") || message.arguments().size() != 8) {
      return false;
    }
    const QList<QVariant> args = message.arguments();
    notices.push_back({args[3].toString(), args[4].toString()});
    connection.send(message.createReply(QVariant::fromValue(static_cast<uint>(notices.size()))));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

  std::vector<std::pair<QString, QString>> notices;
};

// Lets events run until `count` notices have come, for at most 10 s.
bool WaitForNotices(const FakeNoticeService& service, size_t count) {
  const QDeadlineTimer deadline(10000);
  while (service.notices.size() < count && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return service.notices.size() >= count;
}

TEST(NoticeChild, GoesToTheDesktopOnlyWhenTheWindowIsNotActive) {
  if (!InChild()) GTEST_SKIP() << "run by Notice.OnAPrivateSessionBus";
  QDBusConnection serviceBus =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notices"));
  ASSERT_TRUE(serviceBus.isConnected());
  FakeNoticeService service;
  ASSERT_TRUE(serviceBus.registerVirtualObject(QString::fromLatin1(kNoticePath), &service));
  ASSERT_TRUE(serviceBus.registerService(QString::fromLatin1(kNoticeService)));

  MainWindow window;
  window.SetQuitOnClose(false);
  QWidget other;
  window.show();
  other.show();
  QApplication::setActiveWindow(&other);
  quarvel::testing::ProcessEvents();
  ASSERT_FALSE(window.isActiveWindow());

  SessionSummary summary;
  summary.text = "Session 1 ended: the que is empty. 3 pages done, 2 saved, 0 errors, in 0.4 s.";
  window.ShowSessionSummary(summary);
  ASSERT_TRUE(WaitForNotices(service, 1));
  EXPECT_EQ(service.notices[0].first.toStdString(), "Quarvel: the crawl has ended");
  EXPECT_EQ(service.notices[0].second.toStdString(), summary.text);

  // The user looks at the window: the note line says it, the desktop is
  // left alone. The marker sent after it arrives next, so nothing came
  // before it.
  QApplication::setActiveWindow(&window);
  quarvel::testing::ProcessEvents();
  ASSERT_TRUE(window.isActiveWindow());
  window.ShowSessionSummary(summary);
  ASSERT_TRUE(SendDesktopNotice(QStringLiteral("marker"), QString()));
  ASSERT_TRUE(WaitForNotices(service, 2));
  EXPECT_EQ(service.notices[1].first.toStdString(), "marker");
  other.hide();
  window.hide();
  serviceBus.unregisterService(QString::fromLatin1(kNoticeService));
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-notices"));
}

// On a bus where no service takes notices, the end of a session is shown in
// the window and nothing waits for an answer.
TEST(NoticeChild, NoServiceNoWait) {
  if (!InChild()) GTEST_SKIP() << "run by Notice.OnAPrivateSessionBus";
  MainWindow window;
  window.SetQuitOnClose(false);
  window.show();
  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  quarvel::testing::ProcessEvents();
  SessionSummary summary;
  summary.text = "Session 1 ended: stopped by the user.";
  QElapsedTimer timer;
  timer.start();
  window.ShowSessionSummary(summary);
  quarvel::testing::ProcessEvents();
  // A call that waited would take the bus's 25 s reply time-out.
  EXPECT_LT(timer.elapsed(), 10000);
  EXPECT_EQ(window.findChild<QWidget*>("lblSession")->isVisible(), true);
  other.hide();
  window.hide();
}

TEST(NoticeChild, NoBus) {
  if (!InChild()) GTEST_SKIP() << "run by Notice.WithoutASessionBusNothingIsSent";
  EXPECT_FALSE(SendDesktopNotice(QStringLiteral("Quarvel"), QStringLiteral("nothing")));
}

}  // namespace
}  // namespace quarvel::ui
