// harvik-inspect settings: the options record as start-up would load it.

#include <string>
#include <vector>

#include "Commands.h"
#include "settings/Settings.h"

namespace quarvel::inspect {
namespace {

int RunSettings(Args& args) {
  const auto file = args.Value("--ini");
  const bool showPassword = args.Flag("--show-password");
  args.Done();

  CrawlSettings s;
  if (file) {
    LoadSettings(s, std::filesystem::path(*file), true);
  } else {
    LoadSettings(s, IniFile(), true);
  }

  std::vector<std::pair<const char*, std::string>> fields;
  auto text = [&](const char* name, const std::string& value) {
    fields.emplace_back(name, JsonString(value));
  };
  auto number = [&](const char* name, std::int32_t value) {
    fields.emplace_back(name, std::to_string(value));
  };
  auto list = [&](const char* name, const std::vector<std::string>& value) {
    fields.emplace_back(name, JsonStringArray(value));
  };

  text("DatabaseFile", s.DatabaseFile);
  text("QueFile", s.QueFile);
  text("TrackFile", s.TrackFile);
  number("TitleCutOff", s.TitleCutOff);
  number("DescriptionLength", s.DescriptionLength);
  number("OldestYear", s.OldestYear);
  number("SaveLastModified", s.SaveLastModified);
  number("IncludeUnknownDates", s.IncludeUnknownDates);
  number("DescriptionRequired", s.DescriptionRequired);
  number("MetaDescriptionFirst", s.MetaDescriptionFirst);
  number("FollowQuestionLinks", s.FollowQuestionLinks);
  number("RequireAllTargeted", s.RequireAllTargeted);
  number("FollowLinks", s.FollowLinks);
  number("ObeyNoIndex", s.ObeyNoIndex);
  number("InternalOnly", s.InternalOnly);
  text("ProxyAddress", s.ProxyAddress);
  number("ProxyPort", s.ProxyPort);
  text("ProxyUserName", s.ProxyUserName);
  text("ProxyPassword", showPassword || s.ProxyPassword.Empty()
                            ? std::string(s.ProxyPassword.View())
                            : std::string("********"));
  number("UseProxy", s.UseProxy);
  number("MaxDepth", s.MaxDepth);
  number("MaxPages", s.MaxPages);
  text("TimeoutSeconds", s.TimeoutSeconds);
  text("UserAgent", s.UserAgent);
  list("DomainExtensions", s.DomainExtensions);
  list("PageExtensions", s.PageExtensions);
  list("ExcludeKeywords", s.ExcludeKeywords);
  list("ExcludeSaveDomains", s.ExcludeSaveDomains);
  list("NoFollowDomains", s.NoFollowDomains);
  list("TargetedKeywords", s.TargetedKeywords);
  list("SearchEngines", s.SearchEngines);

  std::string out = "{\n";
  for (size_t i = 0; i < fields.size(); ++i) {
    out += "  " + JsonString(fields[i].first) + ": " + fields[i].second;
    out += i + 1 < fields.size() ? ",\n" : "\n";
  }
  out += "}\n";
  WriteOut(out);
  return 0;
}

const Registrar registrar("settings",
                          {"settings [--ini FILE] [--show-password]",
                           "prints the options record after a start-up load of FILE as JSON "
                           "(without --ini: no settings file); the proxy password shows as "
                           "******** unless --show-password is given",
                           RunSettings});

}  // namespace
}  // namespace quarvel::inspect
