#include "ui/ServerTablesBox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <memory>

#include "data/ServerTables.h"
#include "ui/DisplayText.h"

namespace quarvel::ui {

namespace {

// What a connection to `conninfo` finds; runs on the test's thread.
std::string TryServer(const std::string& conninfo) {
  try {
    const ServerStore store(conninfo);
    std::string text = "Connected to " + store.Describe() + "; its tables are there";
    if (!store.Has(ResponsesSchema().table)) text += " (all but the responses table)";
    return text + ".";
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace

ServerTablesBox::ServerTablesBox(QLineEdit* edit, QPushButton* test, QLabel* result,
                                 QObject* parent)
    : QObject(parent), edit_(edit), test_(test), result_(result), note_(result->text()) {
  connect(test_, &QPushButton::clicked, this, &ServerTablesBox::Test);
  connect(edit_, &QLineEdit::textEdited, this, [this] {
    if (!testing_) result_->setText(note_);
  });
}

std::string ServerTablesBox::Refusal(const std::string& conninfo) {
  if (conninfo.empty()) return "";
  return CheckConnectionString(conninfo);
}

void ServerTablesBox::Load(const std::string& conninfo) {
  const std::string shown = WithoutPassword(conninfo);
  SetEditBytes(edit_, shown);
  if (shown != conninfo) {
    result_->setText(QStringLiteral(
        "The settings file's connection string holds a password: it is not shown, and OK "
        "leaves it out. Put it in ~/.pgpass, PGPASSFILE or PGPASSWORD."));
  } else if (!testing_) {
    result_->setText(note_);
  }
}

void ServerTablesBox::Test() {
  const std::string conninfo = EditBytes(edit_);
  if (conninfo.empty()) {
    Show(QStringLiteral("No server given: the table files above are used."));
    return;
  }
  if (const std::string why = CheckConnectionString(conninfo); !why.empty()) {
    Show(ToDisplay(why));
    return;
  }
  testing_ = true;
  test_->setEnabled(false);
  result_->setText(QStringLiteral("Connecting..."));
  auto outcome = std::make_shared<std::string>();
  QThread* thread = QThread::create([conninfo, outcome] { *outcome = TryServer(conninfo); });
  // Through this box: when the dialog is gone before the test ends, the
  // outcome is dropped with the connection.
  connect(thread, &QThread::finished, this, [this, outcome] {
    testing_ = false;
    test_->setEnabled(true);
    Show(ToDisplay(*outcome));
  });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

void ServerTablesBox::Show(const QString& text) {
  result_->setText(text);
  emit TestShown();
}

}  // namespace quarvel::ui
