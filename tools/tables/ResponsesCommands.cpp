// harvik-tables export responses and report status|broken: what each request
// of the crawls got, read from the responses table of a program folder on a
// read-only connection, so a crawl running meanwhile goes on undisturbed.
// CSV by RFC 4180 and JSON Lines through the one writer of every export;
// text as UTF-8, stored bytes that are not UTF-8 read as Latin-1.

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FolderTables.h"
#include "ResponsesCommands.h"
#include "TablesCommands.h"
#include "base/FileWriter.h"
#include "base/ProgramFolder.h"
#include "data/DataFiles.h"
#include "data/RecordFormats.h"
#include "data/Responses.h"
#include "ports/ConsolePorts.h"
#include "settings/CrawlSettings.h"
#include "settings/Settings.h"

namespace quarvel::tables {

namespace {

// Rows read per statement: each read is one short transaction.
constexpr std::int64_t kPageRows = 1000;

const std::vector<std::string_view>& FieldNames() {
  static const std::vector<std::string_view> names(SchemaOf(TableKind::Responses).fields);
  return names;
}

struct Options {
  std::vector<std::string> positional;
  std::optional<std::string> format;
  std::optional<std::string> status;
};

Options ReadOptions(const std::vector<std::string>& args, size_t from) {
  Options o;
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--format" || a == "--status") {
      if (i + 1 >= args.size()) throw UsageError(a + " takes a value");
      (a == "--format" ? o.format : o.status) = args[++i];
    } else if (a.rfind("--", 0) == 0) {
      throw UsageError("unknown option: " + a);
    } else {
      o.positional.push_back(a);
    }
  }
  return o;
}

RecordFormat FormatOf(const std::optional<std::string>& word, RecordFormat fallback,
                      bool textAllowed) {
  if (!word) return fallback;
  RecordFormat format{};
  if (!ParseRecordFormat(*word, format) || (!textAllowed && format == RecordFormat::Text)) {
    throw UsageError("unknown format: " + *word);
  }
  return format;
}

// The responses table file of the program folder `folder`, bound by its
// harvik.ini as the program binds it; an error when it is missing.
std::filesystem::path ResponsesFileOf(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    throw std::runtime_error("not a folder: " + folder.string());
  }
  TableFiles files = TableFilesOf(folder);
  if (files.responses.empty()) {
    throw std::runtime_error("there is no responses table in " + folder.string() +
                             " (nothing was recorded); harvik-tables create makes an empty one");
  }
  return files.responses;
}

// Every row `filter` selects, in key order, a page at a time.
template <typename Visit>
void EachRow(ResponsesReader& reader, const ResponseFilter& filter, Visit visit) {
  std::optional<std::string> after;
  for (;;) {
    const std::vector<ResponseRow> rows = reader.Page(after, kPageRows, filter);
    for (const ResponseRow& row : rows) visit(row);
    if (rows.size() < static_cast<size_t>(kPageRows)) return;
    after = rows.back()[ResponseField::Url];
  }
}

void AppendRecord(std::string& out, RecordFormat format, const std::vector<std::string_view>& names,
                  const std::vector<std::string_view>& values) {
  if (format == RecordFormat::Csv) {
    AppendCsvRow(out, values);
  } else {
    AppendJsonLine(out, names, values);
  }
}

std::vector<std::string_view> Views(const ResponseRow& row) {
  return {row.begin(), row.end()};
}

}  // namespace

int ExportResponses(const std::vector<std::string>& args) {
  const Options o = ReadOptions(args, 1);
  if (o.positional.size() != 2) {
    throw UsageError("export responses takes a file and a folder");
  }
  const RecordFormat format = FormatOf(o.format, RecordFormat::Csv, false);
  ResponseFilter filter;
  if (o.status && !ParseStatusClass(*o.status, filter.status)) {
    throw UsageError("unknown status class: " + *o.status + " (2xx, 3xx, 4xx, 5xx, none, broken)");
  }
  const std::filesystem::path file = o.positional[0];
  ResponsesReader reader(ResponsesFileOf(o.positional[1]));
  ReplacementFile out(file);
  std::string chunk;
  if (format == RecordFormat::Csv) AppendCsvRow(chunk, FieldNames());
  std::int64_t count = 0;
  EachRow(reader, filter, [&](const ResponseRow& row) {
    AppendRecord(chunk, format, FieldNames(), Views(row));
    ++count;
    if (chunk.size() >= (std::size_t{1} << 20)) {
      out.Append(chunk);
      chunk.clear();
    }
  });
  out.Append(chunk);
  out.Commit();
  std::cout << "exported " << count << (count == 1 ? " record" : " records") << " to "
            << file.string() << "\n";
  return 0;
}

namespace {

void ReportStatus(ResponsesReader& reader, RecordFormat format) {
  std::string out;
  const std::vector<std::string_view> names = {"Status", "Count"};
  if (format == RecordFormat::Csv) AppendCsvRow(out, names);
  std::int64_t total = 0;
  for (const auto& [status, count] : reader.StatusCounts()) {
    const std::string number = std::to_string(count);
    total += count;
    if (format == RecordFormat::Text) {
      const std::string label = status == "0" ? "no answer" : status;
      out += label;
      out.append(label.size() < 10 ? 10 - label.size() : 1, ' ');
      out += number;
      out += '\n';
    } else {
      AppendRecord(out, format, names, {status, number});
    }
  }
  if (format == RecordFormat::Text) out += "total     " + std::to_string(total) + "\n";
  std::cout << out;
}

void ReportBroken(ResponsesReader& reader, RecordFormat format) {
  const std::vector<std::string_view> names = {"URL", "Status", "Outcome", "LinkedFrom"};
  std::string out;
  if (format == RecordFormat::Csv) AppendCsvRow(out, names);
  EachRow(reader, {StatusClass::Broken, OutcomeClass::All}, [&](const ResponseRow& row) {
    const std::string_view url = row[ResponseField::Url];
    const std::string_view status = row[ResponseField::Status];
    const std::string_view outcome = row[ResponseField::Outcome];
    const std::string_view from = row[ResponseField::LinkedFrom];
    if (format == RecordFormat::Text) {
      out += AsUtf8(url) + "\n  " + (status == "0" ? std::string("no answer") : AsUtf8(status)) +
             ": " + AsUtf8(outcome) + "\n  linked from " +
             (from.empty() ? std::string("(a start address)") : AsUtf8(from)) + "\n";
    } else {
      AppendRecord(out, format, names, {url, status, outcome, from});
    }
    if (out.size() >= (std::size_t{1} << 16)) {
      std::cout << out;
      out.clear();
    }
  });
  std::cout << out;
}

}  // namespace

int ReportResponses(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("report takes status or broken and a folder");
  const std::string& what = args[0];
  if (what != "status" && what != "broken") throw UsageError("cannot report \"" + what + "\"");
  const Options o = ReadOptions(args, 1);
  if (o.status) throw UsageError("report takes no --status");
  if (o.positional.size() != 1) throw UsageError("report " + what + " takes one folder");
  const RecordFormat format = FormatOf(o.format, RecordFormat::Text, true);
  ResponsesReader reader(ResponsesFileOf(o.positional[0]));
  if (what == "status") {
    ReportStatus(reader, format);
  } else {
    ReportBroken(reader, format);
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}

namespace {

const Registrar reportCommand(
    "report", {"report status|broken DIR [--format text|csv|jsonl]",
               "from the responses table of DIR: the requests by status code, or the broken links "
               "(4xx, 5xx, no answer) each with the page that links to it",
               ReportResponses});

}  // namespace

}  // namespace quarvel::tables
