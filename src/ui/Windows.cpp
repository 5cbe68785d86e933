#include "ui/Windows.h"

#include <QApplication>

#include "ui/AboutBox.h"
#include "ui/AppErrors.h"
#include "ui/ConvertDialog.h"
#include "ui/HelpWindow.h"
#include "ui/ImportExportWindow.h"
#include "ui/MainWindow.h"
#include "ui/OptionsDialog.h"
#include "ui/ParametersWindow.h"
#include "ui/PropertiesDialog.h"
#include "ui/RepairWindow.h"
#include "ui/ResultsWindow.h"
#include "ui/ScreenFit.h"

namespace quarvel::ui {

UiWindows::UiWindows(Prompter* replacedPrompter, Desktop* replacedDesktop)
    : prompter(replacedPrompter != nullptr ? *replacedPrompter : qtPrompter),
      desktop(replacedDesktop != nullptr ? *replacedDesktop : qtDesktop) {
  // Every window, the boxes and dialogs too, within the screen it opens on.
  screenFit_ = std::make_unique<ScreenFitFilter>();
  qApp->installEventFilter(screenFit_.get());
  main_ = std::make_unique<MainWindow>();
  mainWindow = main_.get();
  aboutBox = new AboutBox(mainWindow);
  optionsDialog = new OptionsDialog(mainWindow);
  propertiesDialog = new PropertiesDialog(mainWindow);
  repairWindow = new RepairWindow(mainWindow);
  repairWindow->SetPump(&pump);
  repairWindow->SetPrompter(&prompter);
  param_ = std::make_unique<ParametersWindow>();
  parametersWindow = param_.get();
  importExportWindow = new ImportExportWindow(mainWindow);
  convertDialog = new ConvertDialog(mainWindow);
  resultsWindow = new ResultsWindow(mainWindow);

  mainWindow->SetDesktop(&desktop);
  mainWindow->SetPump(&pump);
  mainWindow->SetWindows(aboutBox, optionsDialog, propertiesDialog);
  aboutBox->SetDesktop(&desktop);
  optionsDialog->SetDesktop(&desktop);
  optionsDialog->SetPrompter(&prompter);
  SetApplicationErrorPrompter(&prompter);

  helpKeys_ = std::make_unique<HelpKeyFilter>(desktop);
  qApp->installEventFilter(helpKeys_.get());
}

UiWindows::~UiWindows() {
  if (ApplicationErrorPrompter() == &prompter) SetApplicationErrorPrompter(nullptr);
  if (qApp != nullptr) {
    qApp->removeEventFilter(helpKeys_.get());
    qApp->removeEventFilter(screenFit_.get());
  }
}

}  // namespace quarvel::ui
