#pragma once

// Exports of the saved pages that other programs read: every field as CSV or
// JSON Lines (RecordFormats.h), and the addresses as a sitemap. Both read the
// database file on a read-only connection of their own (PageReader), so a
// crawl running meanwhile is never held up, and write through the one file
// writer: a failed export leaves the old file as it was.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "data/PageRows.h"
#include "data/QueFile.h"
#include "data/RecordFormats.h"
#include "data/Transfer.h"
#include "ports/Clock.h"
#include "ports/EventPump.h"

namespace quarvel {

// Where a long export reports: the gauge after every run of records (0 to
// 100 by the pages read), and the window's messages through the pump.
struct ExportPorts {
  EventPump& pump;
  const Clock& clock;
  TransferGauge& gauge;
};

// Writes the pages of `pagesFile` that pass `filter` to `file` in key order,
// as CSV (a header row of the field names, then a row a page) or JSON Lines
// (an object a page, named by the fields). Returns the pages written. Throws
// EngineError for a table that cannot be read, std::system_error for a file
// that cannot be written; std::invalid_argument for RecordFormat::Text.
std::int64_t ExportPages(const std::filesystem::path& pagesFile, const std::filesystem::path& file,
                         RecordFormat format, const PageFilter& filter, const ExportPorts& ports);
// The same from the pages table of a server; throws EngineError with the
// server's words.
std::int64_t ExportPages(const PagesOnServer& server, const std::filesystem::path& file,
                         RecordFormat format, const PageFilter& filter, const ExportPorts& ports);

// The limits of one sitemap file by the sitemaps protocol.
inline constexpr std::int64_t kSitemapMaxUrls = 50000;
inline constexpr std::int64_t kSitemapMaxBytes = std::int64_t{50} * 1024 * 1024;
// The longest address a sitemap lists.
inline constexpr size_t kSitemapMaxLocation = 2048;

struct SitemapOptions {
  // Where the numbered files will be served from, for the index's <loc>
  // ("http://example.org/maps/"); empty: the origin of the first page.
  std::string base;
  std::int64_t maxUrls = kSitemapMaxUrls;
  std::int64_t maxBytes = kSitemapMaxBytes;
};

struct SitemapResult {
  std::int64_t pages = 0;    // addresses listed
  std::int64_t skipped = 0;  // pages left out: not an http(s) address, or too long
  // The files written: `file` alone, or the numbered sitemaps and then
  // `file`, their index.
  std::vector<std::filesystem::path> files;
};

// The address of a page as a sitemap's <loc> holds it: made UTF-8, the
// bytes a URL may not hold as they are (spaces, controls, quotes, angle
// brackets and everything past ASCII) percent-encoded, then &, ', ", < and >
// as XML entities.
std::string SitemapLocation(std::string_view url);
// The numbered file `n` (1-based) beside `file`: maps/site.xml -> maps/site-1.xml.
std::filesystem::path SitemapPartFile(const std::filesystem::path& file, int n);

// Writes the saved pages of `pagesFile` to `file` as a sitemap: one <url> a
// page in key order (pages whose address a sitemap cannot hold are left out
// and counted), with a <lastmod> in W3C form when its LastModified
// reads as a date. When the pages pass a file's limits, they go into
// numbered files beside `file` and `file` becomes the sitemap index that
// lists them.
SitemapResult ExportSitemap(const std::filesystem::path& pagesFile,
                            const std::filesystem::path& file, const SitemapOptions& options,
                            const ExportPorts& ports);
SitemapResult ExportSitemap(const PagesOnServer& server, const std::filesystem::path& file,
                            const SitemapOptions& options, const ExportPorts& ports);

// Export Data > Pages... and Sitemap...: ask for the file to write (asking
// "OK to overwrite %s" when it exists; anything but Yes stops), then run the
// export in the progress window, which says how it ended. A page file whose
// name ends in ".jsonl" or ".json" is written as JSON Lines, any other as
// CSV.
enum class PagesExportKind { Pages, Sitemap };
inline constexpr const char* kPagesExportFilter =
    "CSV Files (*.csv)|*.csv|JSON Lines (*.jsonl)|*.jsonl|All Files (*.*)|*.*";
inline constexpr const char* kSitemapExportFilter = "Sitemaps (*.xml)|*.xml|All Files (*.*)|*.*";
void RunPagesExportCommand(PagesExportKind kind, const std::filesystem::path& pagesFile,
                           const QueImportPorts& ports, TransferWindow& window);
// The same with the pages on a server ([PATHS] SERVER).
void RunPagesExportCommand(PagesExportKind kind, const PagesOnServer& server,
                           const QueImportPorts& ports, TransferWindow& window);

}  // namespace quarvel
