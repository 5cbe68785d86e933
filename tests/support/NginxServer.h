#pragma once

// nginx on 127.0.0.1 as a TLS server that offers HTTP/2 and HTTP/1.1 in its
// handshake, for the tests that need a server that multiplexes: it serves
// the files of a folder of the test's own, and logs each request with the
// number of the connection it came on and its protocol, so a test can see
// how many streams shared one connection. One process, no privileges of its
// own, every file in the test's folder; it ends with the object.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/Subprocess.h"
#include "support/TestCertificates.h"

namespace quarvel::testing {

class NginxServer {
 public:
  // One request as the access log has it.
  struct Request {
    std::string connection;  // nginx's serial number of the connection
    std::string protocol;    // "HTTP/2.0", "HTTP/1.1"
    std::string path;
  };

  // The path of the nginx binary; "" when it is not installed (the tests
  // that need it are skipped then, saying so).
  static std::string Binary();

  // Serves `folder`/root over TLS with `certificate` on a free port. Throws
  // std::runtime_error when nginx does not start.
  NginxServer(const std::filesystem::path& folder, const CertificateFiles& certificate);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int Port() const { return port_; }
  // The folder whose files are served.
  const std::filesystem::path& Root() const { return root_; }
  // The requests logged so far, in the order nginx logged them.
  std::vector<Request> Requests() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path root_;
  int port_ = 0;
  std::unique_ptr<RunningTool> process_;
};

}  // namespace quarvel::testing
