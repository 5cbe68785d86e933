// harvik-tables export pages and export sitemap: the saved pages of a
// program folder in the forms other programs read (data/PageExport.h), for a
// spreadsheet or a web server, from a server without a window.

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "FolderTables.h"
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

int RunExportPages(const std::vector<std::string>& args) {
  if (args.size() < 2) throw UsageError("export pages takes a file and a folder");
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
  const std::filesystem::path pages = PagesFileOf(args[1]);
  quarvel::NullPump pump;
  quarvel::SystemClock clock;
  quarvel::tables::TerminalGauge gauge("Exporting PAGES...", clock);
  const std::int64_t count =
      quarvel::ExportPages(pages, args[0], format, filter, {pump, clock, gauge});
  gauge.End();
  std::cout << "exported " << count << (count == 1 ? " page" : " pages") << " to " << args[0]
            << "\n";
  return 0;
}

int RunExportSitemap(const std::vector<std::string>& args) {
  if (args.size() != 2 && !(args.size() == 4 && args[2] == "--base")) {
    throw UsageError("export sitemap takes a file and a folder (and --base URL)");
  }
  quarvel::SitemapOptions options;
  if (args.size() == 4) options.base = args[3];
  const std::filesystem::path pages = PagesFileOf(args[1]);
  quarvel::NullPump pump;
  quarvel::SystemClock clock;
  quarvel::tables::TerminalGauge gauge("Exporting SITEMAP...", clock);
  const quarvel::SitemapResult result =
      quarvel::ExportSitemap(pages, args[0], options, {pump, clock, gauge});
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
    {"export pages FILE DIR [--format csv|jsonl] [--site HOST] [--match TEXT]",
     "writes the saved pages of DIR (bound by its harvik.ini) to FILE with every field, as CSV "
     "(RFC 4180, a header row) or JSON Lines, in UTF-8; --site takes the pages of one host, "
     "--match those whose title, description, keywords or URL hold TEXT",
     RunExportPages});
const quarvel::tables::Registrar exportSitemapCommand(
    "export sitemap",
    {"export sitemap FILE DIR [--base URL]",
     "writes the saved pages of DIR to FILE as a sitemap (sitemaps.org); past 50,000 addresses "
     "or 50 MB the sitemaps are numbered files beside FILE (FILE-1.xml, ...) and FILE is their "
     "index, which names them under URL (default: the origin of the first page)",
     RunExportSitemap});

}  // namespace
