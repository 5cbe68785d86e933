#pragma once

// A reader and writer of INI files that behaves like a profile-file API:
// sections in square brackets, KEY=value lines, names matched without regard
// to case, blanks around keys and values not part of them, quotes enclosing a
// whole value dropped on reading, values cut at 2,047 characters. Writing one
// key rewrites only that line (or adds it); every other line, comment and
// section stays byte for byte where it was.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

// The longest value a read returns; the rest of a longer value is cut off.
inline constexpr std::size_t kIniValueMax = 2047;

// Converts a settings value to a number: leading blanks, an optional sign,
// then decimal digits, or hexadecimal digits after "$", "x" or "0x". The
// value must fit a signed 32-bit integer; anything else (an empty text,
// trailing characters, no digits) gives nullopt.
std::optional<std::int32_t> IniToInt(std::string_view text);
// The strict form of IniToInt: an optional sign and decimal digits, nothing
// before or after them; the value must fit a signed 32-bit integer.
std::optional<std::int32_t> DecimalToInt(std::string_view text);

class IniFile {
 public:
  IniFile() = default;
  explicit IniFile(std::string_view bytes);

  // Reads the file. A missing or unreadable file reads like an empty one:
  // the load rules decide what the caller makes of the missing values.
  static IniFile Read(const std::filesystem::path& file);

  // The value of the first `key` of the first section named `section` that
  // holds it, trimmed, unquoted and cut to kIniValueMax; nullopt when absent.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  // Like Find, with a missing key read as an empty value.
  std::string ReadString(std::string_view section, std::string_view key) const;
  // Whether a line opens a section of that name.
  bool HasSection(std::string_view section) const;

  // Sets a key in memory: replaces the line of its first occurrence, or adds
  // the key at the end of the first section of that name, or adds the
  // section at the end of the file. Line breaks in `value` would start new
  // lines, so the value is cut at the first CR or LF. A value with blanks at
  // either end or enclosed in quotes is written in double quotes, so that it
  // reads back unchanged.
  void Set(std::string_view section, std::string_view key, std::string_view value);

  // The file's bytes: lines as read, with those changed by Set ending in CR LF.
  std::string Bytes() const;

 private:
  enum class Kind { Other, Section, Key };
  struct Line {
    std::string text;  // without its line end
    std::string end;   // "\r\n", "\n", "\r" or "" for a last line without one
    Kind kind = Kind::Other;
    std::string name;   // trimmed section or key name
    std::string value;  // trimmed raw value of a key line
  };
  static Line Parse(std::string text, std::string end);
  // Index of the key's line, or -1.
  std::ptrdiff_t FindLine(std::string_view section, std::string_view key) const;

  std::vector<Line> lines_;
};

// Writes one key to the file: reads it, changes the one line (IniFile::Set)
// and puts the result in place through a temporary file beside it and a
// rename. A missing file is created. Throws std::system_error whose text names
// the file's full path when the file cannot be read or written; the file is
// then unchanged.
void WriteIniString(const std::filesystem::path& file, std::string_view section,
                    std::string_view key, std::string_view value);

}  // namespace quarvel
