#include "crawl/Sitemaps.h"

#include <expat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <set>

#include "base/TextSearch.h"

namespace quarvel {

namespace {

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = text::LowerAZ(c);
  return out;
}

// The scheme-less authority of an http or https address, lowered; empty
// for any other text.
std::string AuthorityOf(std::string_view url) {
  const std::string lower = Lowered(url.substr(0, std::min<std::size_t>(url.size(), 8)));
  std::size_t start = 0;
  if (lower.rfind("http://", 0) == 0) {
    start = 7;
  } else if (lower.rfind("https://", 0) == 0) {
    start = 8;
  } else {
    return {};
  }
  std::string_view rest = url.substr(start);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // A login before the host is no part of it.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // The scheme's own port is the same host as none.
  const std::string_view defaultPort = start == 7 ? ":80" : ":443";
  if (rest.size() > defaultPort.size() &&
      rest.substr(rest.size() - defaultPort.size()) == defaultPort) {
    rest.remove_suffix(defaultPort.size());
  }
  return Lowered(rest);
}

// The local name of an element: a namespace prefix is dropped (the parser
// runs without namespace processing, so a prefixed sitemap reads alike).
std::string_view LocalName(const XML_Char* name) {
  std::string_view n(name);
  if (const auto colon = n.rfind(':'); colon != std::string_view::npos) n.remove_prefix(colon + 1);
  return n;
}

// The state of one XML reading, reached from expat's callbacks.
class XmlReading {
 public:
  XmlReading(SitemapReading& out, std::string_view sitemapUrl)
      : out_(out), sitemapUrl_(sitemapUrl), parser_(XML_ParserCreate(nullptr)) {
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &XmlReading::Start, &XmlReading::End);
    XML_SetCharacterDataHandler(parser_, &XmlReading::Text);
    XML_SetEntityDeclHandler(parser_, &XmlReading::EntityDeclared);
    // No external entity is ever read: the parser is told not to parse
    // external parameter entities, and no handler would fetch one.
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
  }
  ~XmlReading() { XML_ParserFree(parser_); }
  XmlReading(const XmlReading&) = delete;
  XmlReading& operator=(const XmlReading&) = delete;

  // False once the reading has ended (a fault, an entity, or the end).
  bool Feed(std::string_view bytes, bool last) {
    if (ended_) return false;
    if (XML_Parse(parser_, bytes.data(), static_cast<int>(bytes.size()), last ? 1 : 0) ==
        XML_STATUS_ERROR) {
      if (out_.problem.empty()) {
        out_.problem = "malformed XML at line " +
                       std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " +
                       XML_ErrorString(XML_GetErrorCode(parser_));
      }
      ended_ = true;
      return false;
    }
    if (last && out_.problem.empty() && !rootSeen_) out_.problem = "not a sitemap: no root element";
    return !last;
  }

 private:
  static void Start(void* data, const XML_Char* name, const XML_Char**) {
    auto& self = *static_cast<XmlReading*>(data);
    const std::string_view local = LocalName(name);
    ++self.depth_;
    if (self.depth_ == 1) {
      self.rootSeen_ = true;
      if (local == "sitemapindex") {
        self.out_.index = true;
      } else if (local != "urlset") {
        self.out_.problem = "not a sitemap: the root element is <" + std::string(local) + ">";
        XML_StopParser(self.parser_, XML_FALSE);
      }
    } else if (self.depth_ == 3 && local == "loc") {
      self.inLoc_ = true;
      self.loc_.clear();
    }
  }
  static void End(void* data, const XML_Char*) {
    auto& self = *static_cast<XmlReading*>(data);
    if (self.inLoc_ && self.depth_ == 3) {
      self.inLoc_ = false;
      self.Keep(std::string(Trimmed(self.loc_)));
    }
    --self.depth_;
  }
  static void Text(void* data, const XML_Char* text, int length) {
    auto& self = *static_cast<XmlReading*>(data);
    // A <loc> longer than any fetchable address is cut, not grown without end.
    if (self.inLoc_ && self.loc_.size() < 8192) {
      self.loc_.append(text, static_cast<std::size_t>(length));
    }
  }
  static void EntityDeclared(void* data, const XML_Char*, int, const XML_Char*, int,
                             const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    auto& self = *static_cast<XmlReading*>(data);
    self.out_.problem = "refused: the sitemap declares an entity";
    XML_StopParser(self.parser_, XML_FALSE);
  }

  void Keep(std::string address);

  SitemapReading& out_;
  std::string_view sitemapUrl_;
  XML_Parser parser_;
  int depth_ = 0;
  bool rootSeen_ = false;
  bool inLoc_ = false;
  bool ended_ = false;
  std::string loc_;
  std::size_t kept_ = 0;
};

void LeaveOut(SitemapReading& out, std::string address, std::string_view reason) {
  if (out.leftOut.size() < kSitemapMaxAddresses) {
    out.leftOut.push_back({std::move(address), reason});
  } else {
    ++out.moreLeftOut;
  }
}

// One entry of a sitemap: kept when it is on the sitemap's host and within
// the file's bound.
void KeepAddress(SitemapReading& out, std::string_view sitemapUrl, std::size_t& kept,
                 std::string address) {
  if (address.empty()) return;
  if (AuthorityOf(address).empty()) {
    LeaveOut(out, std::move(address), "not-http");
  } else if (address.find_first_of("\" >") != std::string::npos) {
    LeaveOut(out, std::move(address), "not-a-link");
  } else if (!OnSitemapHost(address, sitemapUrl)) {
    LeaveOut(out, std::move(address), "other-host");
  } else if (kept >= kSitemapMaxAddresses) {
    LeaveOut(out, std::move(address), "over-limit");
  } else {
    ++kept;
    (out.index ? out.sitemaps : out.addresses).push_back(std::move(address));
  }
}

void XmlReading::Keep(std::string address) {
  KeepAddress(out_, sitemapUrl_, kept_, std::move(address));
}

// Feeds `sink` the decoded bytes of `body`, in pieces, up to
// kSitemapMaxBytes; sets `problem` on a broken stream or past the bound.
// `sink` returns false to end early.
void Decode(std::string_view body, std::string& problem,
            const std::function<bool(std::string_view, bool)>& sink) {
  const bool gzip = body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1f &&
                    static_cast<unsigned char>(body[1]) == 0x8b;
  if (!gzip) {
    if (body.size() > kSitemapMaxBytes) {
      problem = "cut at " + std::to_string(kSitemapMaxBytes) + " bytes";
      sink(body.substr(0, kSitemapMaxBytes), false);
      return;
    }
    sink(body, true);
    return;
  }
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    problem = "gzip: cannot start the decoder";
    return;
  }
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  std::array<char, std::size_t{64} * 1024> buffer{};
  std::size_t total = 0;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      problem = std::string("gzip: ") + (z.msg ? z.msg : "broken stream");
      sink({}, true);
      return;
    }
    std::size_t produced = buffer.size() - z.avail_out;
    if (total + produced > kSitemapMaxBytes) {
      produced = kSitemapMaxBytes - total;
      problem = "cut at " + std::to_string(kSitemapMaxBytes) + " decoded bytes";
      sink(std::string_view(buffer.data(), produced), false);
      return;
    }
    total += produced;
    const bool last = rc == Z_STREAM_END;
    if (!sink(std::string_view(buffer.data(), produced), last) || last) return;
    if (rc == Z_BUF_ERROR || (z.avail_in == 0 && produced == 0)) {
      problem = "gzip: the stream ends early";
      sink({}, true);
      return;
    }
  }
}

}  // namespace

bool OnSitemapHost(std::string_view address, std::string_view sitemapUrl) {
  const std::string host = AuthorityOf(address);
  return !host.empty() && host == AuthorityOf(sitemapUrl);
}

SitemapReading ReadSitemap(std::string_view body, std::string_view sitemapUrl) {
  SitemapReading out;
  // A text sitemap is the one that does not start with markup: an address a
  // line. Anything that opens with "<" is read as XML.
  std::string firstBytes;
  std::string decodeProblem;
  bool xml = false;
  bool decided = false;
  std::string textCarry;
  std::size_t kept = 0;
  std::optional<XmlReading> reading;
  Decode(body, decodeProblem, [&](std::string_view piece, bool last) {
    if (!decided) {
      firstBytes.append(piece);
      const std::string_view start = Trimmed(firstBytes);
      // The byte order mark of UTF-8 does not count as text.
      const std::string_view bomless =
          start.rfind("\xEF\xBB\xBF", 0) == 0 ? Trimmed(start.substr(3)) : start;
      if (bomless.empty() && !last) return true;
      decided = true;
      xml = !bomless.empty() && bomless.front() == '<';
      if (!xml && firstBytes.rfind("\xEF\xBB\xBF", 0) == 0) firstBytes.erase(0, 3);
      piece = firstBytes;
      if (xml) reading.emplace(out, sitemapUrl);
    }
    if (xml) return reading->Feed(piece, last);
    textCarry.append(piece);
    std::size_t from = 0;
    for (std::size_t nl; (nl = textCarry.find('\n', from)) != std::string::npos; from = nl + 1) {
      KeepAddress(out, sitemapUrl, kept,
                  std::string(Trimmed(std::string_view(textCarry).substr(from, nl - from))));
    }
    textCarry.erase(0, from);
    if (last) KeepAddress(out, sitemapUrl, kept, std::string(Trimmed(textCarry)));
    return true;
  });
  // A fault of the stream is the first thing to say; the parser's reading
  // of the cut end would only repeat it.
  if (!decodeProblem.empty()) out.problem = decodeProblem;
  return out;
}

std::string SitemapLinksPage(const std::vector<std::string>& addresses) {
  std::string page;
  for (const std::string& address : addresses) {
    page += "<a href=\"";
    page += address;
    page += "\">\n";
  }
  return page;
}

std::vector<std::string> SitemapLinesOf(std::string_view robotsBody) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < robotsBody.size()) {
    std::size_t end = robotsBody.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = robotsBody.size();
    std::string_view line = robotsBody.substr(from, end - from);
    from = end + 1;
    if (const auto hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    line = Trimmed(line);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (Lowered(Trimmed(line.substr(0, colon))) != "sitemap") continue;
    const std::string_view value = Trimmed(line.substr(colon + 1));
    if (!value.empty()) lines.emplace_back(value);
  }
  return lines;
}

std::size_t SitemapWalk::Run(const std::vector<std::string>& start) const {
  std::vector<std::string> pending(start.rbegin(), start.rend());
  std::set<std::string> seen(start.begin(), start.end());
  std::size_t fetched = 0;
  while (!pending.empty() && fetched < kSitemapMaxFiles) {
    if (stopped && stopped()) break;
    const std::string url = std::move(pending.back());
    pending.pop_back();
    ++fetched;
    std::string body;
    try {
      body = fetch(url);
    } catch (const std::exception& e) {
      if (problem) problem(url, e.what());
      continue;
    }
    SitemapReading reading = ReadSitemap(body, url);
    std::string().swap(body);
    if (!reading.problem.empty() && problem) problem(url, reading.problem);
    // An index's sitemaps are read in their order, before what came after
    // the index.
    for (auto it = reading.sitemaps.rbegin(); it != reading.sitemaps.rend(); ++it) {
      if (seen.insert(*it).second) pending.push_back(std::move(*it));
    }
    if (!reading.addresses.empty() && addresses) addresses(url, std::move(reading.addresses));
  }
  if (!pending.empty() && fetched >= kSitemapMaxFiles && problem) {
    problem(pending.back(),
            "left out: past " + std::to_string(kSitemapMaxFiles) + " sitemaps of one site");
  }
  return fetched;
}

}  // namespace quarvel
