#include "crawl/FailureText.h"

#include <array>
#include <utility>

#include "base/TextSearch.h"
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

struct ErrorTitle {
  std::string_view title;  // lower case
  std::string_view error;
};

// Titles that read as an error message and nothing else. Single words that
// also head ordinary pages ("Error", "Redirect") are not among them.
constexpr std::array<ErrorTitle, 26> kErrorTitles = {{
    {"404", ErrorCategory::FileNotFound},
    {"404 not found", ErrorCategory::FileNotFound},
    {"404 error", ErrorCategory::FileNotFound},
    {"error 404", ErrorCategory::FileNotFound},
    {"not found", ErrorCategory::FileNotFound},
    {"page not found", ErrorCategory::FileNotFound},
    {"file not found", ErrorCategory::FileNotFound},
    {"410 gone", ErrorCategory::FileNotFound},
    {"error 410", ErrorCategory::FileNotFound},
    {"400 bad request", ErrorCategory::BadRequest},
    {"401 unauthorized", ErrorCategory::Unauthorized},
    {"401 authorization required", ErrorCategory::Unauthorized},
    {"403", ErrorCategory::Unauthorized},
    {"403 forbidden", ErrorCategory::Unauthorized},
    {"error 403", ErrorCategory::Unauthorized},
    {"forbidden", ErrorCategory::Unauthorized},
    {"access denied", ErrorCategory::Unauthorized},
    {"500", ErrorCategory::ServerError},
    {"500 internal server error", ErrorCategory::ServerError},
    {"error 500", ErrorCategory::ServerError},
    {"internal server error", ErrorCategory::ServerError},
    {"502 bad gateway", ErrorCategory::ServerError},
    {"503", ErrorCategory::ServerError},
    {"503 service unavailable", ErrorCategory::ServerError},
    {"error 503", ErrorCategory::ServerError},
    {"service unavailable", ErrorCategory::ServerError},
}};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool IsWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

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

std::optional<std::string_view> ErrorPageTitleText(std::string_view title) {
  const std::string lowered = text::LowerAZ(Trimmed(title));
  const std::string_view t = lowered;
  // The longest entry that fits decides, so that "404 Not Found" is read as
  // itself and not as "404" followed by more.
  const ErrorTitle* best = nullptr;
  for (const ErrorTitle& entry : kErrorTitles) {
    if (!t.starts_with(entry.title)) continue;
    if (t.size() > entry.title.size() && IsWordCharacter(t[entry.title.size()])) continue;
    if (best == nullptr || entry.title.size() > best->title.size()) best = &entry;
  }
  if (best == nullptr) return std::nullopt;
  return best->error;
}

}  // namespace quarvel
