#include "reports/SimpleReport.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/FileWriter.h"
#include "base/Installation.h"
#include "reports/ReportFiles.h"

namespace quarvel {

namespace {

constexpr std::string_view kHeadStart =
    "<body bgcolor=\"#FFFFFF\" text=\"#000000\" link=\"#000000\" vlink=\"#000000\">\r\n"
    "<html>\r\n"
    "<head>\r\n"
    "<title>Quarvel - Simple Report</title>\r\n"
    "</head>\r\n"
    "\r\n"
    "<body>\r\n"
    "<p><strong><font face=\"arial\">Quarvel - Simple Report&nbsp;&nbsp;(";

constexpr std::string_view kHeadings[] = {"Session Start",
                                          "Session Stop",
                                          "URLs Indexed",
                                          "URLs Attempted",
                                          "<a href = \"error.html\">Errors</a>",
                                          "Success Rate"};

constexpr std::string_view kCell =
    "<td width=\"13%\"><font color=\"#000000\" face=\"arial\" size=\"2\">";

std::string Head(const Clock& clock) {
  std::string head(kHeadStart);
  head += clock.ShortDate();
  head += " - ";
  head += clock.LongTime(clock.Now());
  head += ") </font></strong></p>\r\n";
  head += "<table border=\"0\" cellpadding=\"0\" width=\"100%\">\r\n<tr>\r\n";
  for (std::string_view heading : kHeadings) {
    head +=
        "<td width=\"13%\" bgcolor=\"#F1F1F1\"><font color=\"#000080\" face=\"arial\" "
        "size=\"2\"><strong>";
    head += heading;
    head += "</strong></font></td>\r\n";
  }
  head += "</tr>";
  return head;
}

// A session with no attempted pages (an empty que, or the page limit reached
// before the first page) has no rate by the formula; it shows "0%", the same
// whole number plus "%" as every other row.
std::int64_t SuccessRate(std::int32_t indexed, std::int32_t attempted) {
  if (attempted <= 0) return 0;
  // 64 bits, so that indexed x 100 cannot overflow.
  return static_cast<std::int64_t>(indexed) * 100 / attempted;
}

std::string Row(const SessionStats& stats, const Clock& clock, std::int32_t i) {
  std::string row = "<tr>\r\n";
  row += kCell;
  row += clock.LongTime(stats.SessionStart(i));
  row += "</font></td>";
  row += kCell;
  if (stats.CrawlInProgress() && i == stats.SessionCount()) {
    row += "In Progress";
  } else {
    row += clock.LongTime(stats.SessionStop(i));
  }
  row += "</font></td>";
  // The font elements of the number cells are left open, as the report's
  // readers have always seen them.
  for (std::int32_t number :
       {stats.UrlsIndexed(i), stats.UrlsAttempted(i), stats.SessionErrors(i)}) {
    row += kCell;
    row += std::to_string(number);
    row += "</td>\r\n";
  }
  row += kCell;
  row += std::to_string(SuccessRate(stats.UrlsIndexed(i), stats.UrlsAttempted(i)));
  row += "%</td>\r\n</tr>";
  return row;
}

// The sessions that counted their error-log entries by their text, each
// text with its count; nothing when no session did, so that the report is
// as it was.
std::string KindsTable(const SessionStats& stats, const Clock& clock, std::int32_t count) {
  std::string table;
  for (std::int32_t i = 1; i <= count; ++i) {
    if (!stats.CountsErrorKinds(i)) continue;
    for (const auto& [text, number] : stats.ErrorKinds(i)) {
      table += "<tr>\r\n";
      table += kCell;
      table += clock.LongTime(stats.SessionStart(i));
      table += "</font></td>";
      table += kCell;
      table += reports::EscapeHtml(text);
      table += "</font></td>";
      table += kCell;
      table += std::to_string(number);
      table += "</font></td>\r\n</tr>";
    }
  }
  if (table.empty()) return table;
  std::string head =
      "</table><p><strong><font face=\"arial\">Errors by kind</font></strong></p>\r\n"
      "<table border=\"0\" cellpadding=\"0\" width=\"100%\">\r\n<tr>\r\n";
  for (std::string_view heading : {"Session Start", "Error", "Entries"}) {
    head +=
        "<td width=\"13%\" bgcolor=\"#F1F1F1\"><font color=\"#000080\" face=\"arial\" "
        "size=\"2\"><strong>";
    head += heading;
    head += "</strong></font></td>\r\n";
  }
  return head + "</tr>" + table;
}

std::string Foot(const std::string& homePage) {
  return "</table><p><font face=\"Arial\" size=\"1\">More information will be added in future "
         "versions<br>\r\n<a href=\"" +
         homePage + "\">Zanterra</a></font></p>\r\n</body>\r\n</html>";
}

}  // namespace

std::string MakerHomePage() {
  return std::string("http://") + kMakerHost + "/";
}

void WriteSimpleReport(const SessionStats& stats, const Clock& clock, EventPump& pump,
                       const std::filesystem::path& folder, const std::string& homePage) {
  pump.Pump();
  const std::string head = Head(clock);

  // The report is rewritten whole. It is built in a new file beside it and
  // renamed into place at the end, so that a crash or a full disk never
  // leaves half a report, and a browser never sees one being written. When
  // no such file can be made, the report is written in place.
  const std::filesystem::path target = reports::FileIn(folder, kSimpleReportFile);
  pump.Pump();
  std::optional<ReplacementFile> replacement;
  try {
    replacement.emplace(target);
  } catch (const std::system_error&) {
  }
  // One piece of the report; a piece that cannot be written is lost and the
  // next one is still tried.
  const auto write = [&](const std::string& piece, bool first) {
    try {
      if (replacement) {
        replacement->Append(piece);
      } else if (first) {
        CreateFile(target, piece);
      } else {
        AppendToFile(target, piece);
      }
    } catch (const std::system_error&) {
    }
  };
  write(head, true);

  // The number of rows is fixed when the loop starts; a session that begins
  // while the report pumps messages shows in the next report.
  const std::int32_t count = stats.SessionCount();
  for (std::int32_t i = 1; i <= count; ++i) {
    pump.Pump();
    const std::string row = Row(stats, clock, i);
    pump.Pump();
    write(row, false);
  }

  pump.Pump();
  const std::string kinds = KindsTable(stats, clock, count);
  if (!kinds.empty()) write(kinds, false);
  write(Foot(homePage), false);
  if (replacement) {
    try {
      replacement->Commit();
    } catch (const std::system_error&) {
    }
  }
  pump.Pump();
}

void ShowSimpleReport(const SessionStats& stats, const Clock& clock, EventPump& pump,
                      Desktop& desktop, const std::filesystem::path& folder,
                      const std::string& homePage) {
  WriteSimpleReport(stats, clock, pump, folder, homePage);
  desktop.OpenDocument(reports::PathToOpen(reports::FileIn(folder, kSimpleReportFile)));
  pump.Pump();
}

}  // namespace quarvel
