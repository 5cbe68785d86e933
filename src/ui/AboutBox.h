#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class AboutBox;
}

namespace quarvel {
class Desktop;
}

namespace quarvel::ui {

// The maker's web pages: "http://" + kMakerHost + path.
std::string MakerUrl(const char* path);

class AboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit AboutBox(QWidget* parent = nullptr);
  ~AboutBox() override;
  void SetDesktop(Desktop* desktop) { desktop_ = desktop; }
  Ui::AboutBox* Form() const { return ui_.get(); }

 private slots:
  void OpenHomePage();  // a click on Label1, the home page's address

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::unique_ptr<Ui::AboutBox> ui_;
  Desktop* desktop_ = nullptr;
};

}  // namespace quarvel::ui
