#pragma once

// A scripted HTTP server on 127.0.0.1 for tests. It listens on a free port,
// runs on its own threads and answers every request from a table of canned
// responses keyed by host and path; whatever is not in the table gets a 404.
// It records every request it receives, header lines and all.
//
// One server plays many web sites: a client that uses it as its proxy
// (Proxy "127.0.0.1", ProxyPort Port()) and asks for http://www.a.org/x sends
// the absolute address in the request line, and the server answers from the
// entries of host www.a.org. Requests sent straight to the server are matched
// by their Host header.
//
// A response is written down as the bytes it consists of: a status line, raw
// header lines sent verbatim, and body pieces each sent after a pause. Every
// connection carries one response and is closed after it. All loops are
// bounded: pauses end, endless bodies stop at a cap or when the client goes,
// and the destructor stops everything.
//
// TLS: with a certificate set (TestCertificates makes them), the server also
// plays https sites. A client that uses it as its proxy sends CONNECT
// host:port; the server answers 200, speaks TLS inside the tunnel with the
// certificate of that host and answers the request that follows from its
// secure entries (ServeSecure). With SetDirectTls(true) its own port speaks
// TLS from the first byte, for clients that connect straight to it (names
// such as www.a.localhost resolve to loopback in libcurl by themselves). The
// http and https forms of a host are two sites: each has its own entries.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quarvel::testing {

struct CertificateFiles;

struct HttpResponse {
  // One piece of the body: sent after waiting pauseMs. Empty bytes make a
  // pause without data (a stall).
  struct BodyPiece {
    std::string bytes;
    int pauseMs = 0;
  };

  // Sent as written, followed by CR LF.
  std::string statusLine = "HTTP/1.1 200 OK";
  // Raw header lines, each sent as written followed by CR LF; then one CR LF.
  std::vector<std::string> headers;
  // Wait this long after the request before sending anything.
  int pauseBeforeHeadersMs = 0;
  // When set, every pause of this response ends as soon as it is true (a
  // stall a test ends once it has seen what it waits for).
  std::shared_ptr<std::atomic<bool>> release;
  std::vector<BodyPiece> body;
  // After the pieces, keep sending blocks of endlessBlock bytes (of 'x') every
  // endlessPauseMs until the client disconnects or endlessCapBytes were sent.
  std::size_t endlessBlock = 0;
  int endlessPauseMs = 0;
  std::size_t endlessCapBytes = 256 * 1024 * 1024;

  // --- Builders ---
  // 200 with Content-Type and Content-Length headers and the body in one piece.
  static HttpResponse Page(const std::string& body, const std::string& contentType = "text/html");
  // Any status, e.g. Status(404, "Not Found", "<html>gone</html>"); Content-Length is set.
  static HttpResponse Status(int code, const std::string& reason, const std::string& body = "");
  // A redirect (301, 302, 303, 307, 308) with the Location value as given.
  static HttpResponse Redirect(const std::string& location, int code = 302);
  // 200 without Content-Length whose body never ends (the connection is closed
  // only when the client goes or the cap is reached).
  static HttpResponse Endless(std::size_t block = 16 * 1024, int pauseMs = 0);

  // Chainable edits.
  HttpResponse& Header(const std::string& rawLine);
  HttpResponse& Piece(const std::string& bytes, int pauseMs = 0);
  HttpResponse& Stall(int ms) { return Piece("", ms); }
  // Removes the header lines whose name (text before the colon) is name,
  // without regard to case.
  HttpResponse& WithoutHeader(const std::string& name);

  // The bytes the server sends for the response: its status line, header
  // lines and body pieces as written (without an endless body's blocks).
  std::size_t WireSize() const;
};

struct HttpRequest {
  std::string requestLine;  // e.g. "GET http://www.a.org/x HTTP/1.1"
  std::string method;
  std::string target;  // as sent: "/x" or, in proxy form, "http://www.a.org/x"
  std::string version;
  bool proxyForm = false;                // the target was an absolute address
  std::string host;                      // lower-cased host the request was matched under, no port
  std::string path;                      // path and query the request was matched under
  bool secure = false;                   // received over TLS (direct or inside a tunnel)
  std::vector<std::string> headerLines;  // raw, without CR LF, in the order sent

  // The value of the first header named name (case-insensitive), trimmed;
  // empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// One request's time in the server: from its arrival to the last byte of its
// response (or the response given up), on the steady clock.
struct RequestSpan {
  std::string host;
  std::string path;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point end;
  bool ended = false;
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int Port() const { return port_; }
  // "127.0.0.1" — the host to give a client as its proxy.
  std::string Host() const { return "127.0.0.1"; }
  // A direct address of this server: "http://127.0.0.1:<port>" + path.
  std::string Url(const std::string& path = "/") const;

  // Scripts the answer to path (with its query, e.g. "/a?b=1") on host (no
  // port, any case); host "" serves every host that has no entry of its own.
  // A later call for the same host and path replaces the earlier one.
  void Serve(const std::string& host, const std::string& path, HttpResponse response);
  void Serve(const std::string& path, HttpResponse response) { Serve("", path, response); }
  // "/robots.txt" of host as a text/plain page.
  void ServeRobots(const std::string& host, const std::string& text);
  // The answer for everything not scripted (a 404 at first).
  void SetDefault(HttpResponse response);
  // The same for requests received over TLS.
  void ServeSecure(const std::string& host, const std::string& path, HttpResponse response);

  // The certificate the server shows for host (matched by the name the
  // client asks for, else the CONNECT host); host "" sets the one for every
  // other name. CONNECT is refused with 405 until a certificate is set.
  void SetCertificate(const CertificateFiles& files, const std::string& host = "");
  // Whether connections straight to the server's port speak TLS.
  void SetDirectTls(bool on);
  // TLS connections that ended before a request came: a client that refused
  // the certificate, in the handshake or (libcurl checks the name after it)
  // right after it.
  int TlsRefusals() const { return tlsRefusals_.load(); }
  // "https://<host>:<port>" + path, for a server with direct TLS.
  std::string SecureUrl(const std::string& host, const std::string& path = "/") const;

  // Every request received so far, oldest first.
  std::vector<HttpRequest> Requests() const;
  std::size_t RequestCount() const;
  // The requests received for host and path (host "" matches any host).
  std::vector<HttpRequest> RequestsFor(const std::string& host, const std::string& path) const;
  void ClearRequests();
  // Body bytes written for all responses so far (for the limits of endless bodies).
  std::uint64_t BodyBytesSent() const { return bodyBytesSent_.load(); }
  // Connections whose response is still being sent.
  int ActiveConnections() const { return active_.load(); }
  // The time of every request in the server, in the order they arrived.
  std::vector<RequestSpan> Spans() const;
  // The most requests that were in the server at once: in all, and to host.
  int PeakInFlight() const;
  int PeakInFlight(const std::string& host) const;
  // Requests whose response is still being sent or paused.
  int InFlight() const;

 private:
  // A connection: its socket and, once TLS is spoken on it, its session.
  struct Channel;

  void AcceptLoop();
  void ServeConnection(int fd);
  // Reads one request header into `request`; false when none arrived.
  bool ReadRequest(Channel& channel, HttpRequest& request);
  // Starts TLS on the channel with the certificate for host.
  bool StartTls(Channel& channel, const std::string& host);
  void Respond(Channel& channel, const HttpRequest& request);
  HttpResponse Lookup(bool secure, const std::string& host, const std::string& path) const;
  bool SendAll(Channel& channel, const std::string& bytes);
  // Sleeps ms in short steps; false when the server stops or the client went.
  bool Pause(Channel& channel, int ms, const std::atomic<bool>* release = nullptr);
  // Notes a request's arrival and end under the lock (see Spans).
  std::size_t BeginSpan(const HttpRequest& request);
  void EndSpan(std::size_t index);
  // The TLS context (SSL_CTX*) of host's certificate; null without one.
  void* ContextFor(const std::string& host) const;

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> bodyBytesSent_{0};
  std::atomic<int> active_{0};
  std::atomic<int> tlsRefusals_{0};
  std::atomic<bool> directTls_{false};
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, HttpResponse> responses_;
  std::map<std::pair<std::string, std::string>, HttpResponse> secureResponses_;
  // TLS contexts by lower-cased host ("" for every other name), each an
  // SSL_CTX* owned by the server.
  std::map<std::string, std::shared_ptr<void>> contexts_;
  HttpResponse default_;
  std::vector<HttpRequest> requests_;
  std::vector<RequestSpan> spans_;
  int inFlight_ = 0;
  int peakInFlight_ = 0;
  std::map<std::string, int> hostInFlight_;
  std::map<std::string, int> hostPeak_;
  // One thread per connection; finished ones are joined as new connections
  // come, so a long run does not pile up threads.
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Connection> connections_;
};

}  // namespace quarvel::testing
