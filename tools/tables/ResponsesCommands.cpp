// harvik-tables export responses and report status|broken: what each request
// of the crawls got, read from the responses table of a program folder on a
// read-only connection, so a crawl running meanwhile goes on undisturbed.
// CSV by RFC 4180 and JSON Lines through the one writer of every export;
// text as UTF-8, stored bytes that are not UTF-8 read as Latin-1.

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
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
#include "data/ServerTables.h"
#include "data/StoreResponses.h"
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
  std::optional<std::string> server;  // --server CONNINFO: in the folder's place
};

Options ReadOptions(const std::vector<std::string>& args, size_t from) {
  Options o;
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--format" || a == "--status" || a == "--server") {
      if (i + 1 >= args.size()) throw UsageError(a + " takes a value");
      std::optional<std::string>& value =
          a == "--format" ? o.format : (a == "--status" ? o.status : o.server);
      if (value) throw UsageError(a + " is given twice");
      value = args[++i];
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

// Where the records are read: the responses file of a program folder, or
// the Responses table of a server.
class ResponsesSource {
 public:
  // `folder` when `server` is unset; throws (EngineError, runtime_error)
  // when the table is missing or cannot be read.
  ResponsesSource(const std::optional<std::string>& server, const std::string& folder) {
    if (!server) {
      file_ = std::make_unique<ResponsesReader>(ResponsesFileOf(folder));
      return;
    }
    store_ = std::make_unique<ServerStore>(*server);
    if (!store_->Has("Responses")) {
      throw std::runtime_error(store_->Describe() +
                               " has no responses table (nothing was recorded); harvik-tables "
                               "create --server CONNINFO adds an empty one");
    }
  }

  // Every row `filter` selects, in key order, a page at a time.
  void Each(const ResponseFilter& filter, const std::function<void(const ResponseRow&)>& visit) {
    if (store_) {
      VisitResponses(store_->Table("Responses"), filter, visit);
      return;
    }
    std::optional<std::string> after;
    for (;;) {
      const std::vector<ResponseRow> rows = file_->Page(after, kPageRows, filter);
      for (const ResponseRow& row : rows) visit(row);
      if (rows.size() < static_cast<size_t>(kPageRows)) return;
      after = rows.back()[ResponseField::Url];
    }
  }

  std::vector<std::pair<std::string, std::int64_t>> StatusCounts() {
    return store_ ? ResponseStatusCounts(store_->Table("Responses")) : file_->StatusCounts();
  }

 private:
  std::unique_ptr<ResponsesReader> file_;
  std::unique_ptr<ServerStore> store_;
};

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
  if (o.positional.size() != (o.server ? 1U : 2U)) {
    throw UsageError("export responses takes a file and a folder or --server CONNINFO");
  }
  const RecordFormat format = FormatOf(o.format, RecordFormat::Csv, false);
  ResponseFilter filter;
  if (o.status && !ParseStatusClass(*o.status, filter.status)) {
    throw UsageError("unknown status class: " + *o.status + " (2xx, 3xx, 4xx, 5xx, none, broken)");
  }
  const std::filesystem::path file = o.positional[0];
  ResponsesSource reader(o.server, o.server ? std::string() : o.positional[1]);
  ReplacementFile out(file);
  std::string chunk;
  if (format == RecordFormat::Csv) AppendCsvRow(chunk, FieldNames());
  std::int64_t count = 0;
  reader.Each(filter, [&](const ResponseRow& row) {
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

void ReportStatus(ResponsesSource& reader, RecordFormat format) {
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

void ReportBroken(ResponsesSource& reader, RecordFormat format) {
  const std::vector<std::string_view> names = {"URL", "Status", "Outcome", "LinkedFrom"};
  std::string out;
  if (format == RecordFormat::Csv) AppendCsvRow(out, names);
  reader.Each({StatusClass::Broken, OutcomeClass::All}, [&](const ResponseRow& row) {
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
  if (o.positional.size() != (o.server ? 0U : 1U)) {
    throw UsageError("report " + what + " takes one folder or --server CONNINFO");
  }
  const RecordFormat format = FormatOf(o.format, RecordFormat::Text, true);
  ResponsesSource reader(o.server, o.server ? std::string() : o.positional[0]);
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
    "report", {"report status|broken DIR|--server CONNINFO [--format text|csv|jsonl]",
               "from the responses table of DIR (or of the server): the requests by status code, "
               "or the broken links (4xx, 5xx, no answer) each with the page that links to it",
               ReportResponses});

}  // namespace

}  // namespace quarvel::tables
