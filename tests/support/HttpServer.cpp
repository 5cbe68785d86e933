#include "support/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>

#include "support/TestCertificates.h"

namespace quarvel::testing {

namespace {

// A request whose header does not arrive within this time, or is larger than
// this, is dropped.
constexpr int RequestWaitMs = 5000;
// Checked before each read, so a header can run past 262144 bytes by up to one read of 4096.
constexpr std::size_t MaxRequestBytes = 256 * 1024;

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A carriage return is dropped at the end but kept at the front; a text of blanks alone gives an
// empty string.
std::string Trim(const std::string& text) {
  std::size_t a = 0;
  std::size_t b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r')) --b;
  return text.substr(a, b - a);
}

// Host part of an authority "user@host:port" or "[::1]:port", lower-cased.
std::string HostOf(std::string authority) {
  // The last @ counts, so one inside the user part does not matter: "me@x@Host:80" gives "host".
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    // The brackets stay, so "[::1]:8080" gives "[::1]" and its inner colons are not taken for the
    // start of a port. Without a closing bracket the whole text is kept.
    return Lower(authority.substr(0, close == std::string::npos ? authority.size() : close + 1));
  }
  const std::size_t colon = authority.find(':');
  if (colon != std::string::npos) authority.erase(colon);
  return Lower(authority);
}

// A line without a colon yields the whole line as its name, which is why the request lookups also
// ask for a colon.
std::string HeaderName(const std::string& line) {
  return Lower(Trim(line.substr(0, line.find(':'))));
}

}  // namespace

// --- HttpResponse ---------------------------------------------------------------

HttpResponse HttpResponse::Page(const std::string& body, const std::string& contentType) {
  HttpResponse r;
  // The length is fixed here. Bytes added later through Piece are not counted in it, so a chain
  // that should announce no length, or another one, has to take this header out with
  // WithoutHeader.
  r.headers = {"Content-Type: " + contentType, "Content-Length: " + std::to_string(body.size()),
               "Connection: close"};
  if (!body.empty()) r.body.push_back({body, 0});
  return r;
}

std::size_t HttpResponse::WireSize() const {
  std::size_t n = statusLine.size() + 2 + 2;
  for (const std::string& line : headers) n += line.size() + 2;
  for (const BodyPiece& piece : body) n += piece.bytes.size();
  return n;
}

HttpResponse HttpResponse::Status(int code, const std::string& reason, const std::string& body) {
  HttpResponse r = Page(body);
  r.statusLine = "HTTP/1.1 " + std::to_string(code) + " " + reason;
  return r;
}

HttpResponse HttpResponse::Redirect(const std::string& location, int code) {
  // A code outside this list keeps its number and gets the last reason, so 302 gives "HTTP/1.1 302
  // Found".
  const char* reason = code == 301   ? "Moved Permanently"
                       : code == 303 ? "See Other"
                       : code == 307 ? "Temporary Redirect"
                       : code == 308 ? "Permanent Redirect"
                                     : "Found";
  HttpResponse r = Status(code, reason);
  r.headers.insert(r.headers.begin(), "Location: " + location);
  return r;
}

// No Content-Length is sent, so the client learns of the end only from the close. The block is at
// least 1 byte, because Respond takes a block of 0 to mean a response that is not endless.
HttpResponse HttpResponse::Endless(std::size_t block, int pauseMs) {
  HttpResponse r;
  r.headers = {"Content-Type: text/html", "Connection: close"};
  r.endlessBlock = std::max<std::size_t>(block, 1);
  r.endlessPauseMs = pauseMs;
  return r;
}

HttpResponse& HttpResponse::Header(const std::string& rawLine) {
  headers.push_back(rawLine);
  return *this;
}

HttpResponse& HttpResponse::Piece(const std::string& bytes, int pauseMs) {
  body.push_back({bytes, pauseMs});
  return *this;
}

HttpResponse& HttpResponse::WithoutHeader(const std::string& name) {
  const std::string wanted = Lower(name);
  // Repeated headers of that name all go, not just the first.
  std::erase_if(headers, [&](const std::string& line) { return HeaderName(line) == wanted; });
  return *this;
}

// --- HttpRequest ----------------------------------------------------------------

std::string HttpRequest::Header(const std::string& name) const {
  // The first line of that name wins. A missing header and an empty one both give "", and
  // HasHeader tells them apart.
  const std::string wanted = Lower(name);
  for (const std::string& line : headerLines) {
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && HeaderName(line) == wanted) {
      return Trim(line.substr(colon + 1));
    }
  }
  return {};
}

bool HttpRequest::HasHeader(const std::string& name) const {
  const std::string wanted = Lower(name);
  return std::any_of(headerLines.begin(), headerLines.end(), [&](const std::string& line) {
    return line.find(':') != std::string::npos && HeaderName(line) == wanted;
  });
}

// --- HttpServer -----------------------------------------------------------------

HttpServer::HttpServer() {
  default_ = HttpResponse::Status(404, "Not Found", "<html><body>Not Found</body></html>");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("test server: no socket");
  const int on = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, so several servers can run side by side; getsockname
  // then reads which one it was.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // On failure the socket must be closed before the throw, as the destructor does not run for an
  // object whose constructor threw.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, once the socket listens and default_ is set, since a client may be served at
  // once.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// The order matters. The accept thread ends first, so that no connection is added after the swap
// and nothing polls the socket when it is closed. The connection threads are joined without
// mutex_, because they need it to log requests and to end their spans; joining them under the lock
// would deadlock.
HttpServer::~HttpServer() {
  stopping_ = true;
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  std::vector<Connection> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (Connection& c : connections) c.thread.join();
}

std::string HttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::Serve(const std::string& host, const std::string& path, HttpResponse response) {
  std::lock_guard lock(mutex_);
  // The path must equal the request's path exactly, query included. An empty host serves the path
  // for hosts that have no entry of their own. A second call for the same pair replaces the
  // response.
  responses_[{Lower(host), path}] = std::move(response);
}

void HttpServer::ServeRobots(const std::string& host, const std::string& text) {
  Serve(host, "/robots.txt", HttpResponse::Page(text, "text/plain"));
}

void HttpServer::SetDefault(HttpResponse response) {
  std::lock_guard lock(mutex_);
  default_ = std::move(response);
}

std::vector<HttpRequest> HttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpServer::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// An empty host matches all hosts. The path is compared whole, with its query.
std::vector<HttpRequest> HttpServer::RequestsFor(const std::string& host,
                                                 const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<HttpRequest> found;
  for (const HttpRequest& r : requests_) {
    if ((host.empty() || r.host == Lower(host)) && r.path == path) found.push_back(r);
  }
  return found;
}

// Spans and peaks stay: a running response addresses its span by index, so spans_ must not shrink
// under it.
void HttpServer::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Tries the host's own entry, then the one with an empty host, then default_. The host must
// already be lower-cased, as HostOf leaves it. Returning a copy lets the sender work without the
// lock while a test replaces the entry.
HttpResponse HttpServer::Lookup(bool secure, const std::string& host,
                                const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto& table = secure ? secureResponses_ : responses_;
  auto it = table.find({host, path});
  if (it == table.end()) it = table.find({std::string(), path});
  return it == table.end() ? default_ : it->second;
}

void HttpServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // Waits 20 ms at most, so the loop sees stopping_ soon even when no client comes.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that stops reading cannot hold a connection thread for long.
    timeval sendTimeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    std::lock_guard lock(mutex_);
    // Finished threads are joined here so that they do not pile up during a long test. Joining
    // under mutex_ cannot deadlock, because a thread sets done as its last act, after its last use
    // of the lock.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    // Raised before the thread exists, so the count never falls below the number of threads still
    // serving.
    ++active_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    // ServeConnection must return before the close, since its Channel may still send a TLS
    // close_notify over the descriptor when it is destroyed. The flag is shared by the thread and
    // the entry because the entry can move within the vector.
    connections_.push_back({std::thread([this, fd, done] {
                              ServeConnection(fd);
                              ::close(fd);
                              --active_;
                              done->store(true);
                            }),
                            done});
  }
}

// --- Connections ----------------------------------------------------------------

struct HttpServer::Channel {
  int fd = -1;
  SSL* ssl = nullptr;
  explicit Channel(int socket) : fd(socket) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
  }
};

namespace {

// Waits up to ms for the socket to become readable (or writable).
bool WaitFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, ms) > 0;
}

// Reads what is there: the byte count, 0 when nothing arrived in 10 ms, -1
// when the client closed or failed.
ssize_t ReadSome(int fd, SSL* ssl, char* buffer, std::size_t size) {
  if (!ssl) {
    // A plain socket is still blocking, so it is polled first; a bare recv could wait without end
    // and miss stopping_.
    if (!WaitFor(fd, POLLIN, 10)) return 0;
    const ssize_t n = ::recv(fd, buffer, size, 0);
    return n > 0 ? n : -1;
  }
  // TLS is read before waiting, because OpenSSL may already hold decrypted bytes that poll cannot
  // see. The socket is non-blocking by now, so an idle client gives WANT_READ instead of a hang.
  const int n = SSL_read(ssl, buffer, static_cast<int>(size));
  if (n > 0) return n;
  const int error = SSL_get_error(ssl, n);
  if (error == SSL_ERROR_WANT_READ) {
    WaitFor(fd, POLLIN, 10);
    return 0;
  }
  if (error == SSL_ERROR_WANT_WRITE) {
    WaitFor(fd, POLLOUT, 10);
    return 0;
  }
  return -1;
}

}  // namespace

void HttpServer::ServeSecure(const std::string& host, const std::string& path,
                             HttpResponse response) {
  std::lock_guard lock(mutex_);
  secureResponses_[{Lower(host), path}] = std::move(response);
}

void HttpServer::SetCertificate(const CertificateFiles& files, const std::string& host) {
  // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that goes
  // away in the middle of a TLS write must not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("test server: no TLS context");
  std::shared_ptr<void> owner(ctx, [](void* p) { SSL_CTX_free(static_cast<SSL_CTX*>(p)); });
  if (SSL_CTX_use_certificate_file(ctx, files.certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, files.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("test server: cannot load " + files.certificate.string());
  }
  // The name the client asks for picks the certificate of that host.
  SSL_CTX_set_tlsext_servername_arg(ctx, this);
  // OpenSSL's setter of this callback is a macro with a C cast; the call it
  // stands for takes the callback as a generic function pointer.
  int (*pick)(SSL*, int*, void*) = [](SSL* ssl, int*, void* self) -> int {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    if (!name) return SSL_TLSEXT_ERR_OK;
    auto* chosen = static_cast<SSL_CTX*>(static_cast<HttpServer*>(self)->ContextFor(name));
    if (chosen && chosen != SSL_get_SSL_CTX(ssl)) SSL_set_SSL_CTX(ssl, chosen);
    return SSL_TLSEXT_ERR_OK;
  };
  SSL_CTX_callback_ctrl(ctx, SSL_CTRL_SET_TLSEXT_SERVERNAME_CB, reinterpret_cast<void (*)()>(pick));
  std::lock_guard lock(mutex_);
  contexts_[Lower(host)] = std::move(owner);
}

void HttpServer::SetDirectTls(bool on) {
  // Read once as each connection starts; open connections keep the mode they began with.
  directTls_ = on;
}

std::string HttpServer::SecureUrl(const std::string& host, const std::string& path) const {
  return "https://" + host + ":" + std::to_string(port_) + path;
}

// The pointer is borrowed from contexts_. SSL_new and SSL_set_SSL_CTX take references of their
// own, so a session outlives the replacement of its entry.
void* HttpServer::ContextFor(const std::string& host) const {
  std::lock_guard lock(mutex_);
  auto it = contexts_.find(Lower(host));
  if (it == contexts_.end()) it = contexts_.find(std::string());
  return it == contexts_.end() ? nullptr : it->second.get();
}

// Shakes hands with the certificate of the host and leaves the session in the channel. After false
// the channel has no session and the caller gives the connection up. A missing context is not
// counted as a refusal; a handshake that fails, runs late or is cut off by the stop is.
bool HttpServer::StartTls(Channel& channel, const std::string& host) {
  auto* ctx = static_cast<SSL_CTX*>(ContextFor(host));
  if (!ctx) return false;
  channel.ssl = SSL_new(ctx);
  if (!channel.ssl) return false;
  SSL_set_fd(channel.ssl, channel.fd);
  // The socket is non-blocking from here on, so that a wait for the client
  // can end when the server stops.
  ::fcntl(channel.fd, F_SETFL, ::fcntl(channel.fd, F_GETFL) | O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RequestWaitMs);
  while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
    const int r = SSL_accept(channel.ssl);
    if (r == 1) return true;
    const int error = SSL_get_error(channel.ssl, r);
    // OpenSSL wants the same call again once the socket is ready. Waits of 10 ms keep stopping_
    // and the deadline in view.
    if (error == SSL_ERROR_WANT_READ) {
      WaitFor(channel.fd, POLLIN, 10);
    } else if (error == SSL_ERROR_WANT_WRITE) {
      WaitFor(channel.fd, POLLOUT, 10);
    } else {
      break;
    }
  }
  ++tlsRefusals_;
  SSL_free(channel.ssl);
  // Cleared so that the Channel does not free the session a second time.
  channel.ssl = nullptr;
  return false;
}

bool HttpServer::SendAll(Channel& channel, const std::string& bytes) {
  std::size_t sent = 0;
  // The send timeout set at accept has no effect on a non-blocking socket, so the TLS branch times
  // its own progress. The time restarts with each write that succeeds: a slow reader is served, a
  // stuck one is not.
  auto lastProgress = std::chrono::steady_clock::now();
  while (sent < bytes.size()) {
    if (stopping_) return false;
    if (!channel.ssl) {
      // This send blocks until the timeout set at accept expires, which then counts as failure.
      // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE.
      const ssize_t n = ::send(channel.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
      continue;
    }
    // After WANT_READ or WANT_WRITE the call must be repeated with the same bytes, which holds
    // because sent has not moved. The cap of 1 MiB keeps the length within an int.
    const int n = SSL_write(channel.ssl, bytes.data() + sent,
                            static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 20)));
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      lastProgress = std::chrono::steady_clock::now();
      continue;
    }
    const int error = SSL_get_error(channel.ssl, n);
    if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) return false;
    // A client that stops reading cannot hold a connection thread for long.
    if (std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(5)) return false;
    WaitFor(channel.fd, error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, 10);
  }
  return true;
}

// Waits while watching the client. True means go on: the time is up or release was set. False
// means that the client left or the server is stopping, and the caller should send no more.
bool HttpServer::Pause(Channel& channel, int ms, const std::atomic<bool>* release) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping_) {
    if (release && release->load()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return true;
    pollfd p{channel.fd, POLLIN, 0};
    // Waits in slices of 10 ms, as neither release nor stopping_ can wake the poll.
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 10)));
    if (r <= 0) continue;
    if (p.revents & (POLLHUP | POLLERR)) return false;
    // What the client still sends is read and thrown away. Left in the socket, it would make poll
    // return at once each time and hide the close that follows it.
    char scratch[512];
    if (channel.ssl) {
      const int n = SSL_read(channel.ssl, scratch, sizeof scratch);
      if (n <= 0) {
        const int error = SSL_get_error(channel.ssl, n);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
      }
      continue;
    }
    const ssize_t n = ::recv(channel.fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0) return false;  // the client closed its side
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
  }
  return false;
}

// Reads up to the blank line and splits what came before it; bytes after that line are dropped.
// False covers a stop, a timeout, an oversized or empty header and a client that left.
bool HttpServer::ReadRequest(Channel& channel, HttpRequest& request) {
  std::string data;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RequestWaitMs);
  std::size_t headerEnd = std::string::npos;
  while (headerEnd == std::string::npos) {
    if (stopping_ || std::chrono::steady_clock::now() > deadline) return false;
    if (data.size() > MaxRequestBytes) return false;
    char buffer[4096];
    const ssize_t n = ReadSome(channel.fd, channel.ssl, buffer, sizeof buffer);
    if (n < 0) return false;
    // The count is 0 when nothing came; the loop then just checks its limits again.
    data.append(buffer, static_cast<std::size_t>(n));
    headerEnd = data.find("\r\n\r\n");
  }

  {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < headerEnd) {
      std::size_t eol = data.find("\r\n", at);
      // headerEnd is where the line break after the last header begins. With "GET / HTTP/1.1" and
      // "Host: a" the two lines end at 14 and 23, so the second starts at 16, and the next start,
      // 25, ends the loop.
      if (eol == std::string::npos || eol > headerEnd) eol = headerEnd;
      lines.push_back(data.substr(at, eol - at));
      at = eol + 2;
    }
    if (lines.empty()) return false;
    request.requestLine = lines[0];
    request.headerLines.assign(lines.begin() + 1, lines.end());
  }
  {
    const std::string& line = request.requestLine;
    const std::size_t s1 = line.find(' ');
    // In "GET /a HTTP/1.1" the blanks are at 3 and 6, so the target is the 2 characters from 4. A
    // line without a blank is all method.
    const std::size_t s2 = s1 == std::string::npos ? std::string::npos : line.find(' ', s1 + 1);
    request.method = line.substr(0, s1);
    if (s1 != std::string::npos) {
      request.target =
          line.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
    }
    if (s2 != std::string::npos) request.version = line.substr(s2 + 1);
  }
  request.secure = channel.ssl != nullptr;
  if (request.method == "CONNECT") {
    // CONNECT host:port: the authority is the target; there is no path.
    request.host = HostOf(request.target);
    return true;
  }
  const std::string lowerTarget = Lower(request.target);
  std::size_t schemeEnd = std::string::npos;
  if (lowerTarget.rfind("http://", 0) == 0) schemeEnd = 7;
  if (lowerTarget.rfind("https://", 0) == 0) schemeEnd = 8;
  if (schemeEnd != std::string::npos) {
    request.proxyForm = true;
    const std::size_t pathAt = request.target.find_first_of("/?", schemeEnd);
    request.host = HostOf(request.target.substr(
        schemeEnd, pathAt == std::string::npos ? std::string::npos : pathAt - schemeEnd));
    request.path = pathAt == std::string::npos ? "/" : request.target.substr(pathAt);
    if (!request.path.empty() && request.path[0] == '?') request.path.insert(0, "/");
  } else {
    request.host = HostOf(request.Header("Host"));
    request.path = request.target;
  }
  return true;
}

// Handles one request per connection, or a CONNECT and the one request inside its tunnel. Each
// return leads to the close.
void HttpServer::ServeConnection(int fd) {
  Channel channel(fd);
  if (directTls_ && !StartTls(channel, "")) return;
  HttpRequest request;
  if (!ReadRequest(channel, request)) {
    // A client that shook hands but then sent no whole request counts as a refusal as well.
    if (channel.ssl) ++tlsRefusals_;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Logged before the answer, so a test finds the request even if the client gives up on the
    // response.
    requests_.push_back(request);
  }
  if (request.method == "CONNECT" && !channel.ssl) {
    // No certificate for the host and none for the empty host: the tunnel is refused.
    if (!ContextFor(request.host)) {
      SendAll(channel, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    // This reply goes out in the clear and before the handshake, since the client starts TLS only
    // after reading it.
    if (!SendAll(channel, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
    if (!StartTls(channel, request.host)) return;
    // Starts afresh, so that nothing of the CONNECT stays in the inner request. That one gets a
    // log entry of its own, so a page fetched through the tunnel leaves two entries.
    request = HttpRequest();
    if (!ReadRequest(channel, request)) {
      ++tlsRefusals_;
      return;
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  Respond(channel, request);
}

// Returns an index because it stays good while spans_ grows, where a reference would not. Two
// overlapping requests to one host and a third to another give an overall peak of 3 and a peak of
// 2 for the first host.
std::size_t HttpServer::BeginSpan(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  spans_.push_back(RequestSpan{request.host, request.path, std::chrono::steady_clock::now(), {}});
  peakInFlight_ = std::max(peakInFlight_, ++inFlight_);
  int& host = hostInFlight_[request.host];
  int& peak = hostPeak_[request.host];
  peak = std::max(peak, ++host);
  return spans_.size() - 1;
}

void HttpServer::EndSpan(std::size_t index) {
  std::lock_guard lock(mutex_);
  RequestSpan& span = spans_[index];
  span.end = std::chrono::steady_clock::now();
  span.ended = true;
  --inFlight_;
  --hostInFlight_[span.host];
}

std::vector<RequestSpan> HttpServer::Spans() const {
  std::lock_guard lock(mutex_);
  return spans_;
}

int HttpServer::PeakInFlight() const {
  std::lock_guard lock(mutex_);
  return peakInFlight_;
}

// The host must be given in lower case, as requests store it. One that was never answered gives 0.
int HttpServer::PeakInFlight(const std::string& host) const {
  std::lock_guard lock(mutex_);
  const auto it = hostPeak_.find(host);
  return it == hostPeak_.end() ? 0 : it->second;
}

int HttpServer::InFlight() const {
  std::lock_guard lock(mutex_);
  return inFlight_;
}

void HttpServer::Respond(Channel& channel, const HttpRequest& request) {
  const HttpResponse response = Lookup(request.secure, request.host, request.path);
  const std::size_t span = BeginSpan(request);
  // Ends the span on the early returns too. The index -1 marks a span as ended, so the in-flight
  // counts go down once per request.
  struct EndOfSpan {
    HttpServer& server;
    std::size_t index;
    ~EndOfSpan() {
      if (index != static_cast<std::size_t>(-1)) server.EndSpan(index);
    }
  } endOfSpan{*this, span};
  // Null when the response has no release flag; its pauses then run their full time. The local
  // copy of the response keeps the flag alive until the end.
  const std::atomic<bool>* release = response.release.get();
  if (response.pauseBeforeHeadersMs > 0 &&
      !Pause(channel, response.pauseBeforeHeadersMs, release)) {
    return;
  }
  // The request stops counting as in flight just before the last bytes of
  // its response go out: a client that has them may send its next request
  // at once, before this thread would get to note the end after the send.
  std::size_t lastPiece = response.body.size();
  // Pieces "a", "b" and "" give 1. If no piece has bytes, lastPiece stays at the size of the body.
  for (std::size_t i = 0; i < response.body.size(); ++i) {
    if (!response.body[i].bytes.empty()) lastPiece = i;
  }
  const bool endsWithLastPiece = response.endlessBlock == 0;
  const auto endSpan = [&] {
    if (endOfSpan.index == static_cast<std::size_t>(-1)) return;
    EndSpan(endOfSpan.index);
    endOfSpan.index = static_cast<std::size_t>(-1);
  };
  std::string head = response.statusLine + "\r\n";
  for (const std::string& line : response.headers) head += line + "\r\n";
  head += "\r\n";
  // Without body bytes the header is the last thing sent, so the span ends before it.
  if (endsWithLastPiece && lastPiece == response.body.size()) endSpan();
  if (!SendAll(channel, head)) return;
  for (std::size_t i = 0; i < response.body.size(); ++i) {
    const HttpResponse::BodyPiece& piece = response.body[i];
    // The pause comes before the bytes, and a piece without bytes is just a pause.
    if (piece.pauseMs > 0 && !Pause(channel, piece.pauseMs, release)) return;
    if (piece.bytes.empty()) continue;
    if (endsWithLastPiece && i == lastPiece) endSpan();
    if (!SendAll(channel, piece.bytes)) return;
    bodyBytesSent_ += piece.bytes.size();
  }
  if (response.endlessBlock > 0) {
    const std::string block(response.endlessBlock, 'x');
    std::size_t total = 0;
    // Checked before each block, so a cap of 1000 with blocks of 300 sends 1200 bytes. The release
    // flag is not passed on, so it does not cut these pauses short.
    while (total < response.endlessCapBytes) {
      if (response.endlessPauseMs > 0 && !Pause(channel, response.endlessPauseMs)) return;
      if (!SendAll(channel, block)) return;
      total += block.size();
      bodyBytesSent_ += block.size();
    }
  }
  if (channel.ssl) {
    // close_notify ends the body for the client as the plain half-close does.
    SSL_shutdown(channel.ssl);
  } else {
    ::shutdown(channel.fd, SHUT_WR);
  }
  // The response is sent: the request is no longer in flight.
  endSpan();
  // Let the client read to the end before the socket goes; a close with
  // unread request bytes would reset the connection and lose the tail.
  Pause(channel, 200);
}

}  // namespace quarvel::testing
