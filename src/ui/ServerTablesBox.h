#pragma once

// The Paths tab's "Tables on a server": the connection string of a
// PostgreSQL server and its "Test connection" button. The test connects on
// a thread of its own (a server that does not answer takes up to libpq's
// connect timeout), so the dialog stays responsive; its outcome shows in
// the label under the box.

#include <QObject>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quarvel::ui {

class ServerTablesBox : public QObject {
  Q_OBJECT
 public:
  ServerTablesBox(QLineEdit* edit, QPushButton* test, QLabel* result, QObject* parent);

  // Why `conninfo` cannot be saved (it holds a password, or cannot be
  // read); "" when it can, and for the empty string (the table files).
  static std::string Refusal(const std::string& conninfo);

  // Fills the box from the settings (the dialog is filled anew), the label
  // back to its note. A password in the stored string is neither shown nor
  // kept: the box gets the string without it, and the label says so.
  void Load(const std::string& conninfo);
  bool Testing() const { return testing_; }

 signals:
  // The outcome of a Test connection is showing.
  void TestShown();

 private:
  void Test();
  void Show(const QString& text);

  QLineEdit* edit_;
  QPushButton* test_;
  QLabel* result_;
  QString note_;
  bool testing_ = false;
};

}  // namespace quarvel::ui
