#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/SecretText.h"

namespace quarvel {

// What a request depends on besides its address: the proxy, the request
// headers, the body limit, the trust file and the protocol features. The HTTP client reads it at
// the start of every Get; a request fetched ahead is started with the options as they were then,
// and a Get takes it over only when they are still the same.
struct RequestOptions {
  static constexpr std::int64_t DefaultMaxBodyBytes = std::int64_t{32} * 1024 * 1024;

  // Proxy host; empty means no proxy (also when the environment names one).
  std::string Proxy;
  // Proxy port as decimal text.
  std::string ProxyPort = "80";
  // Sent as basic proxy authorization when ProxyUsername is not empty.
  std::string ProxyUsername;
  SecretText ProxyPassword;
  // The "User-Agent" request header; empty sends none.
  std::string Agent = "Mozilla/3.0 (compatible)";
  // The "Accept" request header; empty sends none.
  std::string Accept = "*/*";
  // A response whose body passes this many bytes fails the request; the
  // transfer is ended at once and the stream never holds more than this.
  // 0 or less means the default of 32 MiB, so memory stays bounded.
  std::int64_t MaxBodyBytes = DefaultMaxBodyBytes;
  // An extra trust file (PEM certificates) for https: its authorities are
  // added to the system's trust store for every request, never in place of
  // it. Empty: the system's store alone. Certificates are always verified.
  std::string CaFile;
  // Asks for every content encoding libcurl decodes (gzip, deflate, br, zstd
  // as it was built) and hands the body on decoded: the body limit and the
  // page text apply to the decoded bytes. Off: no Accept-Encoding, the body
  // as sent.
  bool Compress = false;
  // HTTP/2 over https where the server offers it in the TLS handshake, the
  // requests to one site sharing its connection; HTTP/1.1 otherwise. Off:
  // HTTP/1.1 always.
  bool Http2 = false;
  // Cookies the sites set are kept in the client's jar and sent back to them
  // (see HttpClient::ResetCookies). Off: no cookie is kept or sent.
  bool Cookies = false;
  // More request header lines ("Name: value"), sent as written: the
  // conditional headers of a refresh. Empty for every other request.
  std::vector<std::string> ExtraHeaders;

  // The body limit in effect.
  std::int64_t BodyLimit() const { return MaxBodyBytes > 0 ? MaxBodyBytes : DefaultMaxBodyBytes; }
  // Everything a response depends on, as one text: two requests with the
  // same key are the same request (the trust file is handled apart: a change
  // of it drops every connection, see HttpClient). The password stands in it
  // by its fingerprint, so the key holds no copy of it.
  std::string Key() const { return KeyWithBodyLimit(MaxBodyBytes); }
  // The key of the same request with another MaxBodyBytes.
  std::string KeyWithBodyLimit(std::int64_t maxBodyBytes) const {
    return Proxy + '\n' + ProxyPort + '\n' + ProxyUsername + '\n' +
           std::to_string(ProxyPassword.Fingerprint()) + '\n' + Agent + '\n' + Accept + '\n' +
           std::to_string(maxBodyBytes) + '\n' + (Compress ? '1' : '0') + (Http2 ? '1' : '0') +
           (Cookies ? '1' : '0') + ExtraHeadersKey();
  }
  std::string ExtraHeadersKey() const {
    std::string key;
    for (const std::string& line : ExtraHeaders) key += '\n' + line;
    return key;
  }
};

}  // namespace quarvel
