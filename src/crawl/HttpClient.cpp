#include "crawl/HttpClient.h"

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crawl/BodyDecoder.h"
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
  // With Options.Compress: the decoder of an encoded body, and why it
  // could not be decoded (empty while it can).
  bool decodes = false;
  std::unique_ptr<BodyDecoder> decoder;
  std::string decodeFault;

  // Clears the response state for a new transfer.
  void Reset() {
    finished = false;
    result = CURLE_OK;
    header.Reset();
    bodyBytes = 0;
    bodyLimit = 0;
    bodyTooLarge = false;
    headerTooLarge = false;
    decodes = false;
    decoder.reset();
    decodeFault.clear();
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
  t.decodes = Options.Compress;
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
  // A body that cannot be decoded: the site was reached, the page is not.
  if (!t.decodeFault.empty()) Fail(HttpError::Kind::Connect, url, t.decodeFault);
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
  TakenDecoding decoding;
  for (;;) {
    TakenResponse::Step step = taken.Next();
    if (step.text) {
      aheadText_ = std::move(*step.text);
      aheadTextReady_ = true;
    }
    const bool faulted = decoding.fault.has_value();
    RaiseTakenStep(step, url, decoding);
    // A body that cannot be decoded ends the transfer; what it received
    // still counts once the fetch thread took it down.
    if (decoding.fault && !faulted) taken.Cancel();
    if (step.finished) break;
    taken.WaitForNews(std::chrono::milliseconds(PollMilliseconds));
    if (Pump) Pump->Pump();
    if (OnWaiting) OnWaiting();
    FailIfAborted(url);
  }
  wireBytes_ += taken.WireBytes();
  if (decoding.fault) {
    aheadTextReady_ = false;
    Fail(decoding.fault->kind, url, decoding.fault->reason);
  }
  if (const auto fault = taken.Fault()) {
    aheadTextReady_ = false;
    Fail(fault->kind, url, fault->reason, fault->reach, fault->cause);
  }
  redirectTo = RedirectTarget(url);
}

void HttpClient::RaiseTakenStep(TakenResponse::Step& step, const std::string& url,
                                TakenDecoding& decoding) {
  if (step.headerEnded) {
    headerLines_ = std::move(step.headerLines);
    statusCode_ = step.status;
    // The fetch thread refused a header that names too many codings before
    // it was whole, so the codings here can all be decoded or fail later.
    std::string unused;
    if (Options.Compress) StartDecoder(decoding.decoder, headerLines_, Options.BodyLimit(), unused);
    if (OnHeaderEnd) OnHeaderEnd(headerLines_, statusCode_);
    FailIfAborted(url);
  }
  if (step.block.empty() || decoding.fault) return;
  std::string& stream = Stream();
  const std::size_t at = stream.size();
  if (decoding.decoder) {
    DecodeTakenBlock(step, url, decoding);
  } else if (at == 0) {
    stream = std::move(step.block);
  } else {
    stream.append(step.block);
  }
  decoding.blocks += 1;
  if (OnDocData && !decoding.fault && stream.size() > at) {
    OnDocData(stream.data() + at, stream.size() - at);
  }
  FailIfAborted(url);
}

void HttpClient::DecodeTakenBlock(TakenResponse::Step& step, const std::string& url,
                                  TakenDecoding& decoding) {
  std::string& stream = Stream();
  const std::int64_t limit = Options.BodyLimit();
  // A body that arrived whole may have been decoded by then on another
  // thread; it is used when it fits the limit, else decoded here.
  if (decoding.blocks == 0 && step.finished && DecodedAhead) {
    std::string decoded;
    std::string text;
    if (DecodedAhead(url, step.block, decoded, text) &&
        static_cast<std::int64_t>(decoded.size()) <= limit) {
      stream = std::move(decoded);
      aheadText_ = std::move(text);
      aheadTextReady_ = true;
      return;
    }
  }
  const BodyDecoder::Status status = decoding.decoder->Write(step.block, stream);
  if (status == BodyDecoder::Status::TooLarge) {
    decoding.fault = TransferFault{HttpError::Kind::BodyTooLarge,
                                   "the body is larger than " + std::to_string(limit) + " bytes"};
  } else if (status == BodyDecoder::Status::Fault) {
    decoding.fault = TransferFault{HttpError::Kind::Connect, decoding.decoder->Reason()};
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
  if (abortRequested_) return 0;
  const curl::HeaderReader::Step step = t.header.Read(t.easy, data, size);
  if (step == curl::HeaderReader::Step::Line) return size;
  if (step == curl::HeaderReader::Step::TooLarge) {
    t.headerTooLarge = true;
    return 0;
  }
  if (t.decodes && !StartDecoder(t.decoder, t.header.Lines(), t.bodyLimit, t.decodeFault)) {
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
  if (t.decoder) return OnEncodedBody(t, data, size);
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

namespace quarvel {

bool HttpClient::StartDecoder(std::unique_ptr<BodyDecoder>& decoder,
                              const std::vector<std::string>& lines, std::int64_t limit,
                              std::string& fault) {
  decoder.reset();
  const std::string encoding = BodyDecoder::ContentEncodingOf(lines);
  if (!BodyDecoder::Changes(encoding)) return true;
  decoder = std::make_unique<BodyDecoder>(encoding, limit);
  if (decoder->HeaderStatus() == BodyDecoder::Status::Ok) return true;
  fault = decoder->Reason();
  decoder.reset();
  return false;
}

std::size_t HttpClient::OnEncodedBody(Transfer& t, const char* data, std::size_t size) {
  // The bytes as they travelled go through the decoder; what they decode to
  // is appended to the stream and handed to OnDocData, within the limit.
  std::string& stream = Stream();
  const std::size_t at = stream.size();
  const BodyDecoder::Status status = t.decoder->Write(std::string_view(data, size), stream);
  t.bodyBytes = t.decoder->Decoded();
  if (status == BodyDecoder::Status::TooLarge) t.bodyTooLarge = true;
  if (status == BodyDecoder::Status::Fault) t.decodeFault = t.decoder->Reason();
  if (status == BodyDecoder::Status::Ok && OnDocData && stream.size() > at) {
    try {
      OnDocData(stream.data() + at, stream.size() - at);
    } catch (...) {
      handlerError_ = std::current_exception();
      return 0;
    }
  }
  return status != BodyDecoder::Status::Ok || abortRequested_ ? 0 : size;
}

}  // namespace quarvel
