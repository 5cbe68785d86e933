// harvik-tables export pages and export sitemap: the saved pages of a
// program folder in the forms other programs read (data/PageExport.h), for a
// spreadsheet or a web server, from a server without a window.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "FolderTables.h"
#include "ServerOption.h"
#include "TablesCommands.h"
#include "TerminalGauge.h"
#include "base/ProgramFolder.h"
#include "data/DataFiles.h"
#include "data/PageExport.h"
#include "ports/ConsolePorts.h"
#include "settings/CrawlSettings.h"
#include "settings/Settings.h"

namespace {

using quarvel::tables::UsageError;

// The database file of the program folder `folder`, bound by its
// harvik.ini as the program binds it.
std::filesystem::path PagesFileOf(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    throw std::runtime_error("not a folder: " + folder.string());
  }
  return quarvel::tables::TableFilesOf(folder).pages;
}

// The value after an option such as --site; throws when it is missing.
const std::string& OptionValue(const std::vector<std::string>& args, size_t& i) {
  if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
  return args[++i];
}

// The pages of the folder args[1], or with --server CONNINFO among `args`
// (taken out of them) those of that server; the folder is then left out.
struct PagesSource {
  std::optional<std::string> server;
  std::filesystem::path file;
};

PagesSource TakePagesSource(std::vector<std::string>& args, const char* command) {
  PagesSource source;
  source.server = quarvel::tables::TakeServerOption(args);
  if (source.server) {
    // The folder's place stays, so the options come at the same places.
    args.insert(
        args.begin() + std::min<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(args.size())),
        std::string());
  }
  if (args.size() < 2) {
    throw UsageError(std::string(command) + " takes a file and a folder or --server CONNINFO");
  }
  if (!source.server) source.file = PagesFileOf(args[1]);
  return source;
}

int RunExportPages(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  const PagesSource source = TakePagesSource(args, "export pages");
  quarvel::RecordFormat format = quarvel::RecordFormat::Csv;
  quarvel::PageFilter filter;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--format") {
      const std::string& word = OptionValue(args, i);
      if (!quarvel::ParseRecordFormat(word, format) || format == quarvel::RecordFormat::Text) {
        throw UsageError("--format takes csv or jsonl, not \"" + word + "\"");
      }
    } else if (args[i] == "--site") {
      filter.site = OptionValue(args, i);
    } else if (args[i] == "--match") {
      filter.match = OptionValue(args, i);
    } else {
      throw UsageError("unknown option of export pages: " + args[i]);
    }
  }
  quarvel::NullPump pump;
  quarvel::SystemClock clock;
  quarvel::tables::TerminalGauge gauge("Exporting PAGES...", clock);
  const quarvel::ExportPorts ports{pump, clock, gauge};
  const std::int64_t count =
      source.server ? quarvel::ExportPages(quarvel::PagesOnServer{*source.server}, args[0], format,
                                           filter, ports)
                    : quarvel::ExportPages(source.file, args[0], format, filter, ports);
  gauge.End();
  std::cout << "exported " << count << (count == 1 ? " page" : " pages") << " to " << args[0]
            << "\n";
  return 0;
}

int RunExportSitemap(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  const PagesSource source = TakePagesSource(args, "export sitemap");
  if (args.size() != 2 && !(args.size() == 4 && args[2] == "--base")) {
    throw UsageError(
        "export sitemap takes a file and a folder or --server CONNINFO (and --base URL)");
  }
  quarvel::SitemapOptions options;
  if (args.size() == 4) options.base = args[3];
  quarvel::NullPump pump;
  quarvel::SystemClock clock;
  quarvel::tables::TerminalGauge gauge("Exporting SITEMAP...", clock);
  const quarvel::ExportPorts ports{pump, clock, gauge};
  const quarvel::SitemapResult result =
      source.server
          ? quarvel::ExportSitemap(quarvel::PagesOnServer{*source.server}, args[0], options, ports)
          : quarvel::ExportSitemap(source.file, args[0], options, ports);
  gauge.End();
  std::cout << "exported " << result.pages << (result.pages == 1 ? " page" : " pages") << " to "
            << args[0];
  if (result.files.size() > 1) {
    std::cout << " (an index of " << result.files.size() - 1 << " sitemaps)";
  }
  if (result.skipped > 0) {
    std::cout << "; " << result.skipped << " left out (not an http(s) address, or too long)";
  }
  std::cout << "\n";
  return 0;
}

const quarvel::tables::Registrar exportPagesCommand(
    "export pages",
    {"export pages FILE DIR|--server CONNINFO [--format csv|jsonl] [--site HOST] [--match TEXT]",
     "writes the saved pages of DIR (bound by its harvik.ini, or those of the server) to FILE "
     "with every field, as CSV (RFC 4180, a header row) or JSON Lines, in UTF-8; --site takes "
     "the pages of one host, --match those whose title, description, keywords or URL hold TEXT",
     RunExportPages});
const quarvel::tables::Registrar exportSitemapCommand(
    "export sitemap",
    {"export sitemap FILE DIR|--server CONNINFO [--base URL]",
     "writes the saved pages of DIR (or of the server) to FILE as a sitemap (sitemaps.org); "
     "past 50,000 addresses "
     "or 50 MB the sitemaps are numbered files beside FILE (FILE-1.xml, ...) and FILE is their "
     "index, which names them under URL (default: the origin of the first page)",
     RunExportSitemap});

}  // namespace
