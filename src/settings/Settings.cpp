#include "settings/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/Installation.h"
#include "base/ProgramFolder.h"
#include "base/TextSearch.h"
#include "settings/PasswordVault.h"

namespace quarvel {
namespace {

[[noreturn]] void FailToRead(const std::filesystem::path& file, const std::string& reason) {
  throw std::runtime_error("Cannot read the settings file \"" + file.string() + "\": " + reason +
                           ".");
}

// The settings file, read whole. A missing file reads like an empty one, so
// that an installation starts with the defaults. A file that is there but
// cannot be read is an error: running on the defaults would drop settings
// the user relies on (the proxy, for one) without a word. The kind of file is
// checked before it is opened, and it is opened without blocking, so that a
// FIFO in its place cannot hang the start.
IniFile ReadSettingsFile(const std::filesystem::path& file) {
  if (file.empty()) return IniFile();
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return IniFile();
    FailToRead(file, std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) FailToRead(file, "it is a folder");
  if (!S_ISREG(st.st_mode)) FailToRead(file, "it is not a regular file");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) FailToRead(file, std::strerror(errno));
  std::string bytes;
  int error = 0;
  // Checked again on the open file: it may have been replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else {
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error = errno;
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  if (error == EINVAL) FailToRead(file, "it is not a regular file");
  if (error != 0) FailToRead(file, std::strerror(error));
  return IniFile(bytes);
}

constexpr size_t kMaxListEntries = 100;
constexpr std::int64_t kDefaultMaxBody = std::int64_t{32} * 1024 * 1024;
constexpr std::int32_t kDefaultMaxRequestSeconds = 300;

// A path is kept in the case the user gave: names on this system are
// case-sensitive, and two files may differ in case alone. Older settings
// files hold the paths upper-cased; binding matches those without regard to
// case when only one file fits (see ResolveInFolder).
void LoadPath(std::string& field, const std::string& value, const char* fallback) {
  field = value;
  if (field.empty()) field = fallback;
}

// A value that is not a number leaves the field as it was; a negative number
// is replaced by the field's fallback when it has one.
void LoadNumber(std::int32_t& field, const std::string& value,
                std::optional<std::int32_t> negativeFallback = std::nullopt) {
  const auto number = IniToInt(value);
  if (!number) return;
  field = *number;
  if (field < 0 && negativeFallback) field = *negativeFallback;
}

// FOLLOWING QUESTION is compared as text: "0" off, "1" on, an empty text or
// one that sorts before "0" on, anything else leaves the flag alone.
void LoadQuestionFlag(std::int32_t& field, const std::string& value) {
  const std::string upper = text::UpperAZ(value);
  if (upper == "0") {
    field = 0;
  } else if (upper == "1" || upper.empty() || static_cast<unsigned char>(upper[0]) < '0') {
    field = 1;
  }
}

// The value cut at every ",". The first empty entry ends the list, and at
// most 100 entries are taken.
std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (!value.empty() && entries.size() < kMaxListEntries) {
    const size_t comma = value.find(',', start);
    const size_t end = comma == std::string::npos ? value.size() : comma;
    if (end == start) break;
    entries.push_back(value.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return entries;
}

void SortList(std::vector<std::string>& list) {
  std::sort(list.begin(), list.end(),
            [](const std::string& a, const std::string& b) { return text::LessNoCase(a, b); });
}

}  // namespace

std::vector<std::string> DefaultSkipExtensions() {
  return {".7z",   ".apk", ".avi",  ".avif",  ".bmp",  ".bz2",  ".css",  ".csv", ".deb",
          ".dmg",  ".doc", ".docx", ".eot",   ".epub", ".exe",  ".flac", ".gif", ".gz",
          ".ico",  ".iso", ".jpeg", ".jpg",   ".js",   ".json", ".m4a",  ".m4v", ".mjs",
          ".mkv",  ".mov", ".mp3",  ".mp4",   ".mpeg", ".mpg",  ".msi",  ".odp", ".ods",
          ".odt",  ".ogg", ".otf",  ".pdf",   ".png",  ".ppt",  ".pptx", ".rar", ".rpm",
          ".rtf",  ".svg", ".tar",  ".tgz",   ".tif",  ".tiff", ".ttf",  ".wav", ".webm",
          ".webp", ".wmv", ".woff", ".woff2", ".xls",  ".xlsx", ".xml",  ".xz",  ".zip"};
}

namespace {

std::vector<std::string> LoadList(const std::string& value, bool alphabetical,
                                  std::vector<std::string> whenEmpty = {}) {
  std::vector<std::string> list = value.empty() ? std::move(whenEmpty) : SplitList(value);
  if (alphabetical) SortList(list);
  return list;
}

std::string JoinList(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += list[i];
  }
  return out;
}

const char* Flag(bool on) {
  return on ? "1" : "0";
}

}  // namespace

std::filesystem::path SettingsFilePath() {
  return ResolveInFolder(ProgramFolder(), "harvik.ini");
}

std::string DefaultUserAgent() {
  return std::string("Quarvel v1.8b Beta 1 (") + kMakerHost + ")";
}

std::int32_t TimeoutFromText(const std::string& text) {
  return DecimalToInt(text).value_or(30);
}

bool HoldsSettings(const IniFile& ini) {
  static constexpr const char* kSections[] = {
      "PATHS",   "OUTPUT", "FOLLOWING", "FILTER1",    "FILTER2", "FILTER3", "TARGETED",
      "OPTIONS", "PROXY",  "DEPTH",     "CONNECTION", "MISC",    "QUE"};
  return std::any_of(std::begin(kSections), std::end(kSections),
                     [&](const char* section) { return ini.HasSection(section); });
}

std::string ForeignSettingsText(const std::filesystem::path& file) {
  return "The settings file " + file.string() +
         " holds no settings (no [PATHS], [OPTIONS], [PROXY] or other known section): the "
         "program runs on the defaults and leaves the file as it is.";
}

SettingsFileKind LoadSettings(CrawlSettings& settings, const std::filesystem::path& file,
                              bool startup) {
  std::error_code ec;
  const bool present = !file.empty() && std::filesystem::exists(file, ec);
  const IniFile ini = ReadSettingsFile(file);
  LoadSettings(settings, ini, startup);
  if (!present) return SettingsFileKind::Missing;
  return HoldsSettings(ini) ? SettingsFileKind::Settings : SettingsFileKind::Foreign;
}

void LoadSettings(CrawlSettings& s, const IniFile& ini, bool startup) {
  auto read = [&ini](const char* section, const char* key) { return ini.ReadString(section, key); };

  LoadPath(s.DatabaseFile, read("PATHS", "DATABASE"), "harvik.dat");
  LoadPath(s.QueFile, read("PATHS", "QUE"), "que.dat");
  LoadPath(s.TrackFile, read("PATHS", "TRACK"), "track.dat");
  s.TableServer = read("PATHS", "SERVER");
  s.SharedQue = IniToInt(read("PATHS", "SHARED")) == 1 ? 1 : 0;
  const auto lease = IniToInt(read("PATHS", "LEASE"));
  s.LeaseSeconds = lease && *lease >= 1 ? std::min(*lease, CrawlSettings::kMaxLeaseSeconds)
                                        : CrawlSettings::kDefaultLeaseSeconds;
  LoadPath(s.ResponsesFile, read("PATHS", "RESPONSES"), "responses.dat");

  LoadNumber(s.TitleCutOff, read("OUTPUT", "CUTOFF"), 70);
  LoadNumber(s.DescriptionLength, read("OUTPUT", "DESCLEN"), 0);
  LoadNumber(s.OldestYear, read("OUTPUT", "DATE"), 1998);
  LoadNumber(s.SaveLastModified, read("OUTPUT", "B1"), 1);
  LoadNumber(s.IncludeUnknownDates, read("OUTPUT", "B2"), 1);
  LoadNumber(s.DescriptionRequired, read("OUTPUT", "B3"), 0);
  LoadNumber(s.MetaDescriptionFirst, read("OUTPUT", "B4"), 0);

  s.DomainExtensions = LoadList(read("FOLLOWING", "EXT1"), true, {".com", ".edu", ".net", ".org"});
  s.PageExtensions = LoadList(read("FOLLOWING", "EXT2"), true, {".htm", ".html", ".asp", ".cfm"});
  s.SkipExtensions = LoadList(read("FOLLOWING", "SKIPEXT"), true, DefaultSkipExtensions());
  s.ExcludeKeywords = LoadList(read("FILTER1", "KEYWORDS1"), false);
  s.ExcludeSaveDomains = LoadList(read("FILTER2", "DOMAINS1"), false);
  s.NoFollowDomains = LoadList(read("FILTER3", "DOMAINS"), false);
  s.TargetedKeywords = LoadList(read("TARGETED", "KEYWORDS2"), false);

  // The three main-window flags come from the file at start-up only; later
  // the check boxes hold what the user clicked.
  const std::string follow = read("OPTIONS", "FOLLOW");
  if (startup) {
    const auto number = IniToInt(follow);
    s.FollowLinks = number ? *number : 1;
  }
  LoadQuestionFlag(s.FollowQuestionLinks, read("FOLLOWING", "QUESTION"));
  const std::string noIndex = read("OPTIONS", "NOINDEX");
  const std::string internal = read("OPTIONS", "INTERNAL");
  if (startup) {
    LoadNumber(s.ObeyNoIndex, noIndex, 1);
    LoadNumber(s.InternalOnly, internal, 0);
  }

  s.ProxyAddress = text::UpperAZ(read("PROXY", "ADDRESS"));
  LoadNumber(s.ProxyPort, read("PROXY", "PORT"));
  // Proxy logins are case-sensitive: the name and the password are kept
  // exactly as stored.
  s.ProxyUserName = read("PROXY", "NAME");
  s.ProxyPasswordProblem.clear();
  s.ProxyPassword = UnprotectPassword(read("PROXY", "PASSWORD"), &s.ProxyPasswordProblem);
  LoadNumber(s.UseProxy, read("PROXY", "ENABLED"));

  LoadNumber(s.MaxDepth, read("DEPTH", "DEPTH"));
  LoadNumber(s.MaxPages, read("DEPTH", "MAXPAGES"));

  s.TimeoutSeconds = text::UpperAZ(read("CONNECTION", "TIMEOUT"));
  if (s.TimeoutSeconds.empty()) s.TimeoutSeconds = "30";
  s.TimeoutLimit = TimeoutFromText(s.TimeoutSeconds);
  const auto parallel = IniToInt(read("CONNECTION", "PARALLEL"));
  s.Parallel = parallel && *parallel >= 2 ? std::min(*parallel, CrawlSettings::kMaxParallel) : 1;
  const auto perHost = IniToInt(read("CONNECTION", "PERHOST"));
  s.PerHost = perHost && *perHost >= 1 ? std::min(*perHost, CrawlSettings::kMaxPerHost) : 2;
  const auto workers = IniToInt(read("CONNECTION", "WORKERS"));
  s.Workers = workers && *workers >= 1 ? std::min(*workers, CrawlSettings::kMaxWorkers) : 0;
  s.CycleFirst = IniToInt(read("CONNECTION", "CYCLEFIRST")) == 1 ? 1 : 0;
  s.GatherLog = IniToInt(read("CONNECTION", "GATHERLOG")) == 1 ? 1 : 0;
  const auto hostGap = IniToInt(read("CONNECTION", "HOSTGAP"));
  s.HostGapMs = hostGap && *hostGap >= 0 ? std::min(*hostGap, CrawlSettings::kMaxHostGapMs) : 0;
  // Only 1 turns these on, so that without the keys requests stay as before.
  s.Compress = IniToInt(read("CONNECTION", "COMPRESS")) == 1 ? 1 : 0;
  s.Http2 = IniToInt(read("CONNECTION", "HTTP2")) == 1 ? 1 : 0;
  s.Cookies = IniToInt(read("CONNECTION", "COOKIES")) == 1 ? 1 : 0;
  s.CookieFile = read("CONNECTION", "COOKIEFILE");
  s.UserAgent = read("MISC", "USERAGENT");
  if (s.UserAgent.empty()) s.UserAgent = DefaultUserAgent();

  s.SearchEngines = LoadList(read("QUE", "ENGINES"), true);
  LoadNumber(s.RequireAllTargeted, read("TARGETED", "ALL"));

  // A flag of the options dialog, taken at every load. Only 1 turns it on, so
  // that without the key the robot keeps its original robots rules.
  s.RobotsRfc = IniToInt(read("OPTIONS", "ROBOTSRFC")) == 1 ? 1 : 0;
  // Likewise the status code: without the key pages are judged as before.
  s.JudgeByStatus = IniToInt(read("OPTIONS", "STATUS")) == 1 ? 1 : 0;
  // Likewise secure sites: without the key only "http://" links are followed.
  s.FollowHttps = IniToInt(read("FOLLOWING", "HTTPS")) == 1 ? 1 : 0;
  // And sitemaps: without the key no sitemap is asked for.
  s.Sitemaps = IniToInt(read("FOLLOWING", "SITEMAPS")) == 1 ? 1 : 0;
  // And pages read by HTML's rules: without the key, as they always were.
  s.HtmlStandard = IniToInt(read("OUTPUT", "HTMLSTANDARD")) == 1 ? 1 : 0;
  // And links as browsers resolve them: without the key, found as before.
  s.UrlStandard = IniToInt(read("FOLLOWING", "URLSTANDARD")) == 1 ? 1 : 0;
  // A path, kept as written (names are case-sensitive here).
  s.CaFile = read("MISC", "CAFILE");

  // The body limit is an installation setting. A limit below one byte would
  // refuse every page, so it counts as not given.
  const auto maxBody = IniToInt(read("MISC", "MAXBODY"));
  s.MaxBodyBytes = maxBody && *maxBody > 0 ? *maxBody : kDefaultMaxBody;
  // The total time limit of a request, likewise: below one second no request
  // could finish.
  const auto maxTime = IniToInt(read("MISC", "MAXTIME"));
  s.MaxRequestSeconds = maxTime && *maxTime >= 1 ? *maxTime : kDefaultMaxRequestSeconds;
}

void SaveSettings(const SettingsForm& form, const MainFlags& flags,
                  const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(file, ec);
  auto write = [&](const char* section, const char* key, const std::string& value) {
    try {
      WriteIniString(file, section, key, value);
    } catch (const std::system_error& e) {
      throw std::system_error(
          e.code(), "The settings file " + (ec ? file : full).string() + " cannot be written");
    }
  };

  // The paths are written as typed, like the proxy login below.
  write("PATHS", "DATABASE", form.DatabaseFile);
  write("PATHS", "QUE", form.QueFile);
  write("PATHS", "TRACK", form.TrackFile);
  if (form.TableServer) write("PATHS", "SERVER", *form.TableServer);
  if (form.SharedQue) write("PATHS", "SHARED", Flag(*form.SharedQue));
  if (form.LeaseSeconds) write("PATHS", "LEASE", std::to_string(*form.LeaseSeconds));
  if (form.ResponsesFile) write("PATHS", "RESPONSES", *form.ResponsesFile);
  write("FOLLOWING", "QUESTION", Flag(form.FollowQuestionLinks));
  if (form.FollowHttps) write("FOLLOWING", "HTTPS", Flag(*form.FollowHttps));
  if (form.Sitemaps) write("FOLLOWING", "SITEMAPS", Flag(*form.Sitemaps));
  write("OPTIONS", "FOLLOW", Flag(flags.FollowLinks));
  write("OPTIONS", "NOINDEX", Flag(flags.ObeyNoIndex));
  write("OPTIONS", "INTERNAL", Flag(flags.InternalOnly));
  if (form.RobotsRfc) write("OPTIONS", "ROBOTSRFC", Flag(*form.RobotsRfc));
  if (form.JudgeByStatus) write("OPTIONS", "STATUS", Flag(*form.JudgeByStatus));
  write("OUTPUT", "B2", Flag(form.IncludeUnknownDates));
  write("OUTPUT", "CUTOFF", form.TitleCutOff);
  write("OUTPUT", "DESCLEN", form.DescriptionLength);
  write("OUTPUT", "DATE", form.OldestYear);
  write("DEPTH", "DEPTH", form.MaxDepth);
  write("DEPTH", "MAXPAGES", form.MaxPages);
  write("PROXY", "ADDRESS", form.ProxyAddress);
  write("PROXY", "NAME", form.ProxyUserName);
  // Sealing the password can fail on its own (no configuration folder); the
  // save then stops here like a failed write.
  std::string password;
  try {
    password = ProtectPassword(form.ProxyPassword);
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "The settings file " + (ec ? file : full).string() +
                                          " cannot be written: " + e.what());
  }
  write("PROXY", "PASSWORD", password);
  write("PROXY", "PORT", form.ProxyPort);
  write("CONNECTION", "TIMEOUT", form.TimeoutSeconds);
  if (form.Parallel) write("CONNECTION", "PARALLEL", std::to_string(*form.Parallel));
  if (form.PerHost) write("CONNECTION", "PERHOST", std::to_string(*form.PerHost));
  if (form.HostGapMs) write("CONNECTION", "HOSTGAP", std::to_string(*form.HostGapMs));
  if (form.Workers) write("CONNECTION", "WORKERS", std::to_string(*form.Workers));
  if (form.CycleFirst) write("CONNECTION", "CYCLEFIRST", Flag(*form.CycleFirst));
  if (form.GatherLog) write("CONNECTION", "GATHERLOG", Flag(*form.GatherLog));
  if (form.Compress) write("CONNECTION", "COMPRESS", Flag(*form.Compress));
  if (form.Http2) write("CONNECTION", "HTTP2", Flag(*form.Http2));
  if (form.Cookies) write("CONNECTION", "COOKIES", Flag(*form.Cookies));
  write("MISC", "USERAGENT", form.UserAgent);
  if (form.CaFile) write("MISC", "CAFILE", *form.CaFile);
  write("TARGETED", "ALL", Flag(form.RequireAllTargeted));
  write("OUTPUT", "B1", Flag(form.SaveLastModified));
  write("OUTPUT", "B3", Flag(form.DescriptionRequired));
  write("OUTPUT", "B4", Flag(form.MetaDescriptionFirst));
  if (form.HtmlStandard) write("OUTPUT", "HTMLSTANDARD", Flag(*form.HtmlStandard));
  if (form.UrlStandard) write("FOLLOWING", "URLSTANDARD", Flag(*form.UrlStandard));
  if (form.SkipExtensions) write("FOLLOWING", "SKIPEXT", *form.SkipExtensions);
  write("PROXY", "ENABLED", Flag(form.UseProxy));
  write("FOLLOWING", "EXT1", text::UpperAZ(JoinList(form.DomainExtensions)));
  write("FOLLOWING", "EXT2", JoinList(form.PageExtensions));
  write("FILTER1", "KEYWORDS1", JoinList(form.ExcludeKeywords));
  write("FILTER2", "DOMAINS1", JoinList(form.ExcludeSaveDomains));
  write("FILTER3", "DOMAINS", JoinList(form.NoFollowDomains));
  write("TARGETED", "KEYWORDS2", JoinList(form.TargetedKeywords));
  write("QUE", "ENGINES", JoinList(form.SearchEngines));
}

void SaveMainFlags(const MainFlags& flags, const std::filesystem::path& file) noexcept {
  try {
    WriteIniString(file, "OPTIONS", "FOLLOW", Flag(flags.FollowLinks));
    WriteIniString(file, "OPTIONS", "NOINDEX", Flag(flags.ObeyNoIndex));
    WriteIniString(file, "OPTIONS", "INTERNAL", Flag(flags.InternalOnly));
  } catch (...) {
    // Closing goes on whatever happens to the file.
  }
}

}  // namespace quarvel
