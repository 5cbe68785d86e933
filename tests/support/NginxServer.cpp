#include "support/NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quarvel::testing {

namespace {

// A port on 127.0.0.1 that is free now (the kernel's choice), 0 if none.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::string NginxServer::Binary() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

NginxServer::NginxServer(const std::filesystem::path& folder, const CertificateFiles& certificate)
    : folder_(folder / "nginx"), root_(folder_ / "root") {
  const std::string binary = Binary();
  if (binary.empty()) throw std::runtime_error("nginx is not installed");
  std::filesystem::create_directories(root_);
  std::filesystem::create_directories(folder_ / "logs");
  std::filesystem::create_directories(folder_ / "temp");
  // A port taken by another process between FreePort and nginx's bind makes
  // nginx fail; a few tries with fresh ports get past that.
  for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
    port_ = FreePort();
    if (port_ == 0) continue;
    const std::string temp = (folder_ / "temp").string();
    std::ofstream conf(folder_ / "nginx.conf", std::ios::trunc);
    // One process that never changes its user (no master): it reads and
    // writes only the test's folder, also when the tests run as root.
    conf << "master_process off;\ndaemon off;\nworker_processes 1;\n"
         << "pid " << (folder_ / "nginx.pid").string() << ";\n"
         << "error_log " << (folder_ / "logs/error.log").string() << " warn;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n"
         << "  log_format streams '$connection|$server_protocol|$uri';\n"
         << "  access_log " << (folder_ / "logs/access.log").string() << " streams;\n"
         << "  client_body_temp_path " << temp << "/body;\n"
         << "  proxy_temp_path " << temp << "/proxy;\n"
         << "  fastcgi_temp_path " << temp << "/fastcgi;\n"
         << "  uwsgi_temp_path " << temp << "/uwsgi;\n"
         << "  scgi_temp_path " << temp << "/scgi;\n"
         << "  types { text/html htm html; }\n"
         << "  default_type text/plain;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << " ssl http2;\n"
         << "    ssl_certificate " << certificate.certificate.string() << ";\n"
         << "    ssl_certificate_key " << certificate.key.string() << ";\n"
         << "    root " << root_.string() << ";\n"
         << "  }\n"
         << "}\n";
    conf.close();
    RunOptions options;
    options.timeout = std::chrono::minutes(5);
    auto process = std::make_unique<RunningTool>(
        binary,
        std::vector<std::string>{"-p", folder_.string(), "-e",
                                 (folder_ / "logs/error.log").string(), "-c",
                                 (folder_ / "nginx.conf").string()},
        options);
    if (WaitFor([this] { return Accepts(port_); })) {
      process_ = std::move(process);
    } else {
      process->Kill();
    }
  }
  if (!process_) {
    std::ifstream log(folder_ / "logs/error.log");
    std::stringstream text;
    text << log.rdbuf();
    throw std::runtime_error("nginx did not start: " + text.str());
  }
}

NginxServer::~NginxServer() {
  if (process_) process_->Kill();
}

std::vector<NginxServer::Request> NginxServer::Requests() const {
  std::vector<Request> requests;
  std::ifstream log(folder_ / "logs/access.log");
  std::string line;
  while (std::getline(log, line)) {
    const std::size_t a = line.find('|');
    const std::size_t b = a == std::string::npos ? a : line.find('|', a + 1);
    if (b == std::string::npos) continue;
    requests.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return requests;
}

}  // namespace quarvel::testing
