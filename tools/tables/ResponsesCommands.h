#pragma once

// harvik-tables export responses: the responses table of a program folder
// as CSV or JSON Lines (the export command hands it over; see
// ResponsesCommands.cpp, which also holds the report command).

#include <string>
#include <vector>

namespace quarvel::tables {

// `args` as the export command got them, the first being "responses".
int ExportResponses(const std::vector<std::string>& args);
// `args` as the report command got them, the first being "status" or
// "broken": what the report command runs for those two kinds.
int ReportResponses(const std::vector<std::string>& args);

}  // namespace quarvel::tables
