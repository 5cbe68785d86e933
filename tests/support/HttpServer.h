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

#include <atomic>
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
};

struct HttpRequest {
  std::string requestLine;  // e.g. "GET http://www.a.org/x HTTP/1.1"
  std::string method;
  std::string target;  // as sent: "/x" or, in proxy form, "http://www.a.org/x"
  std::string version;
  bool proxyForm = false;                // the target was an absolute address
  std::string host;                      // lower-cased host the request was matched under, no port
  std::string path;                      // path and query the request was matched under
  std::vector<std::string> headerLines;  // raw, without CR LF, in the order sent

  // The value of the first header named name (case-insensitive), trimmed;
  // empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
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

 private:
  void AcceptLoop();
  void ServeConnection(int fd);
  HttpResponse Lookup(const std::string& host, const std::string& path) const;
  bool SendAll(int fd, const std::string& bytes);
  // Sleeps ms in short steps; false when the server stops or the client went.
  bool Pause(int fd, int ms);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> bodyBytesSent_{0};
  std::atomic<int> active_{0};
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, HttpResponse> responses_;
  HttpResponse default_;
  std::vector<HttpRequest> requests_;
  // One thread per connection; finished ones are joined as new connections
  // come, so a long run does not pile up threads.
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Connection> connections_;
};

}  // namespace quarvel::testing
