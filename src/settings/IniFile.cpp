#include "settings/IniFile.h"

#include <algorithm>

#include "base/FileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "base/TextSearch.h"

namespace quarvel {
namespace {

// Blanks around names and values: the space and the tab, as a profile-file
// reader skips them.
bool IsIniBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimIni(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsIniBlank(text[first])) ++first;
  while (last > first && IsIniBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

bool IsBlankLine(std::string_view text) {
  return TrimIni(text).empty();
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct ReadResult {
  std::string bytes;
  int error = 0;  // errno of the failure; 0 when read
};

// Reads a regular file whole. Opening without blocking keeps a FIFO or a
// device in place of the file from hanging the caller.
ReadResult ReadWholeFile(const std::filesystem::path& file) {
  ReadResult result;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result.error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    result.error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    result.error = EINVAL;
  } else {
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        result.error = errno;
        break;
      }
      if (got == 0) break;
      result.bytes.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  if (result.error) result.bytes.clear();
  return result;
}

[[noreturn]] void ThrowFileError(int error, const std::filesystem::path& file) {
  throw std::system_error(error, std::generic_category(), "cannot write " + file.string());
}

// The digits of `text` from `i` on in `base`, with the sign already read;
// nullopt when there is none, when another character follows, or when the
// value does not fit a signed 32-bit integer.
std::optional<std::int32_t> DigitsToInt(std::string_view text, size_t i, int base, bool negative) {
  const size_t n = text.size();
  if (i >= n) return std::nullopt;
  constexpr std::int64_t kLimit = 2147483648LL;  // magnitude of the smallest int32
  std::int64_t magnitude = 0;
  for (; i < n; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    magnitude = magnitude * base + digit;
    if (magnitude > kLimit) return std::nullopt;
  }
  if (negative) return static_cast<std::int32_t>(-magnitude);
  if (magnitude > kLimit - 1) return std::nullopt;
  return static_cast<std::int32_t>(magnitude);
}

// Reads an optional sign at `i`; true for "-".
bool ReadSign(std::string_view text, size_t& i) {
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) return text[i++] == '-';
  return false;
}

}  // namespace

std::optional<std::int32_t> IniToInt(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  const bool negative = ReadSign(text, i);
  int base = 10;
  // "$1F", "x1F" and "0x1F" are hexadecimal.
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  return DigitsToInt(text, i, base, negative);
}

std::optional<std::int32_t> DecimalToInt(std::string_view text) {
  size_t i = 0;
  const bool negative = ReadSign(text, i);
  return DigitsToInt(text, i, 10, negative);
}

IniFile::Line IniFile::Parse(std::string text, std::string end) {
  Line line;
  line.text = std::move(text);
  line.end = std::move(end);
  const std::string_view trimmed = TrimIni(line.text);
  if (trimmed.empty() || trimmed.front() == ';') return line;
  if (trimmed.front() == '[') {
    // A section line without its closing bracket is neither a section nor a
    // key: the keys below it stay in the section before.
    const auto close = trimmed.rfind(']');
    if (close != std::string_view::npos) {
      line.kind = Kind::Section;
      line.name = std::string(TrimIni(trimmed.substr(1, close - 1)));
    }
    return line;
  }
  const auto equals = trimmed.find('=');
  if (equals == std::string_view::npos) return line;
  const std::string_view name = TrimIni(trimmed.substr(0, equals));
  if (name.empty()) return line;
  line.kind = Kind::Key;
  line.name = std::string(name);
  line.value = std::string(TrimIni(trimmed.substr(equals + 1)));
  return line;
}

IniFile::IniFile(std::string_view bytes) {
  // A byte-order mark ahead of the first section name must not hide it; it
  // is kept on the first line's text so that the bytes stay as they were.
  size_t start = 0;
  size_t scanFrom = bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
  while (start < bytes.size()) {
    size_t at = scanFrom;
    while (at < bytes.size() && bytes[at] != '\r' && bytes[at] != '\n') ++at;
    size_t endSize = 0;
    if (at < bytes.size()) {
      endSize = (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') ? 2 : 1;
    }
    std::string text(bytes.substr(start, at - start));
    Line line = Parse(start == 0 && scanFrom > 0 ? text.substr(kUtf8Bom.size()) : text,
                      std::string(bytes.substr(at, endSize)));
    line.text = std::move(text);
    lines_.push_back(std::move(line));
    start = at + endSize;
    scanFrom = start;
  }
}

IniFile IniFile::Read(const std::filesystem::path& file) {
  if (file.empty()) return IniFile();
  return IniFile(ReadWholeFile(file).bytes);
}

std::ptrdiff_t IniFile::FindLine(std::string_view section, std::string_view key) const {
  bool inSection = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Kind::Section) {
      inSection = text::EqualsNoCase(line.name, section);
    } else if (inSection && line.kind == Kind::Key && text::EqualsNoCase(line.name, key)) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

bool IniFile::HasSection(std::string_view section) const {
  return std::any_of(lines_.begin(), lines_.end(), [&](const Line& line) {
    return line.kind == Kind::Section && text::EqualsNoCase(line.name, section);
  });
}

std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const {
  const auto at = FindLine(section, key);
  if (at < 0) return std::nullopt;
  std::string_view value = lines_[static_cast<size_t>(at)].value;
  // The reader hands values on as C strings: a NUL byte ends the value.
  value = value.substr(0, value.find('\0'));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value.substr(0, kIniValueMax));
}

std::string IniFile::ReadString(std::string_view section, std::string_view key) const {
  return Find(section, key).value_or(std::string());
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  value = value.substr(0, value.find_first_of("\r\n"));
  // A reader drops blanks around a value and quotes enclosing it; such a
  // value is written in quotes so that it reads back as it was given (a
  // keyword typed as " car " keeps its blanks).
  const bool needsQuotes =
      !value.empty() && (IsIniBlank(value.front()) || IsIniBlank(value.back()) ||
                         (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                          value.back() == value.front()));
  std::string text = std::string(key) + "=" +
                     (needsQuotes ? "\"" + std::string(value) + "\"" : std::string(value));

  if (const auto at = FindLine(section, key); at >= 0) {
    lines_[static_cast<size_t>(at)] = Parse(std::move(text), "\r\n");
    return;
  }

  // Add the key after the last line of the first section of that name that is
  // not blank, so that blank lines separating it from the next section stay
  // where they are.
  std::ptrdiff_t insertAfter = -1;
  bool inSection = false;
  bool found = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Kind::Section) {
      if (found) break;
      inSection = text::EqualsNoCase(line.name, section);
      if (inSection) {
        found = true;
        insertAfter = static_cast<std::ptrdiff_t>(i);
      }
    } else if (inSection && !IsBlankLine(line.text)) {
      insertAfter = static_cast<std::ptrdiff_t>(i);
    }
  }

  std::vector<Line> added;
  if (!found) {
    added.push_back(Parse("[" + std::string(section) + "]", "\r\n"));
    insertAfter = static_cast<std::ptrdiff_t>(lines_.size()) - 1;
  }
  added.push_back(Parse(std::move(text), "\r\n"));
  if (insertAfter >= 0 && lines_[static_cast<size_t>(insertAfter)].end.empty()) {
    lines_[static_cast<size_t>(insertAfter)].end = "\r\n";
  }
  lines_.insert(lines_.begin() + (insertAfter + 1), std::make_move_iterator(added.begin()),
                std::make_move_iterator(added.end()));
}

std::string IniFile::Bytes() const {
  std::string out;
  for (const Line& line : lines_) {
    out += line.text;
    out += line.end;
  }
  return out;
}

void WriteIniString(const std::filesystem::path& file, std::string_view section,
                    std::string_view key, std::string_view value) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::absolute(file, ec);
  if (ec) target = file;
  // A settings file that is a link is written where the link points, so that
  // the rename below does not replace the link by a plain file.
  if (std::filesystem::is_symlink(target, ec)) {
    const auto real = std::filesystem::canonical(target, ec);
    if (!ec) target = real;
  }

  const ReadResult read = ReadWholeFile(target);
  const bool exists = read.error == 0;
  if (!exists && read.error != ENOENT) ThrowFileError(read.error, target);

  struct stat st {};
  if (exists) {
    // The rename would replace a read-only file as well; a read-only
    // settings file must refuse the write as it would in place.
    if (::access(target.c_str(), W_OK) != 0) ThrowFileError(errno, target);
    if (::stat(target.c_str(), &st) != 0) ThrowFileError(errno, target);
  }

  IniFile ini(read.bytes);
  ini.Set(section, key, value);
  const std::string bytes = ini.Bytes();

  ReplaceFileContents(target, bytes, exists ? std::optional<mode_t>(st.st_mode) : std::nullopt);
}

}  // namespace quarvel
