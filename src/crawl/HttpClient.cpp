#include "crawl/HttpClient.h"

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crawl/CurlRequest.h"

namespace quarvel {

namespace {

// How long the wait loop sleeps in the network poll before it pumps again.
constexpr int PollMilliseconds = 40;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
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

// Resolves a Location value against the address that answered with it.
// Returns an empty text when the result is no usable http or https address.
std::string ResolveLocation(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string result;
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
  if (curl_url_set(u, CURLUPART_URL, curl::EncodeUnsafeBytes(base).c_str(),
                   flags | CURLU_GUESS_SCHEME) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, curl::EncodeUnsafeBytes(location).c_str(), flags) ==
          CURLUE_OK) {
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

struct HttpClient::Transfer {
  HttpClient* client = nullptr;
  CURL* easy = nullptr;
  curl::RequestHeaders headers;  // of the request
  char errorBuffer[CURL_ERROR_SIZE] = {};
  bool attached = false;  // in the multi handle
  bool finished = false;
  CURLcode result = CURLE_OK;

  curl::HeaderReader header;
  std::int64_t bodyBytes = 0;
  std::int64_t bodyLimit = 0;
  bool bodyTooLarge = false;
  bool headerTooLarge = false;

  // Clears the response state for a new transfer.
  void Reset() {
    finished = false;
    result = CURLE_OK;
    header.Reset();
    bodyBytes = 0;
    bodyLimit = 0;
    bodyTooLarge = false;
    headerTooLarge = false;
  }
};

HttpClient::HttpClient()
    : main_(std::make_unique<Transfer>()),
      cookies_(std::make_unique<curl::CookieJar>()),
      pool_(Options, trustFiles_, *cookies_, nullptr) {
  curl::InitOnce();
  multi_ = curl_multi_init();
  pool_.Restart(multi_);
  main_->client = this;
  main_->easy = curl_easy_init();
}

HttpClient::~HttpClient() {
  // Joins the fetch thread after it took its transfers down.
  pool_.Restart(nullptr);
  if (main_->attached) curl_multi_remove_handle(multi_, main_->easy);
  main_->headers.Clear();
  curl::CleanupHandle(main_->easy);
  if (multi_) curl_multi_cleanup(multi_);
}

void HttpClient::ResetCookies(const std::string& netscapeText) {
  cookies_->Reset(netscapeText);
}

std::string HttpClient::CookieText() {
  return cookies_->Text();
}

void HttpClient::ForgetConnectionsOnTrustChange() {
  // A connection (or a TLS session to resume) verified under the trust
  // files before must not serve a request under other ones: libcurl does
  // not tell them apart, as the file is loaded through a hook. When CaFile
  // changed, the connections, the sessions and the fetch thread go.
  if (Options.CaFile == trustApplied_) return;
  trustApplied_ = Options.CaFile;
  pool_.Restart(nullptr);
  if (multi_) curl_multi_cleanup(multi_);
  multi_ = curl_multi_init();
  pool_.Restart(multi_);
  main_->headers.Clear();
  curl::CleanupHandle(main_->easy);
  main_->easy = curl_easy_init();
}

void HttpClient::Get(const std::string& url) {
  // A nested call must not change the address of the request in progress.
  if (!inProgress_) URL = url;
  Get();
}

void HttpClient::Abort() {
  if (inProgress_) abortRequested_ = true;
}

void HttpClient::FetchAhead(const std::string& url) {
  if (inProgress_) return;
  ForgetConnectionsOnTrustChange();
  pool_.FetchNext(url);
}

bool HttpClient::TakeAheadText(std::string& text) {
  if (!aheadTextReady_) return false;
  aheadTextReady_ = false;
  text = std::move(aheadText_);
  std::string().swap(aheadText_);
  return true;
}

std::string HttpClient::Scrub(std::string text) const {
  const std::string_view password = Options.ProxyPassword.View();
  if (password.empty()) return text;
  for (std::size_t at = text.find(password); at != std::string::npos;
       at = text.find(password, at + 3)) {
    text.replace(at, password.size(), "***");
  }
  return text;
}

void HttpClient::FailIfAborted(const std::string& hopUrl) const {
  if (abortRequested_) Fail(HttpError::Kind::Aborted, hopUrl, "the request was aborted");
}

void HttpClient::Fail(HttpError::Kind kind, const std::string& hopUrl, const std::string& reason,
                      HttpError::Reach reach, HttpError::Cause cause) const {
  std::string message = "HTTP request for " + URL + " failed: " + reason;
  if (hopUrl != URL) message += " (at " + hopUrl + ")";
  throw HttpError(kind, URL, Scrub(message), statusCode_, reach, cause);
}

void HttpClient::Get() {
  if (inProgress_) {
    throw HttpError(HttpError::Kind::Busy, URL,
                    Scrub("HTTP request for " + URL + " not made: a request is in progress"));
  }
  ForgetConnectionsOnTrustChange();
  inProgress_ = true;
  abortRequested_ = false;
  statusCode_ = 0;
  wireBytes_ = 0;
  headerLines_.clear();
  location_ = URL;
  aheadTextReady_ = false;
  std::string().swap(aheadText_);
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{inProgress_};

  if (!multi_ || !main_->easy) {
    Fail(HttpError::Kind::Connect, URL, "the HTTP library did not start");
  }
  // The response fetched ahead serves only a request it is the same as;
  // any other Get drops the next one, so it is never kept for a later one.
  std::unique_ptr<TakenResponse> adopted = pool_.TakeFor(URL);

  std::string url = URL;
  for (int redirects = 0;; ++redirects) {
    std::string next;
    if (adopted && redirects == 0) {
      ++aheadUsed_;
      RunAdopted(*adopted, next);
      adopted.reset();
    } else {
      aheadTextReady_ = false;
      if (OnTransferStart) OnTransferStart(url);
      FailIfAborted(url);
      if (std::unique_ptr<TakenResponse> shared = StartOnSharedConnections(url)) {
        RunAdopted(*shared, next);
      } else {
        RunTransfer(url, next);
      }
    }
    if (next.empty()) break;
    if (redirects == MaxRedirects) {
      Fail(HttpError::Kind::TooManyRedirects, url,
           "more than " + std::to_string(MaxRedirects) + " redirects");
    }
    if (OnRedirect) OnRedirect(url, next);
    FailIfAborted(url);
    url = next;
    location_ = next;
  }
  if (statusCode_ >= 400) {
    Fail(HttpError::Kind::Status, url,
         "the server answered with status " + std::to_string(statusCode_));
  }
}

std::unique_ptr<TakenResponse> HttpClient::StartOnSharedConnections(const std::string& url) {
  // libcurl multiplexes HTTP/2 streams only within one multi handle: a
  // transfer of Get's own handle would open a second connection to a site
  // whose connection the fetch thread holds. With HTTP/2 on, an https
  // request runs on the fetch thread's handle instead and is taken over at
  // once, so one connection per site carries every request to it.
  if (!Options.Http2 || Lower(url.substr(0, 8)) != "https://") return nullptr;
  return pool_.StartTaken(url);
}

void HttpClient::RunTransfer(const std::string& url, std::string& redirectTo) {
  handlerError_ = nullptr;
  statusCode_ = 0;
  headerLines_.clear();
  Stream().clear();

  Transfer& t = *main_;
  t.Reset();
  t.bodyLimit = Options.BodyLimit();
  if (const auto fault =
          curl::Configure(t.easy, t.headers, t.errorBuffer, url, Options, trustFiles_, *cookies_)) {
    Fail(fault->kind, url, fault->reason);
  }
  curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, &HttpClient::HeaderCallback);
  curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &HttpClient::WriteCallback);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
  if (curl_multi_add_handle(multi_, t.easy) != CURLM_OK) {
    Fail(HttpError::Kind::Connect, url, "the request could not be started");
  }
  t.attached = true;
  // Taking the handle out of the multi handle ends the transfer; an
  // unfinished connection is closed, never reused. What the transfer
  // received is counted however it ended.
  struct Attached {
    CURLM* multi;
    Transfer& t;
    std::int64_t& wireBytes;
    ~Attached() {
      curl_multi_remove_handle(multi, t.easy);
      t.attached = false;
      wireBytes += curl::WireBytes(t.easy);
    }
  } attached{multi_, t, wireBytes_};

  while (!t.finished) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi_, &running);
    if (handlerError_) std::rethrow_exception(handlerError_);
    FailIfAborted(url);
    if (mc != CURLM_OK) Fail(HttpError::Kind::Connect, url, curl_multi_strerror(mc));
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == t.easy) {
        t.finished = true;
        t.result = msg->data.result;
      }
    }
    if (t.finished) break;
    curl_multi_poll(multi_, nullptr, 0, PollMilliseconds, nullptr);
    if (Pump) Pump->Pump();
    if (OnWaiting) OnWaiting();
    FailIfAborted(url);
  }
  const CURLcode result = t.result;

  if (t.bodyTooLarge) {
    Fail(HttpError::Kind::BodyTooLarge, url,
         "the body is larger than " + std::to_string(t.bodyLimit) + " bytes");
  }
  if (t.headerTooLarge) {
    Fail(HttpError::Kind::Connect, url,
         "the header is larger than " + std::to_string(curl::kMaxHeaderBytes) + " bytes");
  }
  if (result != CURLE_OK) {
    const std::string reason = t.errorBuffer[0] ? t.errorBuffer : curl_easy_strerror(result);
    Fail(curl::FailureKind(result), url, reason, curl::ReachOf(result, !Options.Proxy.empty()),
         curl::CauseOf(result));
  }
  if (!t.header.Done()) Fail(HttpError::Kind::Connect, url, "no response header arrived");
  redirectTo = RedirectTarget(url);
}

std::string HttpClient::RedirectTarget(const std::string& url) const {
  if (!IsRedirect(statusCode_)) return {};
  const std::string location = HeaderValue(headerLines_, "Location");
  if (location.empty()) return {};
  std::string target = ResolveLocation(url, location);
  if (target.empty()) {
    Fail(HttpError::Kind::BadUrl, url, "the redirect to \"" + location + "\" cannot be followed");
  }
  return target;
}

void HttpClient::RunAdopted(TakenResponse& taken, std::string& redirectTo) {
  // What arrived ahead is handed over as a fresh request would have: the
  // header end, then the body so far as one block, then each block as the
  // fetch thread receives it, while this thread pumps and runs OnWaiting as
  // for a fresh request. A failed transfer that got no header raises
  // nothing, as it would not have. Leaving early (Abort, a handler's error)
  // cancels the transfer on the fetch thread (the caller drops `taken`).
  handlerError_ = nullptr;
  statusCode_ = 0;
  headerLines_.clear();
  Stream().clear();
  const std::string url = taken.Url();
  for (;;) {
    TakenResponse::Step step = taken.Next();
    if (step.text) {
      aheadText_ = std::move(*step.text);
      aheadTextReady_ = true;
    }
    RaiseTakenStep(step, url);
    if (step.finished) break;
    taken.WaitForNews(std::chrono::milliseconds(PollMilliseconds));
    if (Pump) Pump->Pump();
    if (OnWaiting) OnWaiting();
    FailIfAborted(url);
  }
  wireBytes_ += taken.WireBytes();
  if (const auto fault = taken.Fault()) {
    aheadTextReady_ = false;
    Fail(fault->kind, url, fault->reason, fault->reach, fault->cause);
  }
  redirectTo = RedirectTarget(url);
}

void HttpClient::RaiseTakenStep(TakenResponse::Step& step, const std::string& url) {
  if (step.headerEnded) {
    headerLines_ = std::move(step.headerLines);
    statusCode_ = step.status;
    if (OnHeaderEnd) OnHeaderEnd(headerLines_, statusCode_);
    FailIfAborted(url);
  }
  if (step.block.empty()) return;
  std::string& stream = Stream();
  const std::size_t at = stream.size();
  if (at == 0) {
    stream = std::move(step.block);
  } else {
    stream.append(step.block);
  }
  if (OnDocData) OnDocData(stream.data() + at, stream.size() - at);
  FailIfAborted(url);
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
  if (abortRequested_) return 0;
  const curl::HeaderReader::Step step = t.header.Read(t.easy, data, size);
  if (step == curl::HeaderReader::Step::Line) return size;
  if (step == curl::HeaderReader::Step::TooLarge) {
    t.headerTooLarge = true;
    return 0;
  }
  headerLines_ = t.header.TakeLines();
  statusCode_ = t.header.Status();
  if (OnHeaderEnd) {
    try {
      OnHeaderEnd(headerLines_, statusCode_);
    } catch (...) {
      handlerError_ = std::current_exception();
      return 0;
    }
  }
  return abortRequested_ ? 0 : size;
}

std::size_t HttpClient::OnBody(Transfer& t, const char* data, std::size_t size) {
  if (abortRequested_) return 0;
  if (size == 0) return 0;
  if (static_cast<std::int64_t>(size) > t.bodyLimit - t.bodyBytes) {
    t.bodyTooLarge = true;
    return 0;
  }
  t.bodyBytes += static_cast<std::int64_t>(size);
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
