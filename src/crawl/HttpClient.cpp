#include "crawl/HttpClient.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace quarvel {

namespace {

// How long the wait loop sleeps in the network poll before it pumps again.
constexpr int PollMilliseconds = 40;
// The header lines of one response may not pass this many bytes in all; a
// server that sends headers without end fails the request instead of filling
// memory.
constexpr std::size_t MaxHeaderBytes = std::size_t{1024} * 1024;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The status number of a status line "HTTP/1.1 200 OK"; 0 when it has none.
int ParseStatus(const std::string& line) {
  if (line.compare(0, 5, "HTTP/") != 0) return 0;
  std::size_t i = line.find(' ');
  if (i == std::string::npos) return 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  int status = 0;
  int digits = 0;
  while (i < line.size() && digits < 3 && std::isdigit(static_cast<unsigned char>(line[i]))) {
    status = status * 10 + (line[i] - '0');
    ++i;
    ++digits;
  }
  return digits == 3 ? status : 0;
}

// The value of the first header line named name (case-insensitive), trimmed;
// empty when there is none. Lines after the status line only.
std::string HeaderValue(const std::vector<std::string>& lines, const std::string& name) {
  const std::string wanted = Lower(name);
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t end = colon;
    while (end > 0 && IsBlank(line[end - 1])) --end;
    if (Lower(line.substr(0, end)) != wanted) continue;
    std::size_t a = colon + 1;
    std::size_t b = line.size();
    while (a < b && IsBlank(line[a])) ++a;
    while (b > a && (IsBlank(line[b - 1]) || line[b - 1] == '\r')) --b;
    return line.substr(a, b - a);
  }
  return {};
}

// A request target may not hold blanks, control characters or bytes above
// 127; URLs from pages sometimes do. They are sent percent-encoded, as a
// browser would, instead of failing the request. The scheme and the host are
// left alone, so that a host name in UTF-8 still reaches the name lookup.
std::string EncodeUnsafeBytes(const std::string& url) {
  static const char hex[] = "0123456789ABCDEF";
  std::size_t from = 0;
  const std::size_t pathStart = url.find_first_of("/?#");
  const std::size_t scheme = url.find("://");
  if (scheme != std::string::npos && scheme < pathStart) {
    from = url.find_first_of("/?#", scheme + 3);
  } else if (url.compare(0, 2, "//") == 0) {
    from = url.find_first_of("/?#", 2);
  }
  if (from == std::string::npos) return url;
  std::string out = url.substr(0, from);
  out.reserve(url.size());
  for (std::size_t i = from; i < url.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Resolves a Location value against the address that answered with it.
// Returns an empty text when the result is no usable http or https address.
std::string ResolveLocation(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string result;
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
  if (curl_url_set(u, CURLUPART_URL, EncodeUnsafeBytes(base).c_str(), flags | CURLU_GUESS_SCHEME) ==
          CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, EncodeUnsafeBytes(location).c_str(), flags) == CURLUE_OK) {
    char* scheme = nullptr;
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
      const std::string s = Lower(scheme);
      if (s == "http" || s == "https") result = full;
    }
    curl_free(scheme);
    curl_free(full);
  }
  curl_url_cleanup(u);
  return result;
}

bool IsRedirect(int status) {
  return status >= 300 && status <= 399 && status != 304;
}

}  // namespace

void HttpClient::Transfer::Reset() {
  cancelled = false;
  finished = false;
  result = CURLE_OK;
  url.clear();
  properties.clear();
  std::string().swap(body);
  pendingLines.clear();
  pendingHeaderBytes = 0;
  headerLines.clear();
  statusCode = 0;
  headerDone = false;
  bodyBytes = 0;
  bodyLimit = 0;
  bodyTooLarge = false;
  headerTooLarge = false;
}

HttpClient::HttpClient()
    : main_(std::make_unique<Transfer>()), ahead_(std::make_unique<Transfer>()) {
  InitCurlOnce();
  multi_ = curl_multi_init();
  main_->client = this;
  main_->easy = curl_easy_init();
  ahead_->client = this;
  ahead_->easy = curl_easy_init();
  ahead_->ahead = true;
}

HttpClient::~HttpClient() {
  for (Transfer* t : {main_.get(), ahead_.get()}) {
    if (t->attached) curl_multi_remove_handle(multi_, t->easy);
    curl_slist_free_all(static_cast<curl_slist*>(t->headers));
    if (t->easy) curl_easy_cleanup(t->easy);
  }
  if (multi_) curl_multi_cleanup(multi_);
}

void HttpClient::Get(const std::string& url) {
  // A nested call must not change the address of the request in progress.
  if (!inProgress_) URL = url;
  Get();
}

void HttpClient::Abort() {
  if (inProgress_) abortRequested_ = true;
}

std::string HttpClient::PropertiesKey() const {
  return Proxy + '\n' + ProxyPort + '\n' + ProxyUsername + '\n' + ProxyPassword + '\n' + Agent +
         '\n' + Accept + '\n' + std::to_string(MaxBodyBytes);
}

const std::string& HttpClient::AheadURL() const {
  return ahead_->url;
}

bool HttpClient::AheadReady(const std::string& url) const {
  return ahead_->attached && !ahead_->cancelled && ahead_->finished && ahead_->result == 0 &&
         ahead_->url == url && ahead_->properties == PropertiesKey() &&
         !(ahead_->statusCode >= 300 && ahead_->statusCode < 400);
}

void HttpClient::FetchAhead(const std::string& url) {
  if (inProgress_ || performing_) return;
  DropAhead();
  Transfer& t = *ahead_;
  if (!multi_ || !t.easy) return;
  t.Reset();
  t.ahead = true;
  t.bodyLimit = MaxBodyBytes > 0 ? MaxBodyBytes : DefaultMaxBodyBytes;
  try {
    ConfigureHandle(t, url);
  } catch (const HttpError&) {
    // A property that fails the request (a bad proxy port) fails the Get
    // that follows in the same way; nothing is fetched ahead.
    t.Reset();
    return;
  }
  if (curl_multi_add_handle(multi_, t.easy) != CURLM_OK) {
    t.Reset();
    return;
  }
  t.attached = true;
  t.url = url;
  t.properties = PropertiesKey();
  AdvanceAhead();
}

void HttpClient::AdvanceAhead() {
  if (inProgress_ || performing_ || !ahead_->attached) return;
  int running = 0;
  performing_ = true;
  curl_multi_perform(multi_, &running);
  performing_ = false;
  ReadMessages();
  if (dropPending_) DetachAhead();
}

void HttpClient::DropAhead() {
  Transfer& t = *ahead_;
  if (!t.attached && t.url.empty()) return;
  t.cancelled = true;
  // libcurl does not allow a handle to be taken out from inside one of its
  // callbacks (a pump inside OnHeaderEnd may press Stop).
  if (performing_) {
    dropPending_ = true;
    return;
  }
  DetachAhead();
}

void HttpClient::DetachAhead() {
  dropPending_ = false;
  Transfer& t = *ahead_;
  if (t.attached) curl_multi_remove_handle(multi_, t.easy);
  t.attached = false;
  t.Reset();
}

void HttpClient::ReadMessages() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    for (Transfer* t : {main_.get(), ahead_.get()}) {
      if (t->attached && msg->easy_handle == t->easy) {
        t->finished = true;
        t->result = msg->data.result;
      }
    }
  }
}

std::string HttpClient::Scrub(std::string text) const {
  if (ProxyPassword.empty()) return text;
  for (std::size_t at = text.find(ProxyPassword); at != std::string::npos;
       at = text.find(ProxyPassword, at + 3)) {
    text.replace(at, ProxyPassword.size(), "***");
  }
  return text;
}

void HttpClient::Fail(HttpError::Kind kind, const std::string& hopUrl,
                      const std::string& reason) const {
  std::string message = "HTTP request for " + URL + " failed: " + reason;
  if (hopUrl != URL) message += " (at " + hopUrl + ")";
  throw HttpError(kind, URL, Scrub(message), statusCode_);
}

void HttpClient::Get() {
  if (inProgress_) {
    throw HttpError(HttpError::Kind::Busy, URL,
                    Scrub("HTTP request for " + URL + " not made: a request is in progress"));
  }
  inProgress_ = true;
  abortRequested_ = false;
  statusCode_ = 0;
  headerLines_.clear();
  location_ = URL;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{inProgress_};

  if (!multi_ || !main_->easy || !ahead_->easy) {
    Fail(HttpError::Kind::Connect, URL, "the HTTP library did not start");
  }
  // The response fetched ahead serves only a request it is the same as;
  // any other Get drops it, so it is never kept for a later one.
  const bool adopt = ahead_->attached && !ahead_->cancelled && ahead_->url == URL &&
                     ahead_->properties == PropertiesKey();
  if (!adopt) DropAhead();

  std::string url = URL;
  for (int redirects = 0;; ++redirects) {
    std::string next;
    RunTransfer(url, next, adopt && redirects == 0);
    if (next.empty()) break;
    if (redirects == MaxRedirects) {
      Fail(HttpError::Kind::TooManyRedirects, url,
           "more than " + std::to_string(MaxRedirects) + " redirects");
    }
    if (OnRedirect) OnRedirect(url, next);
    if (abortRequested_) Fail(HttpError::Kind::Aborted, url, "the request was aborted");
    url = next;
    location_ = next;
  }
  if (statusCode_ >= 400) {
    Fail(HttpError::Kind::Status, url,
         "the server answered with status " + std::to_string(statusCode_));
  }
}

void HttpClient::ConfigureHandle(Transfer& t, const std::string& url) {
  CURL* easy = t.easy;
  curl_easy_reset(easy);
  curl_slist_free_all(static_cast<curl_slist*>(t.headers));
  t.headers = nullptr;
  t.errorBuffer[0] = '\0';

  curl_easy_setopt(easy, CURLOPT_URL, EncodeUnsafeBytes(url).c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are followed by Get itself, one transfer per response.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // The body is kept as the server sent it: no Accept-Encoding, no decoding.
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpClient::HeaderCallback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpClient::WriteCallback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  if (!Agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, Agent.c_str());

  // "Accept:" with nothing after the colon makes libcurl send no Accept header.
  curl_slist* list = curl_slist_append(nullptr, ("Accept: " + Accept).c_str());
  if (Accept.empty()) {
    curl_slist_free_all(list);
    list = curl_slist_append(nullptr, "Accept:");
  }
  t.headers = list;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  // An empty proxy text switches the proxy off even when the environment
  // names one; an empty no-proxy list makes the proxy apply to every host.
  curl_easy_setopt(easy, CURLOPT_PROXY, Proxy.c_str());
  if (!Proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    long port = 0;
    bool valid = !ProxyPort.empty() && ProxyPort.size() <= 5;
    for (char c : ProxyPort) {
      if (c < '0' || c > '9') {
        valid = false;
        break;
      }
      port = port * 10 + (c - '0');
    }
    if (!valid || port < 1 || port > 65535) {
      Fail(HttpError::Kind::BadUrl, url, "the proxy port \"" + ProxyPort + "\" is not a port");
    }
    curl_easy_setopt(easy, CURLOPT_PROXYPORT, port);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!ProxyUsername.empty()) {
      curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, ProxyUsername.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, ProxyPassword.c_str());
    }
  }
}

void HttpClient::RunTransfer(const std::string& url, std::string& redirectTo, bool adopt) {
  handlerError_ = nullptr;
  statusCode_ = 0;
  headerLines_.clear();
  Stream().clear();

  if (adopt) {
    // The request fetched ahead becomes this transfer; the handle it leaves
    // is the next one to fetch ahead.
    std::swap(main_, ahead_);
    ++aheadUsed_;
    ahead_->Reset();
    ahead_->ahead = true;
    main_->ahead = false;
  } else {
    main_->Reset();
    main_->bodyLimit = MaxBodyBytes > 0 ? MaxBodyBytes : DefaultMaxBodyBytes;
    ConfigureHandle(*main_, url);
    if (curl_multi_add_handle(multi_, main_->easy) != CURLM_OK) {
      Fail(HttpError::Kind::Connect, url, "the request could not be started");
    }
    main_->attached = true;
  }
  Transfer& t = *main_;
  // Taking the handle out of the multi handle ends the transfer; an
  // unfinished connection is closed, never reused.
  struct Attached {
    CURLM* multi;
    Transfer& t;
    ~Attached() {
      curl_multi_remove_handle(multi, t.easy);
      t.attached = false;
      std::string().swap(t.body);
    }
  } attached{multi_, t};
  if (adopt) ReplayAdopted(t);

  while (!t.finished) {
    int running = 0;
    performing_ = true;
    const CURLMcode mc = curl_multi_perform(multi_, &running);
    performing_ = false;
    if (dropPending_) DetachAhead();
    if (handlerError_) std::rethrow_exception(handlerError_);
    if (abortRequested_) Fail(HttpError::Kind::Aborted, url, "the request was aborted");
    if (mc != CURLM_OK) Fail(HttpError::Kind::Connect, url, curl_multi_strerror(mc));
    ReadMessages();
    if (t.finished) break;
    curl_multi_poll(multi_, nullptr, 0, PollMilliseconds, nullptr);
    if (Pump) Pump->Pump();
    if (OnWaiting) OnWaiting();
    if (abortRequested_) Fail(HttpError::Kind::Aborted, url, "the request was aborted");
  }
  const auto result = static_cast<CURLcode>(t.result);

  if (t.bodyTooLarge) {
    Fail(HttpError::Kind::BodyTooLarge, url,
         "the body is larger than " + std::to_string(t.bodyLimit) + " bytes");
  }
  if (t.headerTooLarge) {
    Fail(HttpError::Kind::Connect, url,
         "the header is larger than " + std::to_string(MaxHeaderBytes) + " bytes");
  }
  if (result != CURLE_OK) {
    const std::string reason = t.errorBuffer[0] ? t.errorBuffer : curl_easy_strerror(result);
    const bool badUrl = result == CURLE_URL_MALFORMAT || result == CURLE_UNSUPPORTED_PROTOCOL;
    Fail(badUrl ? HttpError::Kind::BadUrl : HttpError::Kind::Connect, url, reason);
  }
  if (!t.headerDone) Fail(HttpError::Kind::Connect, url, "no response header arrived");

  if (IsRedirect(statusCode_)) {
    const std::string location = HeaderValue(headerLines_, "Location");
    if (!location.empty()) {
      redirectTo = ResolveLocation(url, location);
      if (redirectTo.empty()) {
        Fail(HttpError::Kind::BadUrl, url,
             "the redirect to \"" + location + "\" cannot be followed");
      }
    }
  }
}

void HttpClient::ReplayAdopted(Transfer& t) {
  // What arrived ahead is handed over as a fresh request would have: the
  // header end, then the body so far as one block. A failed transfer that
  // got no header raises nothing, as it would not have.
  if (t.headerDone) {
    headerLines_ = t.headerLines;
    statusCode_ = t.statusCode;
    if (OnHeaderEnd) OnHeaderEnd(headerLines_, statusCode_);
    if (abortRequested_) Fail(HttpError::Kind::Aborted, t.url, "the request was aborted");
  }
  if (!t.body.empty()) {
    std::string& stream = Stream();
    stream.append(t.body);
    std::string().swap(t.body);
    if (OnDocData) OnDocData(stream.data(), stream.size());
    if (abortRequested_) Fail(HttpError::Kind::Aborted, t.url, "the request was aborted");
  }
}

std::size_t HttpClient::HeaderCallback(char* data, std::size_t size, std::size_t count,
                                       void* self) {
  auto* t = static_cast<Transfer*>(self);
  return t->client->OnHeaderLine(*t, data, size * count);
}

std::size_t HttpClient::WriteCallback(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  return t->client->OnBody(*t, data, size * count);
}

// Returning anything but size makes libcurl end the transfer with an error.
std::size_t HttpClient::OnHeaderLine(Transfer& t, const char* data, std::size_t size) {
  if (t.ahead ? t.cancelled : abortRequested_) return 0;
  // Trailer lines of a chunked body come after the header end; they are no
  // part of the response's header.
  if (t.headerDone) return size;
  std::string line(data, size);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!line.empty()) {
    t.pendingHeaderBytes += size;
    if (t.pendingHeaderBytes > MaxHeaderBytes) {
      t.headerTooLarge = true;
      return 0;
    }
    t.pendingLines.push_back(std::move(line));
    return size;
  }

  int status = t.pendingLines.empty() ? 0 : ParseStatus(t.pendingLines.front());
  if (status == 0) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
  }
  if (status >= 100 && status <= 199) {
    // An interim response: the real one follows on the same transfer.
    t.pendingLines.clear();
    t.pendingHeaderBytes = 0;
    return size;
  }
  t.headerLines = std::move(t.pendingLines);
  t.pendingLines.clear();
  t.statusCode = status;
  t.headerDone = true;
  if (t.ahead) return size;  // raised when a Get uses it
  headerLines_ = t.headerLines;
  statusCode_ = status;
  if (OnHeaderEnd) {
    try {
      OnHeaderEnd(headerLines_, status);
    } catch (...) {
      handlerError_ = std::current_exception();
      return 0;
    }
  }
  return abortRequested_ ? 0 : size;
}

std::size_t HttpClient::OnBody(Transfer& t, const char* data, std::size_t size) {
  if (t.ahead ? t.cancelled : abortRequested_) return 0;
  if (size == 0) return 0;
  if (static_cast<std::int64_t>(size) > t.bodyLimit - t.bodyBytes) {
    t.bodyTooLarge = true;
    return 0;
  }
  t.bodyBytes += static_cast<std::int64_t>(size);
  if (t.ahead) {
    t.body.append(data, size);
    return size;
  }
  Stream().append(data, size);
  if (OnDocData) {
    try {
      OnDocData(data, size);
    } catch (...) {
      handlerError_ = std::current_exception();
      return 0;
    }
  }
  return abortRequested_ ? 0 : size;
}

}  // namespace quarvel
