#pragma once

// The settings file "harvik.ini" in the program's folder: LoadSettings fills
// CrawlSettings from it, SaveSettings writes every option from the options
// dialog, SaveMainFlags writes the three main-window flags on close.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/CrawlSettings.h"
#include "settings/IniFile.h"

namespace quarvel {

// The settings file of the program's folder (matched without regard to case).
std::filesystem::path SettingsFilePath();

// "Quarvel v1.8b Beta 1 (" + the maker's host + ")".
std::string DefaultUserAgent();

// The starting list of FOLLOWING SKIPEXT: the extensions of images, archives
// and programs, audio and video, fonts, style sheets, scripts and documents.
std::vector<std::string> DefaultSkipExtensions();

// The connection time-out in whole seconds from its stored text: a decimal
// integer (an optional sign and digits only), 30 when the text is not one.
std::int32_t TimeoutFromText(const std::string& text);

// What LoadSettings found at the file's name.
enum class SettingsFileKind {
  Missing,   // no file: the defaults, and the first save creates it
  Settings,  // a file with at least one section of the settings
  Foreign,   // a file without any: random bytes, an empty file, lines
             // without a section header, another program's file
};

// Reads the file into `settings` by the load rules. `startup` is true for the
// first load only: FollowLinks, ObeyNoIndex and InternalOnly are taken from
// the file then and left alone by later loads. A missing file reads like an
// empty one, and so does a foreign one (which the caller should name to the
// user and not write into). Never throws for bad content; a file that is
// there but cannot be read (a folder, a FIFO, no permission) throws
// std::runtime_error naming it.
SettingsFileKind LoadSettings(CrawlSettings& settings, const std::filesystem::path& file,
                              bool startup);
// Whether the file holds any section of the settings.
bool HoldsSettings(const IniFile& ini);
// What the user is told about a foreign settings file `file`.
std::string ForeignSettingsText(const std::filesystem::path& file);
// The same rules over a file already read.
void LoadSettings(CrawlSettings& settings, const IniFile& ini, bool startup);

// The three check boxes of the main window.
struct MainFlags {
  bool FollowLinks = true;
  bool ObeyNoIndex = false;
  bool InternalOnly = false;
};

// What the options dialog hands to SaveSettings: the texts of its boxes as
// typed, its check boxes and its lists.
struct SettingsForm {
  std::string DatabaseFile, QueFile, TrackFile;
  // PATHS SERVER from the Paths tab's "Tables on a server"; unset by a
  // dialog without it, so that its OK keeps the stored string.
  std::optional<std::string> TableServer;
  // PATHS SHARED and LEASE from the Paths tab's "Share the server's que
  // with other robots" and its lease time; unset keeps the stored values.
  std::optional<bool> SharedQue;
  std::optional<std::int32_t> LeaseSeconds;
  std::string TitleCutOff, DescriptionLength, OldestYear;
  bool SaveLastModified = false, IncludeUnknownDates = false, DescriptionRequired = false,
       MetaDescriptionFirst = false, FollowQuestionLinks = false, RequireAllTargeted = false,
       UseProxy = false;
  std::string ProxyAddress, ProxyPort, ProxyUserName, ProxyPassword;
  std::string MaxDepth, MaxPages, TimeoutSeconds, UserAgent;
  // PATHS RESPONSES as typed; unset by a dialog without its box, so that
  // its OK leaves the stored path as it is.
  std::optional<std::string> ResponsesFile;
  // The robots standard check box (OPTIONS ROBOTSRFC). Unset by a dialog that
  // has no such box, so that its OK leaves the stored flag as it is.
  std::optional<bool> RobotsRfc;
  // The status-code check box (OPTIONS STATUS), likewise.
  std::optional<bool> JudgeByStatus;
  // The secure-sites check box (FOLLOWING HTTPS), likewise.
  std::optional<bool> FollowHttps;
  // The sitemaps check box (FOLLOWING SITEMAPS), likewise.
  std::optional<bool> Sitemaps;
  // The HTML reading check box (OUTPUT HTMLSTANDARD), likewise.
  std::optional<bool> HtmlStandard;
  // The link resolution check box (FOLLOWING URLSTANDARD) and the skipped
  // extensions as typed (FOLLOWING SKIPEXT), likewise.
  std::optional<bool> UrlStandard;
  std::optional<std::string> SkipExtensions;
  // MISC CAFILE, which no dialog shows: written only when set, so that a
  // save keeps the trust file the installation names.
  std::optional<std::string> CaFile;
  // CONNECTION PARALLEL, PERHOST and HOSTGAP (milliseconds) from the
  // Connection tab's spin boxes; unset by a dialog without them, so that its
  // OK keeps the stored values.
  std::optional<std::int32_t> Parallel, PerHost, HostGapMs;
  // CONNECTION WORKERS from the Connection tab's spin box; unset keeps it.
  std::optional<std::int32_t> Workers;
  // CONNECTION CYCLEFIRST from the Connection tab's check box; unset keeps it.
  std::optional<bool> CycleFirst;
  // CONNECTION GATHERLOG from the Connection tab's check box; unset keeps it.
  std::optional<bool> GatherLog;
  // CONNECTION COMPRESS, HTTP2 and COOKIES from the Connection tab's check
  // boxes; unset by a dialog without them, so that its OK keeps the flags.
  std::optional<bool> Compress, Http2, Cookies;
  std::vector<std::string> DomainExtensions, PageExtensions, ExcludeKeywords, ExcludeSaveDomains,
      NoFollowDomains, TargetedKeywords, SearchEngines;
};

// Writes every key in the save order. A failed write throws std::system_error
// naming the file's full path; the keys written before it stay written.
void SaveSettings(const SettingsForm& form, const MainFlags& flags,
                  const std::filesystem::path& file);

// Writes OPTIONS FOLLOW, NOINDEX, INTERNAL; failures are ignored.
void SaveMainFlags(const MainFlags& flags, const std::filesystem::path& file) noexcept;

}  // namespace quarvel
