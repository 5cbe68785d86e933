#pragma once

// The search-engine que builder: sends the targeted keywords to each search
// engine of the list in turn, harvests the links of the result pages and
// puts those that are absolute "http://" (or, with secure sites followed,
// "https://") addresses, new, and not pointing to a search engine or an
// advertising server into the que and track tables. It keeps nothing
// between runs.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/DataFiles.h"
#include "data/TableEngine.h"
#include "ports/Clock.h"
#include "ports/EventPump.h"
#include "ports/Prompter.h"
#include "quebuilder/ResultPages.h"

namespace quarvel {

// ExcludedHarvestDomains: a harvested link that contains one of these (both
// sides lower case) is not kept. Result pages are full of links back to the
// search engines and portals themselves and to an advertising server; none
// of them is a start address worth crawling. One advertising server, then
// seven search engines and portals.
inline constexpr std::array<std::string_view, 8> ExcludedHarvestDomains = {
    "doubleclick.net", "google.com", "yahoo.com", "bing.com",
    "msn.com",         "aol.com",    "ask.com",   "duckduckgo.com",
};

// The short name of a query address, used in the status text and to skip
// the engine's own links: the address cut before its first "/" at or after
// position 8 (scheme and host), or the whole address when it has none there;
// then everything up to and including its first "." dropped
// ("http://www.engine.example/find?q=!keywords!" gives "engine.example").
// With `https`, the "/" of an "https://" address is looked for one position
// later, so that its name is its host too and not "https:/".
std::string EngineName(std::string_view engineAddress, bool https = false);

// The text that replaces "!keywords!": the keywords in order, each followed
// by "+" (and preceded by "%2B" when all words are required), the last "+"
// dropped, then every space replaced by "+".
std::string KeywordQuery(const std::vector<std::string>& keywords, bool allWords);

// The engine address with every "!keywords!" (exact, case-sensitive)
// replaced by the keyword query; no other encoding.
std::string RequestAddress(std::string_view engineAddress, std::string_view keywordQuery);

// The status texts of lblQue.
std::string BuildingFromText(std::string_view engineName);
inline constexpr const char* kFinishedBuildingQue = "Finished building que.";
inline constexpr const char* kNoTargetedKeywords =
    "You must have keywords specified in the Targeted tab before using this.";

// The window of the builder: its status label and the five buttons (Build,
// Add, Remove, OK, Cancel) that are disabled while a build runs.
class QueBuildView {
 public:
  virtual ~QueBuildView() = default;
  virtual void SetQueStatus(const std::string& text) = 0;
  virtual void SetBuildRunning(bool running) = 0;
};

// What one harvest needs: the result page, the engine's name, the open que
// and track tables, and the pump with the stop flag of the build.
struct HarvestContext {
  const std::string& page;
  const std::string& engineName;
  Table& que;
  Table& track;
  EventPump* pump = nullptr;
  const bool* stopFlag = nullptr;
  // FollowHttps: "https://" links are kept like "http://" ones.
  bool followHttps = false;
};

struct HarvestCount {
  std::int64_t candidates = 0;  // "href=" values looked at
  std::int64_t kept = 0;        // appended to the que and the track table
};

// Harvests the links of one result page: every "href=" value, shaped as link
// extraction shapes it and without a final "/", is kept when it contains no
// "," and no "?", starts with "http://" (or "https://" with followHttps; in
// any case), contains no ";", is neither in the track nor in the que table,
// contains none of the ExcludedHarvestDomains and does not contain the
// engine's name (tested in this order, without regard to case). A kept link is appended to the que
// table, then to the track table. A refusal for the unique key means the
// address became known meanwhile and is passed over; every other table
// error ends the harvest with that error. Pumps every few candidates and
// ends early when the stop flag is set.
HarvestCount HarvestLinks(const HarvestContext& context);

struct QueBuildPorts {
  QueBuildView& view;
  Prompter& prompter;
  EventPump& pump;
};

// The lists a build works on: the engine list and the targeted keywords as
// the dialog shows them (unsaved edits included), or as the settings file
// holds them for the command line.
struct QueBuildLists {
  const std::vector<std::string>& engines;
  const std::vector<std::string>& targeted;
  bool allWords = false;
  // FollowHttps as the dialog shows it (or the settings file holds it).
  bool followHttps = false;
};

class QueBuilder {
 public:
  QueBuilder(DataFiles& data, ResultPageSource& pages, QueBuildPorts ports);
  QueBuilder(const QueBuilder&) = delete;
  QueBuilder& operator=(const QueBuilder&) = delete;

  // "Build Que File Now". Disables the five buttons; without targeted
  // keywords says so; else for each engine requests its result page and
  // harvests it into the tables (opened for that harvest alone, never during
  // a request); shows "Finished building que."; enables the buttons again,
  // also when a table error ends the build (the error is thrown on).
  // Returns the number of links kept.
  std::int64_t BuildQue(const QueBuildLists& lists);
  // Ends the running build at once: the request in progress is aborted, the
  // harvest stops at its next pump, no further engine is asked. The links
  // kept so far stay. Does nothing when no build runs.
  void Stop();
  bool Running() const { return running_; }

 private:
  DataFiles& data_;
  ResultPageSource& pages_;
  QueBuildPorts ports_;
  bool running_ = false;
  bool stopFlag_ = false;
};

}  // namespace quarvel
