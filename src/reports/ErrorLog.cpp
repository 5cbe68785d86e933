#include "reports/ErrorLog.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "base/FileWriter.h"
#include "reports/ReportFiles.h"

namespace quarvel {

namespace {

std::string Joined(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view p : pieces) out.append(p);
  return out;
}

}  // namespace

std::string ErrorHtmlEntry(std::string_view date, std::string_view time, std::string_view url,
                           std::string_view errorText) {
  const std::string link = reports::EscapeHtml(url);
  return Joined({"<font face=\"verdana,arial\" size=\"2\">", date, " ", time,
                 "<br><b>URL:</b> <a href=\"", link, "\">", link, "</a><br><b>Error:</b> ",
                 reports::EscapeHtml(errorText), "</font><br><br>\r\n"});
}

std::string ErrorTextEntry(std::string_view date, std::string_view time, std::string_view url,
                           std::string_view errorText) {
  return Joined({date, ",", time, ",", url, ",", errorText, "\r\n"});
}

ErrorLog::ErrorLog(SessionStats& stats, const Clock& clock, EventPump& pump,
                   std::filesystem::path folder)
    : stats_(stats), clock_(clock), pump_(pump), folder_(std::move(folder)) {}

void ErrorLog::WriteErrorLog(std::string_view errorText, std::string_view url) noexcept {
  if (ErrorLoggedForPage) return;
  try {
    // The clock is read for each file at the moment it is written.
    AppendToFile(reports::FileIn(folder_, kErrorHtmlFile),
                 ErrorHtmlEntry(clock_.ShortDate(), clock_.LongTime(clock_.Now()), url, errorText));
    AppendToFile(reports::FileIn(folder_, kErrorTextFile),
                 ErrorTextEntry(clock_.ShortDate(), clock_.LongTime(clock_.Now()), url, errorText));
    pump_.Pump();
    stats_.AddSessionError();
    stats_.AddErrorKind(errorText);
    ErrorLoggedForPage = true;
  } catch (...) {
    // A log file that cannot be written costs the entry and nothing else:
    // the crawl goes on.
  }
}

void ShowErrorLog(Desktop& desktop, EventPump& pump, const std::filesystem::path& folder) {
  desktop.OpenDocument(reports::PathToOpen(reports::FileIn(folder, kErrorHtmlFile)));
  pump.Pump();
}

void ClearErrorLog(EventPump& pump, const std::filesystem::path& folder) {
  CreateFile(reports::FileIn(folder, kErrorHtmlFile), {});
  CreateFile(reports::FileIn(folder, kErrorTextFile), {});
  pump.Pump();
}

}  // namespace quarvel
