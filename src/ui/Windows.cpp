#include "ui/Windows.h"

#include <QApplication>

#include "ui/HelpWindow.h"
#include "ui/TAboutBox.h"
#include "ui/TfrmHarvik.h"
#include "ui/TfrmOptions.h"
#include "ui/TfrmParam.h"
#include "ui/TfrmProp.h"

namespace quarvel::ui {

UiWindows::UiWindows(bool headlessMode)
    : headless(headlessMode),
      prompter(headlessMode ? QtPrompter::Mode::Headless : QtPrompter::Mode::Windows),
      desktop(headlessMode) {
  main_ = std::make_unique<TfrmHarvik>();
  frmHarvik = main_.get();
  AboutBox = new TAboutBox(frmHarvik);
  frmOptions = new TfrmOptions(frmHarvik);
  frmProp = new TfrmProp(frmHarvik);
  param_ = std::make_unique<TfrmParam>();
  frmParam = param_.get();

  frmHarvik->SetDesktop(&desktop);
  frmHarvik->SetWindows(AboutBox, frmOptions, frmProp);
  AboutBox->SetDesktop(&desktop);
  frmOptions->SetDesktop(&desktop);
  frmOptions->SetPrompter(&prompter);
  prompter.SetOwner(nullptr);

  helpKeys_ = std::make_unique<HelpKeyFilter>(desktop);
  qApp->installEventFilter(helpKeys_.get());
}

UiWindows::~UiWindows() {
  if (qApp != nullptr) qApp->removeEventFilter(helpKeys_.get());
}

}  // namespace quarvel::ui
