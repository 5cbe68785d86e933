#include "crawl/HttpClient.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// The kind of failure a finished transfer's result is. A certificate that
// fails verification (or a trust file that cannot be read) is its own kind,
// so that the crawl can say why the page was refused.
HttpError::Kind FailureKind(CURLcode result) {
  switch (result) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpError::Kind::BadUrl;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return HttpError::Kind::Certificate;
    default:
      return HttpError::Kind::Connect;
  }
}

// True when libcurl's TLS backend is OpenSSL, whose context the extra trust
// file is loaded into.
bool TlsBackendIsOpenSsl() {
  static const bool openSsl = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const std::string version = info && info->ssl_version ? info->ssl_version : "";
    return version.rfind("OpenSSL/", 0) == 0;
  }();
  return openSsl;
}

// libcurl's hook on each new TLS context (CURLOPT_SSL_CTX_FUNCTION), after
// it loaded the system's trust store: the extra trust file is added to that
// store. Verification stays on; a file that cannot be read fails the
// connection rather than leaving it unchecked.
CURLcode AddTrustFile(CURL*, void* sslContext, void* file) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  const auto* path = static_cast<const std::string*>(file);
  if (store == nullptr || X509_STORE_load_file(store, path->c_str()) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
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

// --- the fetch thread --------------------------------------------------------

// One request fetched ahead. The fields above `lock-guarded` are set by the
// caller's thread before the hand-over and only read after it; the guarded
// ones are shared under the fetch thread's lock; the last ones belong to the
// fetch thread alone.
struct AheadRequest {
  std::string url;
  std::string properties;  // HttpClient::PropertiesKey at the start
  std::int64_t bodyLimit = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::function<std::string(const std::string&)> textMaker;

  // --- lock-guarded
  bool cancelled = false;
  bool finished = false;
  CURLcode result = CURLE_OK;
  bool headerDone = false;
  std::vector<std::string> headerLines;
  int statusCode = 0;
  // Body bytes received and not yet taken by the caller's thread.
  std::string body;
  // The caller's thread took part of the body: no text is made then.
  bool bodyTaken = false;
  bool bodyTooLarge = false;
  bool headerTooLarge = false;
  std::string text;
  bool textReady = false;
  // The bytes of body and text counted in FetchThread::HeldBytes, and
  // whether the request left the count for good (taken over or dropped).
  std::int64_t counted = 0;
  bool uncounted = false;

  // --- the fetch thread's own
  std::atomic<bool> cancelFlag{false};
  std::chrono::steady_clock::time_point started{};
  std::vector<std::string> pendingLines;
  std::size_t pendingHeaderBytes = 0;
  std::int64_t bodyBytes = 0;
  FetchThread* thread = nullptr;

  AheadRequest() = default;
  AheadRequest(const AheadRequest&) = delete;
  AheadRequest& operator=(const AheadRequest&) = delete;
  ~AheadRequest() { curl_slist_free_all(headers); }
};

// Connections the fetch thread keeps open at most (idle or busy).
constexpr long kMaxConnections = 128;

// A thread with its own multi handle that runs the requests fetched ahead.
// It only transfers: it never calls a handler of the client, and what it
// receives goes into the request under the lock, where the client's thread
// takes it. Several requests may be in flight at once.
class FetchThread {
 public:
  // `wake` is the client's own multi handle: its wait for a request of its
  // own is woken whenever a request fetched ahead ends, so that the caller
  // (the scheduler, through OnWaiting) can use the place at once.
  explicit FetchThread(CURLM* wake) : multi_(curl_multi_init()), wake_(wake) {
    if (!multi_) return;
    // The connection cache holds by default four per transfer running, so
    // that between two waves of requests it shrinks and closes connections
    // the next wave must open again; it keeps enough for every request in
    // flight to find its site's connection instead.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxConnections);
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread to be had: nothing is fetched ahead (see Running).
    }
  }
  ~FetchThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    if (multi_) curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    for (CURL* easy : idle_) curl_easy_cleanup(easy);
    if (multi_) curl_multi_cleanup(multi_);
  }
  FetchThread(const FetchThread&) = delete;
  FetchThread& operator=(const FetchThread&) = delete;

  bool Running() const { return thread_.joinable(); }

  // An easy handle for the next request: one a finished request gave back,
  // or a new one. Null when libcurl has none.
  CURL* TakeHandle() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.empty()) return curl_easy_init();
    CURL* easy = idle_.back();
    idle_.pop_back();
    return easy;
  }
  // Gives back a handle that was never handed over.
  void GiveBack(CURL* easy) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(easy);
  }

  // Hands a configured request over; the thread starts it at once.
  void Start(std::shared_ptr<AheadRequest> request) {
    request->thread = this;
    request->started = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      starting_.push_back(std::move(request));
    }
    curl_multi_wakeup(multi_);
  }
  // Ends a request: nothing it receives from now on is kept, and the thread
  // takes its transfer down. Does nothing to a finished request.
  void Cancel(const std::shared_ptr<AheadRequest>& request) {
    if (!request) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Uncount(*request);
      if (request->finished || request->cancelled) return;
      request->cancelled = true;
      request->cancelFlag = true;
    }
    curl_multi_wakeup(multi_);
  }

  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }

  // The bytes that the requests not yet taken over or dropped hold (bodies
  // and texts received), kept as they change so that asking costs nothing
  // however many are held.
  std::int64_t HeldBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }
  std::uint64_t EndedCount() const { return ended_.load(std::memory_order_acquire); }
  // The median time from the start of a request to its whole response, in
  // microseconds, over the last 64 that ended whole (ten milliseconds, as
  // for a distant server, before the first). A median, so that a moment of
  // load on a near server or a slow page of a distant one does not move it.
  double ResponseMicros() {
    std::array<double, kResponseSamples> samples{};
    std::size_t count = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      count = std::min(responseCount_, kResponseSamples);
      std::copy_n(responseMicros_.begin(), count, samples.begin());
    }
    if (count == 0) return 10000;
    auto* const middle = samples.begin() + static_cast<std::ptrdiff_t>(count / 2);
    std::nth_element(samples.begin(), middle, samples.begin() + static_cast<std::ptrdiff_t>(count));
    return *middle;
  }
  // With the lock held: brings r's share of HeldBytes up to date.
  void Recount(AheadRequest& r) {
    if (r.uncounted) return;
    const auto now = static_cast<std::int64_t>(r.body.size() + r.text.size());
    held_ += now - r.counted;
    r.counted = now;
  }
  // With the lock held: r no longer counts (taken over or dropped).
  void Uncount(AheadRequest& r) {
    held_ -= r.counted;
    r.counted = 0;
    r.uncounted = true;
  }
  // Waits (with `lock` held) until a request changed or `timeout` passed.
  // Waits (with `lock` held) until a request received something or ended,
  // or `timeout` passed.
  void WaitForProgress(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout) {
    ++progressWaiters_;
    changed_.wait_for(lock, timeout);
    --progressWaiters_;
  }
  // Waits (with `lock` held) until a request ended or `until` passed. The
  // header and the blocks of a body wake no one who waits only for the end:
  // on a fast server each wake-up is worth avoiding.
  void WaitForEndUntil(std::unique_lock<std::mutex>& lock,
                       std::chrono::steady_clock::time_point until) {
    changed_.wait_until(lock, until);
  }

  // libcurl callbacks on the fetch thread; `self` is the AheadRequest.
  static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* self);

 private:
  void Run() {
    std::vector<std::shared_ptr<AheadRequest>> running;
    for (;;) {
      std::vector<std::shared_ptr<AheadRequest>> starting;
      std::vector<std::shared_ptr<AheadRequest>> ended;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_) break;
        starting.swap(starting_);
        for (auto it = running.begin(); it != running.end();) {
          if ((*it)->cancelled) {
            ended.push_back(std::move(*it));
            it = running.erase(it);
          } else {
            ++it;
          }
        }
      }
      for (auto& r : ended) Finish(*r, CURLE_ABORTED_BY_CALLBACK, true);
      for (auto& r : starting) {
        if (r->cancelFlag || curl_multi_add_handle(multi_, r->easy) != CURLM_OK) {
          Finish(*r, CURLE_ABORTED_BY_CALLBACK, false);
          continue;
        }
        running.push_back(std::move(r));
      }
      if (!running.empty()) {
        int still = 0;
        curl_multi_perform(multi_, &still);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
          if (msg->msg != CURLMSG_DONE) continue;
          for (auto it = running.begin(); it != running.end(); ++it) {
            if ((*it)->easy != msg->easy_handle) continue;
            const CURLcode result = msg->data.result;
            std::shared_ptr<AheadRequest> r = std::move(*it);
            running.erase(it);
            Finish(*r, result, true);
            break;
          }
        }
      }
      // libcurl's own timers shorten the wait; Start, Cancel and the end
      // wake it.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    for (auto& r : running) Finish(*r, CURLE_ABORTED_BY_CALLBACK, true);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& r : starting_) {
      idle_.push_back(r->easy);
      r->easy = nullptr;
      r->finished = true;
      r->result = CURLE_ABORTED_BY_CALLBACK;
    }
    starting_.clear();
  }

  // Takes a request's transfer down, makes the text of a whole response and
  // marks it finished; its handle goes back to the idle ones.
  void Finish(AheadRequest& r, CURLcode result, bool attached) {
    if (attached) curl_multi_remove_handle(multi_, r.easy);
    std::string body;
    bool makeText = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (r.cancelled && result == CURLE_OK) result = CURLE_ABORTED_BY_CALLBACK;
      makeText = result == CURLE_OK && !r.cancelled && !r.bodyTaken && r.headerDone &&
                 r.statusCode < 300 && r.textMaker;
      if (makeText) body.swap(r.body);
    }
    std::string text;
    if (makeText) {
      text = r.textMaker(body);
      // A whole response may be held long before it is taken: it keeps no
      // more memory than its bytes (a body grown block by block has up to
      // twice their room).
      body.shrink_to_fit();
      text.shrink_to_fit();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (makeText) {
      r.body.swap(body);
      r.text = std::move(text);
      r.textReady = true;
    }
    r.finished = true;
    r.result = result;
    if (r.cancelled) {
      std::string().swap(r.body);
      std::string().swap(r.text);
      r.textReady = false;
    }
    Recount(r);
    if (result == CURLE_OK && !r.cancelled) {
      const std::chrono::duration<double, std::micro> took =
          std::chrono::steady_clock::now() - r.started;
      responseMicros_[responseCount_ % kResponseSamples] = took.count();
      ++responseCount_;
    }
    ended_.fetch_add(1, std::memory_order_release);
    idle_.push_back(r.easy);
    r.easy = nullptr;
    changed_.notify_all();
    if (wake_) curl_multi_wakeup(wake_);
  }

  CURLM* multi_ = nullptr;
  CURLM* wake_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool quit_ = false;
  // How many wait in WaitForProgress (under the lock).
  int progressWaiters_ = 0;
  std::int64_t held_ = 0;
  std::atomic<std::uint64_t> ended_{0};
  static constexpr std::size_t kResponseSamples = 64;
  std::array<double, kResponseSamples> responseMicros_{};
  std::size_t responseCount_ = 0;
  std::vector<std::shared_ptr<AheadRequest>> starting_;
  std::vector<CURL*> idle_;
};

// Returning anything but the size makes libcurl end the transfer.
std::size_t FetchThread::HeaderCallback(char* data, std::size_t size, std::size_t count,
                                        void* self) {
  auto& r = *static_cast<AheadRequest*>(self);
  const std::size_t n = size * count;
  if (r.cancelFlag) return 0;
  // Only this thread writes headerDone, so it reads it without the lock.
  if (r.headerDone) return n;  // trailer lines of a chunked body
  std::string line(data, n);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!line.empty()) {
    r.pendingHeaderBytes += n;
    if (r.pendingHeaderBytes > MaxHeaderBytes) {
      std::lock_guard<std::mutex> lock(r.thread->mutex_);
      r.headerTooLarge = true;
      return 0;
    }
    r.pendingLines.push_back(std::move(line));
    return n;
  }
  int status = r.pendingLines.empty() ? 0 : ParseStatus(r.pendingLines.front());
  if (status == 0) {
    long code = 0;
    curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
  }
  if (status >= 100 && status <= 199) {
    r.pendingLines.clear();
    r.pendingHeaderBytes = 0;
    return n;
  }
  std::lock_guard<std::mutex> lock(r.thread->mutex_);
  r.headerLines = std::move(r.pendingLines);
  r.pendingLines.clear();
  r.statusCode = status;
  r.headerDone = true;
  if (r.thread->progressWaiters_ > 0) r.thread->changed_.notify_all();
  return n;
}

std::size_t FetchThread::WriteCallback(char* data, std::size_t size, std::size_t count,
                                       void* self) {
  auto& r = *static_cast<AheadRequest*>(self);
  const std::size_t n = size * count;
  if (r.cancelFlag || n == 0) return 0;
  std::lock_guard<std::mutex> lock(r.thread->mutex_);
  if (static_cast<std::int64_t>(n) > r.bodyLimit - r.bodyBytes) {
    r.bodyTooLarge = true;
    return 0;
  }
  r.bodyBytes += static_cast<std::int64_t>(n);
  r.body.append(data, n);
  r.thread->Recount(r);
  if (r.thread->progressWaiters_ > 0) r.thread->changed_.notify_all();
  return n;
}

void HttpClient::Transfer::Reset() {
  finished = false;
  result = CURLE_OK;
  pendingLines.clear();
  pendingHeaderBytes = 0;
  headerDone = false;
  bodyBytes = 0;
  bodyLimit = 0;
  bodyTooLarge = false;
  headerTooLarge = false;
}

HttpClient::HttpClient() : main_(std::make_unique<Transfer>()) {
  InitCurlOnce();
  multi_ = curl_multi_init();
  main_->client = this;
  main_->easy = curl_easy_init();
}

HttpClient::~HttpClient() {
  DropAhead();
  // Joins the fetch thread after it took its transfers down.
  fetcher_.reset();
  if (main_->attached) curl_multi_remove_handle(multi_, main_->easy);
  curl_slist_free_all(static_cast<curl_slist*>(main_->headers));
  if (main_->easy) curl_easy_cleanup(main_->easy);
  if (multi_) curl_multi_cleanup(multi_);
}

void HttpClient::ForgetConnectionsOnTrustChange() {
  // A connection (or a TLS session to resume) verified under the trust
  // files before must not serve a request under other ones: libcurl does
  // not tell them apart, as the file is loaded through a hook. When CaFile
  // changed, the connections, the sessions and the fetch thread go.
  if (CaFile == trustApplied_) return;
  trustApplied_ = CaFile;
  DropAhead();
  fetcher_.reset();
  if (multi_) curl_multi_cleanup(multi_);
  multi_ = curl_multi_init();
  curl_slist_free_all(static_cast<curl_slist*>(main_->headers));
  main_->headers = nullptr;
  if (main_->easy) curl_easy_cleanup(main_->easy);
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

std::string HttpClient::PropertiesKey() const {
  return Proxy + '\n' + ProxyPort + '\n' + ProxyUsername + '\n' + ProxyPassword + '\n' + Agent +
         '\n' + Accept + '\n' + std::to_string(MaxBodyBytes);
}

const std::string& HttpClient::AheadURL() const {
  static const std::string none;
  return ahead_ ? ahead_->url : none;
}

namespace {

bool Ready(const AheadRequest& r) {
  return r.finished && !r.cancelled && r.result == CURLE_OK && r.headerDone && !r.bodyTooLarge &&
         !r.headerTooLarge && !(r.statusCode >= 300 && r.statusCode < 400);
}

}  // namespace

bool HttpClient::AheadReady(const std::string& url) const {
  std::shared_ptr<AheadRequest> r = ahead_ && ahead_->url == url ? ahead_ : Pooled(url);
  if (!r || r->properties != PropertiesKey()) return false;
  auto lock = fetcher_->Lock();
  return Ready(*r);
}

bool HttpClient::WaitAheadReady(const std::string& url, std::chrono::milliseconds limit) {
  std::shared_ptr<AheadRequest> r = ahead_ && ahead_->url == url ? ahead_ : Pooled(url);
  if (!r || r->properties != PropertiesKey()) return false;
  const auto until = std::chrono::steady_clock::now() + limit;
  auto lock = fetcher_->Lock();
  while (!r->finished && std::chrono::steady_clock::now() < until) {
    fetcher_->WaitForEndUntil(lock, until);
  }
  return Ready(*r);
}

void HttpClient::FetchAhead(const std::string& url) {
  if (inProgress_) return;
  ForgetConnectionsOnTrustChange();
  DropAhead();
  ahead_ = StartAhead(url, false);
}

std::shared_ptr<AheadRequest> HttpClient::StartAhead(const std::string& url, bool bounded) {
  if (!fetcher_) fetcher_ = std::make_unique<FetchThread>(static_cast<CURLM*>(multi_));
  if (!fetcher_->Running()) return nullptr;
  auto r = std::make_shared<AheadRequest>();
  r->easy = fetcher_->TakeHandle();
  if (!r->easy) return nullptr;
  r->bodyLimit = MaxBodyBytes > 0 ? MaxBodyBytes : DefaultMaxBodyBytes;
  void* headers = nullptr;
  try {
    ConfigureHandle(r->easy, headers, r->errorBuffer, url);
  } catch (const HttpError&) {
    // A property that fails the request (a bad proxy port) fails the Get
    // that follows in the same way; nothing is fetched ahead.
    curl_slist_free_all(static_cast<curl_slist*>(headers));
    fetcher_->GiveBack(r->easy);
    return nullptr;
  }
  r->headers = static_cast<curl_slist*>(headers);
  curl_easy_setopt(r->easy, CURLOPT_HEADERFUNCTION, &FetchThread::HeaderCallback);
  curl_easy_setopt(r->easy, CURLOPT_HEADERDATA, r.get());
  curl_easy_setopt(r->easy, CURLOPT_WRITEFUNCTION, &FetchThread::WriteCallback);
  curl_easy_setopt(r->easy, CURLOPT_WRITEDATA, r.get());
  if (bounded) {
    // A pooled request may wait long before a Get takes it over, so the
    // fetch thread bounds it itself: a server silent for AheadIdleSeconds
    // (less than one byte a second over that time) or slower than
    // AheadMaxSeconds in all ends it as timed out.
    if (AheadIdleSeconds > 0) {
      curl_easy_setopt(r->easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(r->easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(AheadIdleSeconds));
    }
    if (AheadMaxSeconds > 0) {
      curl_easy_setopt(r->easy, CURLOPT_TIMEOUT, static_cast<long>(AheadMaxSeconds));
    }
  }
  r->url = url;
  r->properties = PropertiesKey();
  r->textMaker = AheadTextMaker;
  fetcher_->Start(r);
  return r;
}

void HttpClient::DropAhead() {
  if (ahead_) {
    fetcher_->Cancel(ahead_);
    ahead_.reset();
  }
  for (auto& [url, r] : pool_) fetcher_->Cancel(r);
  pool_.clear();
}

bool HttpClient::FetchAheadToo(const std::string& url) {
  if (pool_.contains(url)) return false;
  auto r = StartAhead(url, true);
  if (!r) return false;
  running_.push_back(r);
  pool_.emplace(url, std::move(r));
  return true;
}

std::shared_ptr<AheadRequest> HttpClient::Pooled(const std::string& url) const {
  const auto it = pool_.find(url);
  return it == pool_.end() ? nullptr : it->second;
}

bool HttpClient::HasAhead(const std::string& url) const {
  return pool_.contains(url);
}

bool HttpClient::AheadRunning(const std::string& url) const {
  const auto r = Pooled(url);
  if (!r) return false;
  auto lock = fetcher_->Lock();
  return !r->finished;
}

std::size_t HttpClient::AheadRunningCount() const {
  std::size_t running = 0;
  for (const std::string& url : RunningUrls()) running += pool_.contains(url) ? 1 : 0;
  return running;
}

std::size_t HttpClient::PooledCountOf(const std::string& prefix) const {
  std::size_t count = 0;
  for (auto it = pool_.lower_bound(prefix);
       it != pool_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    ++count;
  }
  return count;
}

std::int64_t HttpClient::AheadHeldBytes() const {
  return fetcher_ ? fetcher_->HeldBytes() : 0;
}

std::uint64_t HttpClient::AheadEndedCount() const {
  return fetcher_ ? fetcher_->EndedCount() : 0;
}

double HttpClient::AheadResponseMicros() const {
  return fetcher_ ? fetcher_->ResponseMicros() : 10000;
}

bool HttpClient::PeekAhead(const std::string& url, int& status, std::string& body) const {
  const auto r = Pooled(url);
  if (!r) return false;
  auto lock = fetcher_->Lock();
  if (!Ready(*r)) return false;
  status = r->statusCode;
  body = r->body;
  return true;
}

void HttpClient::DropAheadOf(const std::string& url) {
  const auto it = pool_.find(url);
  if (it == pool_.end()) return;
  fetcher_->Cancel(it->second);
  pool_.erase(it);
}

void HttpClient::DropAheadBefore(const std::string& key,
                                 const std::function<bool(const std::string&)>& keep) {
  for (auto it = pool_.begin(); it != pool_.end() && it->first < key;) {
    if (keep && keep(it->first)) {
      ++it;
      continue;
    }
    fetcher_->Cancel(it->second);
    it = pool_.erase(it);
  }
}

std::vector<std::string> HttpClient::RunningUrls() const {
  std::vector<std::string> urls;
  if (running_.empty()) return urls;
  auto lock = fetcher_->Lock();
  for (auto it = running_.begin(); it != running_.end();) {
    if ((*it)->finished) {
      it = running_.erase(it);
    } else {
      urls.push_back((*it)->url);
      ++it;
    }
  }
  return urls;
}

bool HttpClient::TakeAheadText(std::string& text) {
  if (!aheadTextReady_) return false;
  aheadTextReady_ = false;
  text = std::move(aheadText_);
  std::string().swap(aheadText_);
  return true;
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
  ForgetConnectionsOnTrustChange();
  inProgress_ = true;
  abortRequested_ = false;
  statusCode_ = 0;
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
  // any other Get drops it, so it is never kept for a later one.
  std::shared_ptr<AheadRequest> adopted;
  if (ahead_ && ahead_->url == URL && ahead_->properties == PropertiesKey()) {
    adopted = std::move(ahead_);
    ahead_.reset();
  } else if (ahead_) {
    fetcher_->Cancel(ahead_);
    ahead_.reset();
  }
  // A pooled request of the same URL serves it too, unless it ran out of
  // its own limits on the fetch thread: then this Get asks afresh, under
  // the caller's time-out. The other pooled requests stay.
  if (!adopted) {
    const auto it = pool_.find(URL);
    if (it != pool_.end()) {
      std::shared_ptr<AheadRequest> r = std::move(it->second);
      pool_.erase(it);
      bool usable = r->properties == PropertiesKey();
      if (usable) {
        auto lock = fetcher_->Lock();
        usable = !(r->finished && r->result == CURLE_OPERATION_TIMEDOUT);
      }
      if (usable) {
        adopted = std::move(r);
      } else {
        fetcher_->Cancel(r);
      }
    }
  }
  const bool adopt = adopted != nullptr;

  std::string url = URL;
  for (int redirects = 0;; ++redirects) {
    std::string next;
    if (adopt && redirects == 0) {
      RunAdopted(std::move(adopted), next);
    } else {
      aheadTextReady_ = false;
      if (OnTransferStart) OnTransferStart(url);
      if (abortRequested_) Fail(HttpError::Kind::Aborted, url, "the request was aborted");
      RunTransfer(url, next);
    }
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

void HttpClient::ConfigureHandle(void* handle, void*& headers, char* errorBuffer,
                                 const std::string& url) {
  CURL* easy = handle;
  curl_easy_reset(easy);
  curl_slist_free_all(static_cast<curl_slist*>(headers));
  headers = nullptr;
  errorBuffer[0] = '\0';

  curl_easy_setopt(easy, CURLOPT_URL, EncodeUnsafeBytes(url).c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are followed by Get itself, one transfer per response.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // The body is kept as the server sent it: no Accept-Encoding, no decoding.
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  // https: the server's certificate and name are checked against the
  // system's trust store (libcurl's default), with CaFile's authorities
  // added to it; a page that fails is refused, never fetched unchecked.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!CaFile.empty()) {
    // CURLOPT_CAINFO would replace the system's store; the file is loaded
    // into the OpenSSL context instead, which only libcurl's OpenSSL
    // backend hands over.
    if (!TlsBackendIsOpenSsl()) {
      Fail(HttpError::Kind::Certificate, url,
           "the trust file \"" + CaFile + "\" needs libcurl's OpenSSL backend");
    }
    const std::string& file = *trustFiles_.insert(CaFile).first;
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &AddTrustFile);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&file));
  }
  if (!Agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, Agent.c_str());

  // "Accept:" with nothing after the colon makes libcurl send no Accept header.
  curl_slist* list = curl_slist_append(nullptr, ("Accept: " + Accept).c_str());
  if (Accept.empty()) {
    curl_slist_free_all(list);
    list = curl_slist_append(nullptr, "Accept:");
  }
  headers = list;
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

void HttpClient::RunTransfer(const std::string& url, std::string& redirectTo) {
  handlerError_ = nullptr;
  statusCode_ = 0;
  headerLines_.clear();
  Stream().clear();

  Transfer& t = *main_;
  t.Reset();
  t.bodyLimit = MaxBodyBytes > 0 ? MaxBodyBytes : DefaultMaxBodyBytes;
  ConfigureHandle(t.easy, t.headers, t.errorBuffer, url);
  curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, &HttpClient::HeaderCallback);
  curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &HttpClient::WriteCallback);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
  if (curl_multi_add_handle(multi_, t.easy) != CURLM_OK) {
    Fail(HttpError::Kind::Connect, url, "the request could not be started");
  }
  t.attached = true;
  // Taking the handle out of the multi handle ends the transfer; an
  // unfinished connection is closed, never reused.
  struct Attached {
    CURLM* multi;
    Transfer& t;
    ~Attached() {
      curl_multi_remove_handle(multi, t.easy);
      t.attached = false;
    }
  } attached{multi_, t};

  while (!t.finished) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi_, &running);
    if (handlerError_) std::rethrow_exception(handlerError_);
    if (abortRequested_) Fail(HttpError::Kind::Aborted, url, "the request was aborted");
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
    Fail(FailureKind(result), url, reason);
  }
  if (!t.headerDone) Fail(HttpError::Kind::Connect, url, "no response header arrived");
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

void HttpClient::RunAdopted(std::shared_ptr<AheadRequest> adopted, std::string& redirectTo) {
  // What arrived ahead is handed over as a fresh request would have: the
  // header end, then the body so far as one block, then each block as the
  // fetch thread receives it, while this thread pumps and runs OnWaiting as
  // for a fresh request. A failed transfer that got no header raises
  // nothing, as it would not have. Leaving early (Abort, a handler's error)
  // cancels the transfer on the fetch thread.
  handlerError_ = nullptr;
  statusCode_ = 0;
  headerLines_.clear();
  std::string& stream = Stream();
  stream.clear();
  ++aheadUsed_;
  const std::shared_ptr<AheadRequest> r = std::move(adopted);
  FetchThread& fetcher = *fetcher_;
  struct CancelUnfinished {
    FetchThread& fetcher;
    const std::shared_ptr<AheadRequest>& r;
    ~CancelUnfinished() { fetcher.Cancel(r); }
  } cancelUnfinished{fetcher, r};
  const std::string& url = r->url;

  bool headerRaised = false;
  for (;;) {
    bool header = false;
    bool finished = false;
    std::string block;
    {
      auto lock = fetcher.Lock();
      if (!headerRaised && r->headerDone) {
        headerLines_ = r->headerLines;
        statusCode_ = r->statusCode;
        header = true;
      }
      if (headerRaised || header) {
        block.swap(r->body);
        if (!block.empty()) r->bodyTaken = true;
      }
      finished = r->finished && r->body.empty();
      // A text is made only of a body that was never taken in parts, so it
      // is the text of the body that reaches the stream in this turn.
      if (finished && r->textReady) {
        aheadText_ = std::move(r->text);
        aheadTextReady_ = true;
      }
      fetcher.Recount(*r);
    }
    if (header) {
      headerRaised = true;
      if (OnHeaderEnd) OnHeaderEnd(headerLines_, statusCode_);
      if (abortRequested_) Fail(HttpError::Kind::Aborted, url, "the request was aborted");
    }
    if (!block.empty()) {
      const std::size_t at = stream.size();
      if (at == 0) {
        stream = std::move(block);
      } else {
        stream.append(block);
      }
      if (OnDocData) OnDocData(stream.data() + at, stream.size() - at);
      if (abortRequested_) Fail(HttpError::Kind::Aborted, url, "the request was aborted");
    }
    if (finished) break;
    {
      auto lock = fetcher.Lock();
      const bool news = r->finished || !r->body.empty() || (!headerRaised && r->headerDone);
      if (!news) fetcher.WaitForProgress(lock, std::chrono::milliseconds(PollMilliseconds));
    }
    if (Pump) Pump->Pump();
    if (OnWaiting) OnWaiting();
    if (abortRequested_) Fail(HttpError::Kind::Aborted, url, "the request was aborted");
  }

  CURLcode result = CURLE_OK;
  bool bodyTooLarge = false;
  bool headerTooLarge = false;
  bool headerDone = false;
  std::int64_t bodyLimit = 0;
  {
    auto lock = fetcher.Lock();
    result = r->result;
    bodyTooLarge = r->bodyTooLarge;
    headerTooLarge = r->headerTooLarge;
    headerDone = r->headerDone;
    bodyLimit = r->bodyLimit;
  }
  if (bodyTooLarge) {
    aheadTextReady_ = false;
    Fail(HttpError::Kind::BodyTooLarge, url,
         "the body is larger than " + std::to_string(bodyLimit) + " bytes");
  }
  if (headerTooLarge) {
    aheadTextReady_ = false;
    Fail(HttpError::Kind::Connect, url,
         "the header is larger than " + std::to_string(MaxHeaderBytes) + " bytes");
  }
  if (result != CURLE_OK) {
    aheadTextReady_ = false;
    const std::string reason = r->errorBuffer[0] ? r->errorBuffer : curl_easy_strerror(result);
    Fail(FailureKind(result), url, reason);
  }
  if (!headerDone) Fail(HttpError::Kind::Connect, url, "no response header arrived");
  redirectTo = RedirectTarget(url);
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
  headerLines_ = std::move(t.pendingLines);
  t.pendingLines.clear();
  statusCode_ = status;
  t.headerDone = true;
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
