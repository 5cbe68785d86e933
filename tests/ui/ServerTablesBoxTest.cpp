// The Paths tab's "Tables on a server": the connection string loads and
// saves as PATHS SERVER, OK refuses one that holds a password (so it never
// reaches the settings file), and Test connection tries a real PostgreSQL
// server on a thread of its own, showing the server's answer.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>
#include <stdexcept>
#include <string>

#include "UiTestMain.h"
#include "data/ServerTables.h"
#include "support/Fakes.h"
#include "support/PostgresCluster.h"
#include "support/ScopedEnv.h"
#include "support/ServerDatabase.h"
#include "support/TempFolder.h"
#include "ui/OptionsDialog.h"
#include "ui/ServerTablesBox.h"

namespace quarvel::ui {
namespace {

using quarvel::testing::PostgresCluster;

class ServerBoxTest : public ::testing::Test {
 protected:
  ServerBoxTest() { dialog.SetPrompter(&prompter); }
  template <typename T>
  T* Find(const char* name) {
    T* w = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  std::string Result() { return Find<QLabel>("lblServerResult")->text().toStdString(); }
  // Clicks Test connection and waits (at most 30 s) for its outcome.
  std::string TestConnection(const std::string& conninfo) {
    Find<QLineEdit>("txtServer")->setText(QString::fromStdString(conninfo));
    auto* box = dialog.findChild<ServerTablesBox*>();
    QEventLoop loop;
    QObject::connect(box, &ServerTablesBox::TestShown, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    QTimer::singleShot(0, &dialog, [&] { Find<QPushButton>("cmdTestServer")->click(); });
    loop.exec();
    EXPECT_TRUE(Find<QPushButton>("cmdTestServer")->isEnabled());
    return Result();
  }

  quarvel::testing::FakePrompter prompter;
  OptionsDialog dialog;
};

TEST_F(ServerBoxTest, ConnectionStringLoadsSavesAndOkRefusesAPassword) {
  quarvel::testing::TempFolder folder, config;
  const quarvel::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.str()};
  const std::filesystem::path ini = folder / "harvik.ini";
  // The starting settings file and a file without the key: the table files.
  CrawlSettings loaded;
  LoadSettings(loaded, std::filesystem::path(QUARVEL_SOURCE_DIR) / "data" / "harvik.ini", true);
  EXPECT_EQ(loaded.TableServer, "");
  loaded.TableServer = "host=db.example dbname=robot";
  LoadSettings(loaded, ini, true);
  EXPECT_EQ(loaded.TableServer, "");

  loaded.TableServer = "host=db.example dbname='r\xe9' user=robot";
  dialog.ShowSettings(loaded);
  EXPECT_EQ(dialog.ReadForm().TableServer, loaded.TableServer);
  EXPECT_EQ(Find<QWidget>("grpServer")->parentWidget()->objectName().toStdString(), "tsPaths");
  SaveSettings(dialog.ReadForm(), MainFlags{}, ini);
  CrawlSettings again;
  LoadSettings(again, ini, false);
  EXPECT_EQ(again.TableServer, loaded.TableServer);

  // A password written into the file by hand is neither shown nor saved.
  loaded.TableServer = "host=db.example password=hunter2 dbname=robot";
  dialog.ShowSettings(loaded);
  EXPECT_EQ(Find<QLineEdit>("txtServer")->text().toStdString(), "dbname='robot' host='db.example'");
  EXPECT_NE(Result().find("holds a password: it is not shown"), std::string::npos);
  EXPECT_EQ(dialog.ReadForm().TableServer, "dbname='robot' host='db.example'");

  int saves = 0;
  OptionsHooks hooks;
  hooks.saveSettings = [&](const SettingsForm&) { ++saves; };
  dialog.SetHooks(hooks);
  Find<QLineEdit>("txtServer")->setText("host=db.example password=hunter2");
  QTimer::singleShot(0, &dialog, [&] {
    Find<QPushButton>("cmdOK")->click();
    EXPECT_TRUE(dialog.isVisible());
    Find<QLineEdit>("txtServer")->setText("");
    Find<QPushButton>("cmdOK")->click();
  });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_EQ(saves, 1);
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_NE(prompter.messages[0].text.find("holds a password"), std::string::npos);
  EXPECT_EQ(prompter.messages[0].text.find("hunter2"), std::string::npos);
}

TEST_F(ServerBoxTest, TestConnectionShowsWhatTheServerSays) {
  EXPECT_EQ(TestConnection(""), "No server given: the table files above are used.");
  const std::string refused = TestConnection("host=127.0.0.1 password=hunter2");
  EXPECT_NE(refused.find("holds a password"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("hunter2"), std::string::npos);

  std::string why;
  PostgresCluster* cluster = PostgresCluster::Shared(why);
  if (cluster == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << why;
  const quarvel::testing::ServerDatabase db(*cluster);
  const std::string none = TestConnection(db.ConnInfo());
  EXPECT_NE(none.find("harvik-tables create --server"), std::string::npos) << none;
  CreateServerTables(db.ConnInfo());
  const std::string ok = TestConnection(db.ConnInfo());
  EXPECT_EQ(ok, "Connected to the table server: database " + db.Name() + " on 127.0.0.1:" +
                    std::to_string(cluster->Port()) + " as quarvel; its tables are there.");
  const std::string wrong = TestConnection(db.ConnInfo() + "_gone");
  EXPECT_NE(wrong.find("does not exist"), std::string::npos) << wrong;
  // Typing again puts the note back.
  QTest::keyClick(Find<QLineEdit>("txtServer"), Qt::Key_Backspace);
  EXPECT_EQ(Result().rfind("The password is not kept here", 0), 0u);
}

// A port of 127.0.0.1 that takes connections and never answers: a server
// that hangs.
class SilentPort {
 public:
  SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST_F(ServerBoxTest, AServerThatNeverAnswersLeavesTheDialogResponsive) {
  const SilentPort silent;
  // Timers keep running while the test waits for the server.
  int ticks = 0;
  bool connectingShown = false;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    ++ticks;
    connectingShown = connectingShown || Result() == "Connecting...";
  });
  tick.start(50);
  const std::string outcome =
      TestConnection("host=127.0.0.1 port=" + std::to_string(silent.Port()) +
                     " dbname=x user=y connect_timeout=2");
  tick.stop();
  EXPECT_TRUE(connectingShown);
  EXPECT_GE(ticks, 10);  // about two seconds of 50 ms ticks, on the window's thread
  EXPECT_NE(outcome.find("cannot connect"), std::string::npos) << outcome;
  EXPECT_NE(outcome.find("timeout"), std::string::npos) << outcome;
}

}  // namespace
}  // namespace quarvel::ui
