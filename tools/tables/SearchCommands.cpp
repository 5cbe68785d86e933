// harvik-tables search and report sites: the Results window's Search and
// Summary tabs for a server without a window. Both read the tables only, so
// they may run while a crawl of the same folder goes on; search writes
// nothing but its own index file, search.dat beside the pages table.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "FolderTables.h"
#include "ServerOption.h"
#include "TablesCommands.h"
#include "analysis/Site.h"
#include "base/ProgramFolder.h"
#include "data/DataFiles.h"
#include "data/RecordFormats.h"
#include "data/ResultsSummary.h"
#include "data/SearchIndex.h"
#include "data/ServerTables.h"
#include "ports/ConsolePorts.h"
#include "settings/CrawlSettings.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"

namespace {

using quarvel::RecordFormat;
using quarvel::tables::UsageError;

// The tables of the program folder DIR as the program binds them; a path
// that is no folder is a bad command line.
quarvel::tables::TableFiles TableFilesIn(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    throw UsageError("not a folder: " + folder.string());
  }
  return quarvel::tables::TableFilesOf(folder);
}

// The positional arguments and the options --limit/--top N and --format F.
struct Arguments {
  std::vector<std::string> positional;
  long long number = -1;
  RecordFormat format = RecordFormat::Text;
};

Arguments ReadArguments(const std::vector<std::string>& args, const std::string& numberOption) {
  Arguments out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == numberOption || arg == "--format") {
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      const std::string& value = args[++i];
      if (arg == "--format") {
        if (!quarvel::ParseRecordFormat(value, out.format)) {
          throw UsageError("--format takes text, csv or jsonl, not " + value);
        }
        continue;
      }
      const std::optional<std::int32_t> number = quarvel::DecimalToInt(value);
      if (!number || *number < 1 || *number > 1000000) {
        std::string message = arg;
        message += " takes a number from 1 to 1000000, not ";
        message += value;
        throw UsageError(message);
      }
      out.number = *number;
    } else if (arg.size() > 2 && arg.rfind("--", 0) == 0) {
      throw UsageError("unknown option " + arg);
    } else {
      out.positional.push_back(arg);
    }
  }
  return out;
}

// The index's progress as a line of standard error on a terminal only.
quarvel::SearchIndex::Progress TerminalProgress() {
  if (::isatty(STDERR_FILENO) != 1) return {};
  return [](std::int64_t done, std::int64_t total) {
    if (done < 0) {
      std::fprintf(stderr, "\rwaiting for another program that is indexing the pages...\033[K");
      std::fflush(stderr);
      return;
    }
    std::fprintf(stderr, "\rindexing pages... %lld of %lld\033[K", static_cast<long long>(done),
                 static_cast<long long>(total));
    if (done >= total) std::fputc('\n', stderr);
    std::fflush(stderr);
  };
}

int RunSearch(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  if (quarvel::tables::TakeServerOption(args)) {
    throw std::runtime_error(
        "search needs the tables in a folder: its index is a file beside the pages table, and a "
        "server has none; harvik-tables copy --server CONNINFO DIR puts a copy of them in a "
        "folder");
  }
  const Arguments a = ReadArguments(args, "--limit");
  if (a.positional.size() != 2) throw UsageError("search takes a query and a folder");
  const std::filesystem::path pages = TableFilesIn(a.positional[1]).pages;
  quarvel::SearchIndex index(pages, quarvel::SearchIndexFileFor(pages));
  const int limit = a.number > 0 ? static_cast<int>(a.number) : 20;
  const std::vector<quarvel::SearchHit> hits =
      index.Search(a.positional[0], limit, TerminalProgress());
  std::string out;
  if (a.format == RecordFormat::Csv) {
    quarvel::AppendCsvRow(out, {"Rank", "URL", "Title", "Snippet", "Score"});
  }
  for (size_t i = 0; i < hits.size(); ++i) {
    const quarvel::SearchHit& hit = hits[i];
    const std::string rank = std::to_string(i + 1);
    const std::string snippet = quarvel::MarkMatches(hit.snippet, "[", "]");
    char score[32];
    std::snprintf(score, sizeof score, "%.6g", hit.score);
    switch (a.format) {
      case RecordFormat::Csv:
        quarvel::AppendCsvRow(out, {rank, hit.url, hit.title, snippet, score});
        break;
      case RecordFormat::JsonLines:
        quarvel::AppendJsonLine(out, {"Rank", "URL", "Title", "Snippet", "Score"},
                                {rank, hit.url, hit.title, snippet, score});
        break;
      case RecordFormat::Text:
        out += rank;
        out += ". ";
        out += quarvel::AsUtf8(hit.title);
        out += "\n   ";
        out += quarvel::AsUtf8(hit.url);
        out += "\n   ";
        out += snippet;
        out += '\n';
        break;
    }
  }
  std::cout << out << std::flush;
  return 0;
}

void AppendTally(std::string& out, RecordFormat format, const char* section,
                 const std::string& name, std::int64_t count) {
  const std::string number = std::to_string(count);
  switch (format) {
    case RecordFormat::Csv:
      quarvel::AppendCsvRow(out, {section, name, number});
      break;
    case RecordFormat::JsonLines:
      quarvel::AppendJsonLine(out, {"Section", "Name", "Count"}, {section, name, number});
      break;
    case RecordFormat::Text:
      out += "  " + std::string(10 - std::min<size_t>(number.size(), 9), ' ') + number + "  " +
             quarvel::AsUtf8(name) + "\n";
      break;
  }
}

// The counts of a report: those of a folder's files, or with `server` set
// those of that server's tables.
quarvel::ResponseCounts CountTables(const std::optional<std::string>& server,
                                    const std::vector<std::string>& positional,
                                    quarvel::SiteTally& sites) {
  if (!server) {
    const quarvel::tables::TableFiles files = TableFilesIn(positional[0]);
    sites.Update(files.pages);
    return quarvel::CountResponses(files.responses);
  }
  quarvel::ServerStore store(*server);
  sites.Update(store.Table("Pages"), *server);
  if (!store.Has("Responses")) return {};
  return quarvel::CountResponses(store.Table("Responses"));
}

int RunReport(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  const std::optional<std::string> server = quarvel::tables::TakeServerOption(args);
  const Arguments a = ReadArguments(args, "--top");
  if (a.positional.size() != (server ? 0U : 1U)) {
    throw UsageError("report sites takes a folder or --server CONNINFO");
  }
  quarvel::SiteTally sites([](std::string_view url) { return quarvel::SiteOf(url); });
  const quarvel::ResponseCounts responses = CountTables(server, a.positional, sites);
  const bool text = a.format == RecordFormat::Text;
  std::string out;
  if (a.format == RecordFormat::Csv) quarvel::AppendCsvRow(out, {"Section", "Name", "Count"});
  if (text) {
    out += "pages: " + std::to_string(sites.Pages()) + " on " + std::to_string(sites.Sites()) +
           " sites\n";
  } else {
    AppendTally(out, a.format, "pages", "", sites.Pages());
    AppendTally(out, a.format, "sites", "", sites.Sites());
  }
  if (text) out += "top sites:\n";
  for (const quarvel::Tally& t : sites.Top(a.number > 0 ? static_cast<size_t>(a.number) : 20)) {
    AppendTally(out, a.format, "site", t.name, t.count);
  }
  if (!responses.present) {
    if (text) out += "responses: none recorded\n";
  } else {
    if (text) {
      out += "responses: " + std::to_string(responses.total) + "\nby status:\n";
    } else {
      AppendTally(out, a.format, "responses", "", responses.total);
    }
    for (const quarvel::Tally& t : responses.statusClasses) {
      AppendTally(out, a.format, "status", t.name, t.count);
    }
    if (text) out += "by outcome:\n";
    for (const quarvel::Tally& t : responses.outcomes) {
      AppendTally(out, a.format, "outcome", t.name, t.count);
    }
  }
  std::cout << out << std::flush;
  return 0;
}

const quarvel::tables::Registrar searchCommand(
    "search", {"search QUERY DIR [--limit N] [--format text|csv|jsonl]",
               "the saved pages of DIR that match the words of QUERY, best first (20 unless "
               "--limit says), with the matching words in [brackets]; the index search.dat "
               "beside the pages table is brought up to date first",
               RunSearch});

// "report sites" stands beside "report status|broken" (ResponsesCommands.cpp)
// as a command of two words.
const quarvel::tables::Registrar reportCommand(
    "report sites", {"report sites DIR|--server CONNINFO [--top N] [--format text|csv|jsonl]",
                     "the pages of DIR (or of the server) by site (the top 20 unless --top says) "
                     "and, when the crawl recorded its responses, the requests by status class "
                     "and by outcome",
                     RunReport});

}  // namespace
