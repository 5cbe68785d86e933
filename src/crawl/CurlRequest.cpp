#include "crawl/CurlRequest.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

namespace quarvel::curl {

namespace {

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

// The proxy port as a number; 0 when the text is no port.
long ProxyPortNumber(const std::string& text) {
  if (text.empty() || text.size() > 5) return 0;
  long port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

}  // namespace

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void CleanupHandle(CURL* easy) {
  if (!easy) return;
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, nullptr);
  curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
  curl_easy_cleanup(easy);
}

std::int64_t WireBytes(CURL* easy) {
  long header = 0;
  curl_off_t body = 0;
  // SIZE_DOWNLOAD counts the body before automatic decoding; HEADER_SIZE
  // every header byte of the transfer.
  if (curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &header) != CURLE_OK) header = 0;
  if (curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &body) != CURLE_OK) body = 0;
  return static_cast<std::int64_t>(header) + static_cast<std::int64_t>(body);
}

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

HttpError::Reach ReachOf(CURLcode result, bool viaProxy) {
  switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpError::Reach::Proxy;
    case CURLE_COULDNT_RESOLVE_HOST:
      return HttpError::Reach::Site;
    case CURLE_COULDNT_CONNECT:
      return viaProxy ? HttpError::Reach::Proxy : HttpError::Reach::Site;
    // A connection that broke before the response was whole (a server or a
    // network gone in mid-request): nothing was said of the page either.
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return HttpError::Reach::Site;
    default:
      return HttpError::Reach::Reached;
  }
}

HttpError::Cause CauseOf(CURLcode result) {
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpError::Cause::NameNotFound;
    case CURLE_COULDNT_CONNECT:
      return HttpError::Cause::Refused;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Cause::TimedOut;
    default:
      return HttpError::Cause::Other;
  }
}

// URLs from pages sometimes hold blanks, control characters or bytes above
// 127. They are sent percent-encoded, as a browser would, instead of failing
// the request. The scheme and the host are left alone, so that a host name in
// UTF-8 still reaches the name lookup.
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

ProxyLogin::ProxyLogin(std::string_view user, std::string_view password)
    : user_(user), fingerprint_(SecretText(password).Fingerprint()) {
  SecretText pair = SecretText::OfSize(user.size() + 1 + password.size());
  if (!user.empty()) std::memcpy(pair.Data(), user.data(), user.size());
  pair.Data()[user.size()] = ':';
  if (!password.empty())
    std::memcpy(pair.Data() + user.size() + 1, password.data(), password.size());
  static constexpr std::string_view kName = "Proxy-Authorization: Basic ";
  const std::size_t encoded =
      sodium_base64_encoded_len(pair.Size(), sodium_base64_VARIANT_ORIGINAL);  // with its NUL
  line_ = SecretText::OfSize(kName.size() + encoded - 1);
  std::memcpy(line_.Data(), kName.data(), kName.size());
  sodium_bin2base64(line_.Data() + kName.size(), encoded,
                    reinterpret_cast<const unsigned char*>(pair.Data()), pair.Size(),
                    sodium_base64_VARIANT_ORIGINAL);
  node_ = SecretText::OfSize(sizeof(curl_slist));
  list_ = reinterpret_cast<curl_slist*>(node_.Data());
  list_->data = line_.Data();
  list_->next = nullptr;
}

std::shared_ptr<const ProxyLogin> ProxyLogin::For(const RequestOptions& options) {
  if (options.ProxyUsername.empty()) return nullptr;
  static std::mutex lock;
  static std::shared_ptr<const ProxyLogin> last;
  const std::uint64_t fingerprint = options.ProxyPassword.Fingerprint();
  const std::lock_guard<std::mutex> hold(lock);
  if (!last || last->user_ != options.ProxyUsername || last->fingerprint_ != fingerprint) {
    last = std::make_shared<const ProxyLogin>(options.ProxyUsername, options.ProxyPassword.View());
  }
  return last;
}

CookieJar::~CookieJar() {
  if (easy_) curl_easy_cleanup(easy_);
  if (share_) curl_share_cleanup(share_);
}

void CookieJar::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CookieJar*>(self)->locks_.at(static_cast<std::size_t>(data)).lock();
}

void CookieJar::Unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CookieJar*>(self)->locks_.at(static_cast<std::size_t>(data)).unlock();
}

CURLSH* CookieJar::Share() {
  if (share_) return share_;
  share_ = curl_share_init();
  if (!share_) return nullptr;
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieJar::Lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieJar::Unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  if (curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
    curl_share_cleanup(share_);
    share_ = nullptr;
  }
  return share_;
}

CURL* CookieJar::Handle() {
  if (!easy_ && Share()) {
    easy_ = curl_easy_init();
    if (easy_) curl_easy_setopt(easy_, CURLOPT_SHARE, share_);
  }
  return easy_;
}

void CookieJar::Reset(const std::string& netscapeText) {
  CURL* easy = Handle();
  if (!easy) return;
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
  std::size_t from = 0;
  while (from < netscapeText.size()) {
    std::size_t end = netscapeText.find('\n', from);
    if (end == std::string::npos) end = netscapeText.size();
    std::string line = netscapeText.substr(from, end - from);
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // libcurl would read a "Set-Cookie:" line as a header without a site;
    // only lines of the file format with all their fields are taken.
    const bool httpOnly = line.rfind("#HttpOnly_", 0) == 0;
    if (line.empty() || (line[0] == '#' && !httpOnly)) continue;
    if (std::count(line.begin(), line.end(), '\t') != 6) continue;
    curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
  }
}

std::string CookieJar::Text() {
  std::string text = "# Netscape HTTP Cookie File\n";
  CURL* easy = Handle();
  if (!easy) return text;
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) != CURLE_OK) return text;
  const auto now = static_cast<long long>(std::time(nullptr));
  for (const curl_slist* item = list; item; item = item->next) {
    const std::string line = item->data;
    // The fifth field is the expiry in seconds since 1970; 0 for a cookie
    // of the session, which is kept.
    std::size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field) {
      at = line.find('\t', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) continue;
    const long long expires = std::strtoll(line.c_str() + at, nullptr, 10);
    if (expires != 0 && expires <= now) continue;
    text += line;
    text += '\n';
  }
  curl_slist_free_all(list);
  return text;
}

std::optional<ConfigureFault> Configure(CURL* easy, RequestHeaders& headers, char* errorBuffer,
                                        const std::string& url, const RequestOptions& options,
                                        TrustFiles& trustFiles, CookieJar& cookies) {
  // A reset keeps the share a handle was given (it is set anew below) and
  // would lose the pending cookie-file list without freeing it.
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, nullptr);
  curl_easy_reset(easy);
  headers.Clear();
  errorBuffer[0] = '\0';

  curl_easy_setopt(easy, CURLOPT_URL, EncodeUnsafeBytes(url).c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(
      easy, CURLOPT_HTTP_VERSION,
      static_cast<long>(options.Http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
  if (options.Http2) {
    // A request to a site whose connection is still being made waits to
    // learn whether it can share it, instead of opening one of its own.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  }
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are followed by Get itself, one transfer per response.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  if (options.Compress) {
    // "" offers every encoding this libcurl decodes; the write callbacks
    // then receive the decoded body, so the body limit holds for the bytes
    // a page decodes to (a small compressed body that decodes without end
    // is cut at the limit). The header lines, Content-Length among them,
    // stay as the server sent them.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 1L);
  } else {
    // The body is kept as the server sent it: no Accept-Encoding, no decoding.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  // The jar's cookies are read and stored only while the handle has the
  // share and its cookie engine runs (an empty cookie file name starts it
  // and reads no file); without the share the handle keeps no cookie.
  CURLSH* share = options.Cookies ? cookies.Share() : nullptr;
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  if (share) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  // https: the server's certificate and name are checked against the
  // system's trust store (libcurl's default), with CaFile's authorities
  // added to it; a page that fails is refused, never fetched unchecked.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.CaFile.empty()) {
    // CURLOPT_CAINFO would replace the system's store; the file is loaded
    // into the OpenSSL context instead, which only libcurl's OpenSSL
    // backend hands over.
    if (!TlsBackendIsOpenSsl()) {
      return ConfigureFault{HttpError::Kind::Certificate, "the trust file \"" + options.CaFile +
                                                              "\" needs libcurl's OpenSSL backend"};
    }
    const std::string& file = *trustFiles.insert(options.CaFile).first;
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &AddTrustFile);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&file));
  }
  if (!options.Agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options.Agent.c_str());

  // "Accept:" with nothing after the colon makes libcurl send no Accept header.
  headers.server = curl_slist_append(
      nullptr, options.Accept.empty() ? "Accept:" : ("Accept: " + options.Accept).c_str());
  for (const std::string& line : options.ExtraHeaders) {
    headers.server = curl_slist_append(headers.server, line.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.server);
  // The server's headers go to the server alone, the proxy's to the proxy
  // alone (through a tunnel the server never sees the login).
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  // An empty proxy text switches the proxy off even when the environment
  // names one; an empty no-proxy list makes the proxy apply to every host.
  curl_easy_setopt(easy, CURLOPT_PROXY, options.Proxy.c_str());
  if (!options.Proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    const long port = ProxyPortNumber(options.ProxyPort);
    if (port < 1) {
      return ConfigureFault{HttpError::Kind::BadUrl,
                            "the proxy port \"" + options.ProxyPort + "\" is not a port"};
    }
    curl_easy_setopt(easy, CURLOPT_PROXYPORT, port);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Basic proxy authorization as a header line of the login's own, made
    // once: libcurl is never handed the password, which it would copy into
    // each handle and build the token from anew for each request.
    headers.proxy = ProxyLogin::For(options);
    if (headers.proxy) curl_easy_setopt(easy, CURLOPT_PROXYHEADER, headers.proxy->List());
  }
  return std::nullopt;
}

void HeaderReader::Reset() {
  lines_.clear();
  bytes_ = 0;
  status_ = 0;
  done_ = false;
}

HeaderReader::Step HeaderReader::Read(CURL* easy, const char* data, std::size_t size) {
  // Trailer lines of a chunked body come after the header end; they are no
  // part of the response's header.
  if (done_) return Step::Line;
  std::string line(data, size);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!line.empty()) {
    bytes_ += size;
    if (bytes_ > kMaxHeaderBytes) return Step::TooLarge;
    lines_.push_back(std::move(line));
    return Step::Line;
  }
  int status = lines_.empty() ? 0 : ParseStatus(lines_.front());
  if (status == 0) {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
  }
  if (status >= 100 && status <= 199) {
    // An interim response: the real one follows on the same transfer.
    lines_.clear();
    bytes_ = 0;
    return Step::Line;
  }
  status_ = status;
  done_ = true;
  return Step::End;
}

}  // namespace quarvel::curl
