#pragma once

// The simple report: the counters of this run's sessions as a small HTML
// table in "simple.html" in the folder the caller gives (the program's
// folder), beside the error log that its "Errors" heading links to.

#include <filesystem>
#include <string>

#include "ports/Clock.h"
#include "ports/Desktop.h"
#include "ports/EventPump.h"
#include "reports/SessionStats.h"

namespace quarvel {

inline constexpr const char* kSimpleReportFile = "simple.html";

// The maker's home page on the installation's web host, linked from the
// report's foot.
std::string MakerHomePage();

// Writes simple.html from `stats`, one row per session of this run, oldest
// first. Messages are pumped between the rows, so a running session advances
// while the report is written and each row shows the counters as they are
// when it is built. The file is written beside itself and renamed into
// place; failures are swallowed piece by piece, never reported.
// `folder` empty means the current directory.
void WriteSimpleReport(const SessionStats& stats, const Clock& clock, EventPump& pump,
                       const std::filesystem::path& folder = {},
                       const std::string& homePage = MakerHomePage());

// "Show Simple Report" (Reports menu, F2): writes the report, opens it with
// the user's program for HTML files without looking at the outcome, then lets
// the window process its messages once.
void ShowSimpleReport(const SessionStats& stats, const Clock& clock, EventPump& pump,
                      Desktop& desktop, const std::filesystem::path& folder = {},
                      const std::string& homePage = MakerHomePage());

}  // namespace quarvel
