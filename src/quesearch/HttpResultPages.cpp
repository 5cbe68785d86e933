#include "quesearch/HttpResultPages.h"

#include "crawl/HttpClient.h"
#include "crawl/HttpError.h"

namespace quarvel {

std::optional<std::string> HttpResultPages::Fetch(const std::string& address) {
  HttpClient client;
  std::string page;
  client.Options.Proxy.clear();
  client.RcvdStream = &page;
  client.Pump = &pump_;
  const auto start = clock_.Monotonic();
  client.OnWaiting = [this, &client, start] {
    if (clock_.Monotonic() - start >= kTimeLimit) client.Abort();
  };
  current_ = &client;
  try {
    client.Get(address);
  } catch (const HttpError&) {
    current_ = nullptr;
    return std::nullopt;
  } catch (...) {
    current_ = nullptr;
    throw;
  }
  current_ = nullptr;
  return page;
}

void HttpResultPages::Abort() {
  if (current_ != nullptr) current_->Abort();
}

}  // namespace quarvel
