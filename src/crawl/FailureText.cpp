#include "crawl/FailureText.h"

#include <array>
#include <utility>

#include "crawl/ErrorCategory.h"

namespace quarvel {

namespace {

// The reason phrases of the codes of 400 and above that servers send. 500
// reads "Server Error", the text the log has always had for it.
constexpr std::array<std::pair<int, std::string_view>, 39> kReasons = {{
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {511, "Network Authentication Required"},
}};

}  // namespace

std::string StatusErrorText(int status) {
  const std::string code = " (" + std::to_string(status) + ")";
  for (const auto& [known, reason] : kReasons) {
    if (known == status) return std::string(reason) + code;
  }
  if (status >= 400 && status < 500) return "Client Error" + code;
  if (status >= 500 && status < 600) return "Server Error" + code;
  return "HTTP Error" + code;
}

std::string FailureErrorText(const HttpError& failure) {
  switch (failure.kind()) {
    case HttpError::Kind::Status:
      return StatusErrorText(failure.status());
    case HttpError::Kind::Certificate:
      return std::string(ErrorCategory::CertificateRefused);
    case HttpError::Kind::TooManyRedirects:
      return std::string(ErrorCategory::TooManyRedirects);
    default:
      break;
  }
  return std::string(UnreachedErrorText(failure.cause()));
}

std::string_view UnreachedErrorText(HttpError::Cause cause) {
  switch (cause) {
    case HttpError::Cause::NameNotFound:
      return ErrorCategory::NameNotFound;
    case HttpError::Cause::Refused:
      return ErrorCategory::ConnectionRefused;
    case HttpError::Cause::TimedOut:
      return ErrorCategory::TimedOut;
    case HttpError::Cause::Other:
      break;
  }
  return ErrorCategory::ServerError;
}

}  // namespace quarvel
