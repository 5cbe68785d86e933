#include "data/InteriorPages.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string_view>

namespace quarvel {

namespace {

// The kinds of b-tree page, by their first byte.
constexpr unsigned char kIndexInterior = 0x02;
// A b-tree deeper than this is no table of ours: the walk stops there.
constexpr int kMaxDepth = 24;
// A key longer than this is taken for noise rather than for an address.
constexpr std::uint64_t kMaxPayload = std::uint64_t{64} << 20;

std::uint32_t Big16(std::string_view b, size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8) |
         static_cast<unsigned char>(b[at + 1]);
}

std::uint32_t Big32(std::string_view b, size_t at) {
  return (Big16(b, at) << 16) | Big16(b, at + 2);
}

// SQLite's variable-length integer at `at`: one to nine bytes; nothing when
// it runs past `end`.
std::optional<std::uint64_t> Varint(std::string_view b, size_t& at, size_t end) {
  std::uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    if (at >= end) return std::nullopt;
    const auto byte = static_cast<unsigned char>(b[at++]);
    if (i == 8) return (value << 8) | byte;
    value = (value << 7) | (byte & 0x7f);
    if ((byte & 0x80) == 0) return value;
  }
  return value;
}

class PageReader {
 public:
  PageReader(const std::filesystem::path& file, const std::function<void()>& pump) : pump_(pump) {
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    std::string header(100, '\0');
    if (::pread(fd_, header.data(), header.size(), 0) != 100) return;
    std::uint32_t size = Big16(header, 16);
    if (size == 1) size = 65536;
    if (size < 512 || size > 65536 || (size & (size - 1)) != 0) return;
    const auto reserved = static_cast<unsigned char>(header[20]);
    if (reserved >= size - 480) return;
    pageSize_ = size;
    usable_ = size - reserved;
    const off_t bytes = ::lseek(fd_, 0, SEEK_END);
    pages_ = bytes > 0 ? static_cast<std::uint64_t>(bytes) / size : 0;
  }
  ~PageReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  void Walk(std::uint64_t root, std::vector<std::string>& keys) {
    if (pageSize_ == 0) return;
    Visit(root, std::nullopt, std::nullopt, 0, keys);
  }

 private:
  bool Read(std::uint64_t pageno, std::string& page) const {
    if (pageno < 1 || pageno > pages_) return false;
    page.resize(pageSize_);
    const auto offset = static_cast<off_t>((pageno - 1) * pageSize_);
    return ::pread(fd_, page.data(), pageSize_, offset) == static_cast<ssize_t>(pageSize_);
  }

  // The payload of a cell whose local part begins at `at`, followed through
  // its overflow pages; nothing when it does not fit the page or the file.
  std::optional<std::string> Payload(std::string_view page, size_t at, std::uint64_t size) const {
    if (size > kMaxPayload) return std::nullopt;
    // How much of a payload an index page keeps on the page itself.
    const std::uint64_t maxLocal = (usable_ - 12) * 64 / 255 - 23;
    const std::uint64_t minLocal = (usable_ - 12) * 32 / 255 - 23;
    std::uint64_t local = size;
    if (size > maxLocal) {
      local = minLocal + (size - minLocal) % (usable_ - 4);
      if (local > maxLocal) local = minLocal;
    }
    if (at + local > usable_) return std::nullopt;
    std::string payload(page.substr(at, local));
    if (local == size) return payload;
    if (at + local + 4 > usable_) return std::nullopt;
    std::uint64_t next = Big32(page, at + local);
    std::string overflow;
    std::set<std::uint64_t> seen;
    while (payload.size() < size) {
      if (!seen.insert(next).second || !Read(next, overflow)) return std::nullopt;
      const std::uint64_t take = std::min<std::uint64_t>(usable_ - 4, size - payload.size());
      payload.append(overflow, 4, take);
      next = Big32(overflow, 0);
    }
    return payload;
  }

  // The first field of a record, when it is text.
  static std::optional<std::string> FirstText(std::string_view record) {
    size_t at = 0;
    const std::optional<std::uint64_t> headerSize = Varint(record, at, record.size());
    if (!headerSize || *headerSize > record.size() || *headerSize <= at) return std::nullopt;
    const std::optional<std::uint64_t> type = Varint(record, at, *headerSize);
    if (!type || *type < 13 || *type % 2 == 0) return std::nullopt;
    const std::uint64_t length = (*type - 13) / 2;
    if (*headerSize + length > record.size()) return std::nullopt;
    return std::string(record.substr(*headerSize, length));
  }

  // One interior page: its keys, each inside (low, high) and above the one
  // before, then the pages below it with the ranges the keys give them. A
  // page that breaks a rule is left with everything below it.
  void Visit(std::uint64_t pageno, const std::optional<std::string>& low,
             const std::optional<std::string>& high, int depth, std::vector<std::string>& keys) {
    if (depth > kMaxDepth || !visited_.insert(pageno).second) return;
    std::string page;
    if (!Read(pageno, page)) return;
    pump_();
    const size_t header = pageno == 1 ? 100 : 0;
    if (static_cast<unsigned char>(page[header]) != kIndexInterior) return;
    const std::uint32_t cells = Big16(page, header + 3);
    const size_t pointers = header + 12;
    if (pointers + 2 * static_cast<size_t>(cells) > usable_) return;
    std::vector<std::string> found;
    std::vector<std::uint64_t> children;
    for (std::uint32_t i = 0; i < cells; ++i) {
      size_t at = Big16(page, pointers + 2 * static_cast<size_t>(i));
      if (at < pointers + 2 * static_cast<size_t>(cells) || at + 4 > usable_) return;
      children.push_back(Big32(page, at));
      at += 4;
      const std::optional<std::uint64_t> size = Varint(page, at, usable_);
      if (!size) return;
      const std::optional<std::string> payload = Payload(page, at, *size);
      if (!payload) return;
      std::optional<std::string> key = FirstText(*payload);
      if (!key) return;
      const std::string& before = found.empty() ? low.value_or("") : found.back();
      if ((!found.empty() || low) && !(before < *key)) return;
      if (high && !(*key < *high)) return;
      found.push_back(std::move(*key));
    }
    children.push_back(Big32(page, header + 8));
    keys.insert(keys.end(), found.begin(), found.end());
    for (size_t i = 0; i < children.size(); ++i) {
      const std::optional<std::string> childLow = i == 0 ? low : found[i - 1];
      const std::optional<std::string> childHigh = i < found.size() ? found[i] : high;
      Visit(children[i], childLow, childHigh, depth + 1, keys);
    }
  }

  const std::function<void()>& pump_;
  int fd_ = -1;
  std::uint32_t pageSize_ = 0;
  std::uint32_t usable_ = 0;
  std::uint64_t pages_ = 0;
  std::set<std::uint64_t> visited_;
};

}  // namespace

std::vector<std::string> InteriorPageKeys(const std::filesystem::path& file, std::int64_t rootPage,
                                          const std::function<void()>& pump) {
  std::vector<std::string> keys;
  if (rootPage < 1) return keys;
  PageReader reader(file, pump);
  reader.Walk(static_cast<std::uint64_t>(rootPage), keys);
  return keys;
}

}  // namespace quarvel
