#include "data/PageExport.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "base/FileWriter.h"

namespace quarvel {

namespace {

// Pages read in one run (one short read transaction), and the size of the
// pieces handed to the file writer.
constexpr int kRun = 8192;
constexpr size_t kPiece = 1 << 20;

int Percent(std::int64_t done, std::int64_t all) {
  if (all <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>(100, done * 100 / all));
}

// Reads every page that passes `filter` in key order, run by run, handing
// each to `visit` (its field values, valid during the call) and reporting
// progress between runs.
std::int64_t ForEachPage(PageReader& reader, const PageFilter& filter, const ExportPorts& ports,
                         const std::function<void(const std::vector<std::string_view>&)>& visit) {
  // Counted once: a crawl may add pages meanwhile, so the gauge is held at
  // 100 until the end.
  const std::int64_t all = reader.Count();
  ThrottledPump pump(ports.pump, ports.clock);
  std::optional<std::string> after;
  std::int64_t looked = 0, taken = 0;
  const PageReader::PageVisit each = [&](std::int64_t,
                                         const std::vector<std::string_view>& values) {
    visit(values);
    ++taken;
  };
  for (;;) {
    const PageReader::Run run = reader.VisitRun(after, kRun, filter, kRun, each);
    looked += run.looked;
    ports.gauge.SetGauge(Percent(looked, all));
    pump.Pump();
    if (run.end || !run.lastKey) break;
    after = run.lastKey;
  }
  if (taken > 0) ports.gauge.SetGauge(100);
  return taken;
}

bool IsAbsoluteWebAddress(std::string_view url) {
  const auto startsFolded = [&](std::string_view scheme) {
    if (url.size() <= scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
      const char c =
          url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
      if (c != scheme[i]) return false;
    }
    return true;
  };
  return startsFolded("http://") || startsFolded("https://");
}

std::string Origin(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const size_t end = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, end)) + "/";
}

constexpr std::string_view kUrlsetHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
constexpr std::string_view kUrlsetTail = "</urlset>\n";
constexpr std::string_view kIndexHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
constexpr std::string_view kIndexTail = "</sitemapindex>\n";

// The sitemaps of one export: the first is kept in memory until it is
// clear whether the pages fit one file (then it becomes `file` itself) or
// need an index (then it is the first numbered file).
class SitemapWriter {
 public:
  SitemapWriter(std::filesystem::path target, std::optional<mode_t> mode, SitemapOptions options)
      : target_(std::move(target)), mode_(mode), options_(std::move(options)) {
    text_ = kUrlsetHead;
  }

  // False for a page a sitemap cannot list: an address that is not an
  // absolute http(s) one, or longer than the protocol's 2,048 characters.
  bool Add(const std::vector<std::string_view>& values) {
    const std::string_view url = values[static_cast<int>(PageField::URL)];
    const std::string location = SitemapLocation(url);
    if (!IsAbsoluteWebAddress(url) || location.size() > kSitemapMaxLocation) return false;
    std::string entry = "<url><loc>";
    entry += location;
    entry += "</loc>";
    if (const auto date = ParseHttpDate(values[static_cast<int>(PageField::LastModified)])) {
      entry += "<lastmod>";
      entry += W3cDateTime(*date);
      entry += "</lastmod>";
    }
    entry += "</url>\n";
    const auto size = static_cast<std::int64_t>(text_.size() + entry.size() + kUrlsetTail.size());
    if (urls_ > 0 && (urls_ >= options_.maxUrls || size > options_.maxBytes)) EndPart();
    if (firstUrl_.empty()) firstUrl_ = url;
    text_ += entry;
    ++urls_;
    return true;
  }

  // Writes what is left and the index when there are parts; returns the
  // files in the order they were made.
  std::vector<std::filesystem::path> Finish() {
    text_ += kUrlsetTail;
    if (parts_.empty()) {
      ReplaceFileContents(target_, text_, mode_);
      return {target_};
    }
    WritePart();
    std::string base = options_.base.empty() ? Origin(firstUrl_) : options_.base;
    if (!base.empty() && base.back() != '/') base += '/';
    std::string index(kIndexHead);
    for (const std::filesystem::path& part : parts_) {
      index += "<sitemap><loc>";
      index += SitemapLocation(base + part.filename().string());
      index += "</loc></sitemap>\n";
    }
    index += kIndexTail;
    ReplaceFileContents(target_, index, mode_);
    std::vector<std::filesystem::path> files = parts_;
    files.push_back(target_);
    return files;
  }

 private:
  void EndPart() {
    text_ += kUrlsetTail;
    WritePart();
    text_ = kUrlsetHead;
    urls_ = 0;
  }
  void WritePart() {
    const std::filesystem::path part =
        SitemapPartFile(target_, static_cast<int>(parts_.size()) + 1);
    ReplaceFileContents(part, text_, mode_);
    parts_.push_back(part);
  }

  std::filesystem::path target_;
  std::optional<mode_t> mode_;
  SitemapOptions options_;
  std::string text_;
  std::int64_t urls_ = 0;
  std::string firstUrl_;
  std::vector<std::filesystem::path> parts_;
};

}  // namespace

namespace {

// The reader of the pages an export writes, opened once the target is known
// to be writable.
using OpenPages = std::function<std::unique_ptr<PageReader>()>;

OpenPages PagesIn(const std::filesystem::path& pagesFile) {
  return [pagesFile] { return std::make_unique<PageReader>(pagesFile); };
}

OpenPages PagesIn(const PagesOnServer& server) {
  return [server] { return std::make_unique<PageReader>(server); };
}

std::int64_t ExportPagesOf(const OpenPages& open, const std::filesystem::path& file,
                           RecordFormat format, const PageFilter& filter,
                           const ExportPorts& ports) {
  if (format == RecordFormat::Text) {
    throw std::invalid_argument("the pages export writes csv or jsonl");
  }
  std::optional<mode_t> mode;
  const std::filesystem::path target = ExportTarget(file, mode);
  const std::unique_ptr<PageReader> opened = open();
  PageReader& reader = *opened;
  ReplacementFile out(target, mode);
  const std::vector<std::string_view>& names = PageFieldNames();
  std::string piece;
  piece.reserve(kPiece + size_t{64} * 1024);
  if (format == RecordFormat::Csv) AppendCsvRow(piece, names);
  const std::int64_t written =
      ForEachPage(reader, filter, ports, [&](const std::vector<std::string_view>& values) {
        if (format == RecordFormat::Csv) {
          AppendCsvRow(piece, values);
        } else {
          AppendJsonLine(piece, names, values);
        }
        if (piece.size() >= kPiece) {
          out.Append(piece);
          piece.clear();
        }
      });
  out.Append(piece);
  out.Commit();
  return written;
}

}  // namespace

std::int64_t ExportPages(const std::filesystem::path& pagesFile, const std::filesystem::path& file,
                         RecordFormat format, const PageFilter& filter, const ExportPorts& ports) {
  return ExportPagesOf(PagesIn(pagesFile), file, format, filter, ports);
}

std::int64_t ExportPages(const PagesOnServer& server, const std::filesystem::path& file,
                         RecordFormat format, const PageFilter& filter, const ExportPorts& ports) {
  return ExportPagesOf(PagesIn(server), file, format, filter, ports);
}

std::string SitemapLocation(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = AsUtf8(url);
  std::string out;
  out.reserve(utf8.size() + 16);
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '\'':
        out += "&apos;";
        continue;
      default:
        break;
    }
    const bool encode = byte <= 0x20 || byte >= 0x7f || c == '"' || c == '<' || c == '>' ||
                        c == '\\' || c == '^' || c == '`' || c == '{' || c == '|' || c == '}';
    if (encode) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

std::filesystem::path SitemapPartFile(const std::filesystem::path& file, int n) {
  std::filesystem::path part = file;
  part.replace_filename(file.stem().string() + "-" + std::to_string(n) + file.extension().string());
  return part;
}

namespace {

SitemapResult ExportSitemapOf(const OpenPages& open, const std::filesystem::path& file,
                              const SitemapOptions& options, const ExportPorts& ports) {
  std::optional<mode_t> mode;
  const std::filesystem::path target = ExportTarget(file, mode);
  const std::unique_ptr<PageReader> opened = open();
  PageReader& reader = *opened;
  SitemapWriter writer(target, mode, options);
  SitemapResult result;
  const std::int64_t read =
      ForEachPage(reader, PageFilter{}, ports, [&](const std::vector<std::string_view>& values) {
        if (writer.Add(values)) ++result.pages;
      });
  result.skipped = read - result.pages;
  result.files = writer.Finish();
  return result;
}

}  // namespace

SitemapResult ExportSitemap(const std::filesystem::path& pagesFile,
                            const std::filesystem::path& file, const SitemapOptions& options,
                            const ExportPorts& ports) {
  return ExportSitemapOf(PagesIn(pagesFile), file, options, ports);
}

SitemapResult ExportSitemap(const PagesOnServer& server, const std::filesystem::path& file,
                            const SitemapOptions& options, const ExportPorts& ports) {
  return ExportSitemapOf(PagesIn(server), file, options, ports);
}

namespace {

// The format of a page file by its name.
RecordFormat FormatOfFile(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  for (char& c : extension) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return extension == ".jsonl" || extension == ".json" ? RecordFormat::JsonLines
                                                       : RecordFormat::Csv;
}

std::string Counted(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

// Runs the export and says how it ended.
std::string RunPagesExport(PagesExportKind kind, const OpenPages& open, const QueImportPorts& ports,
                           const std::string& file, TransferGauge& gauge) {
  const ExportPorts exportPorts{ports.pump, ports.clock, gauge};
  if (kind == PagesExportKind::Pages) {
    const std::int64_t pages =
        ExportPagesOf(open, file, FormatOfFile(file), PageFilter{}, exportPorts);
    return Counted(pages, " page written", " pages written");
  }
  const SitemapResult result = ExportSitemapOf(open, file, SitemapOptions{}, exportPorts);
  std::string text = Counted(result.pages, " address written", " addresses written");
  if (result.files.size() > 1) {
    text += " in " +
            Counted(static_cast<std::int64_t>(result.files.size()) - 1, " sitemap", " sitemaps") +
            " and their index";
  }
  if (result.skipped > 0) {
    text += "; " + Counted(result.skipped, " page", " pages") +
            " left out (not an http(s) address, or too long)";
  }
  return text;
}

}  // namespace

namespace {

void RunPagesExportIn(PagesExportKind kind, const OpenPages& open, const QueImportPorts& ports,
                      TransferWindow& window) {
  const bool pages = kind == PagesExportKind::Pages;
  window.SetOperationText(pages ? "Exporting PAGES..." : "Exporting SITEMAP...");
  const std::optional<std::string> file =
      ports.prompter.AskSaveFile({pages ? "Export PAGES" : "Export SITEMAP",
                                  pages ? kPagesExportFilter : kSitemapExportFilter});
  if (!file) return;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(*file), ec) &&
      ports.prompter.AskYesNoCancel("OK to overwrite " + *file) != Answer::Yes) {
    return;
  }
  window.ShowModal(*file, [&] {
    window.SetCloseEnabled(false);
    ports.pump.Pump();
    window.SetGauge(0);
    std::string outcome;
    try {
      outcome = RunPagesExport(kind, open, ports, *file, window);
    } catch (const std::exception& e) {
      ports.prompter.ShowMessage(e.what(), MessageIcon::Error);
      outcome = std::string("Stopped: ") + e.what();
    }
    window.ShowOutcome(outcome);
    // Also after a failure: Close is the window's only way out.
    window.SetCloseEnabled(true);
    ports.pump.Pump();
  });
}

}  // namespace

void RunPagesExportCommand(PagesExportKind kind, const std::filesystem::path& pagesFile,
                           const QueImportPorts& ports, TransferWindow& window) {
  RunPagesExportIn(kind, PagesIn(pagesFile), ports, window);
}

void RunPagesExportCommand(PagesExportKind kind, const PagesOnServer& server,
                           const QueImportPorts& ports, TransferWindow& window) {
  RunPagesExportIn(kind, PagesIn(server), ports, window);
}

}  // namespace quarvel
