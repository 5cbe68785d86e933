/*
 * Pins down how settings text is parsed, edited and stored, from single numbers up to files on
 * disk. Number rules are checked on plain strings, lookups and edits on an IniFile built straight
 * from bytes, and WriteIniString on real files in a temporary folder. Edits are compared as whole
 * byte strings, because line ends, comments and layout that an edit does not concern have to
 * survive it. The tests share no state, so they can run in any order.
 */
#include "settings/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <system_error>

#include "support/TempFolder.h"

namespace quarvel {
namespace {

using testing::TempFolder;

// Accepts decimal digits or hexadecimal after $, x or 0x, with blanks allowed in front but not
// behind. The sign goes before the prefix, so "-$10" is -16 while "$-10" is refused. The range is
// checked on the signed result: "-$80000000" just fits INT32_MIN, but "$80000000" is 2147483648
// and is refused instead of wrapping to a negative number.
TEST(IniToInt, ConvertsByTheSettingsNumberRule) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> want;
  };
  const Case cases[] = {
      {"0", 0},
      {"120", 120},
      {"-5", -5},
      {"+7", 7},
      {"   42", 42},
      {"007", 7},
      {"$1F", 31},
      {"$ff", 255},
      {"x10", 16},
      {"X10", 16},
      {"0x10", 16},
      {"0X1a", 26},
      {"-$10", -16},
      {"-0x10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$7FFFFFFF", 2147483647},
      {"-$80000000", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"$80000000", std::nullopt},
      {"$FFFFFFFF", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"x", std::nullopt},
      {"12 ", std::nullopt},
      {"1 2", std::nullopt},
      {"- 5", std::nullopt},
      {"abc", std::nullopt},
      {"12abc", std::nullopt},
      {"1F", std::nullopt},
      {"1.5", std::nullopt},
      {"00x10", std::nullopt},
      {"$-10", std::nullopt},
      {"\t5", std::nullopt},
  };
  for (const auto& c : cases) {
    // Both sides are optionals, so a refused text (nullopt) cannot pass for a valid 0. The quotes
    // in the message make blanks at either end visible.
    EXPECT_EQ(IniToInt(c.text), c.want) << "text: \"" << c.text << "\"";
  }
}

// The strict form: what the connection time-out accepts.
TEST(DecimalToInt, TakesASignAndDecimalDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> want;
  };
  // " 5" and "$1F" are good numbers for IniToInt but are refused here. Letters appear in upper
  // case because that is how a load keeps the time-out text.
  const Case cases[] = {
      {"30", 30},
      {"0", 0},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"$1F", std::nullopt},
      {"0X10", std::nullopt},
      {"3X", std::nullopt},
      {"TEN", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecimalToInt(c.text), c.want) << "text: \"" << c.text << "\"";
  }
}

TEST(IniFileRead, MatchesNamesWithoutCaseTrimsAndUnquotes) {
  // The lines differ in blanks, tabs, quotes and letter case, so that each lookup below meets one
  // rule of its own.
  const IniFile ini(
      "; a comment\r\n"
      "orphan=before any section\r\n"
      "[Paths]\r\n"
      "  Database  =   c:\\data\\pages.dat   \r\n"
      "QUOTED=\"  kept blanks  \"\r\n"
      "single='x'\r\n"
      "half=\"open\r\n"
      "inner=a \"b\" c\r\n"
      "empty=\r\n"
      "eq=a=b\r\n"
      "\tTabbed\t=\tvalue\t\r\n"
      "[ other ]\r\n"
      "k=v\r\n");
  EXPECT_EQ(ini.ReadString("PATHS", "DATABASE"), "c:\\data\\pages.dat");
  EXPECT_EQ(ini.ReadString("paths", "quoted"), "  kept blanks  ");
  EXPECT_EQ(ini.ReadString("PATHS", "SINGLE"), "x");
  // Quotes go only as a matching pair around the whole value. A lone opening quote, or a pair
  // inside the text, is data and stays.
  EXPECT_EQ(ini.ReadString("PATHS", "HALF"), "\"open");
  EXPECT_EQ(ini.ReadString("PATHS", "INNER"), "a \"b\" c");
  // Find tells a key with an empty value from a missing one, which gives nullopt. ReadString
  // returns "" for both.
  EXPECT_EQ(ini.Find("PATHS", "EMPTY"), std::optional<std::string>(""));
  // The name ends at the first equals sign; later ones belong to the value.
  EXPECT_EQ(ini.ReadString("PATHS", "EQ"), "a=b");
  EXPECT_EQ(ini.ReadString("PATHS", "TABBED"), "value");
  EXPECT_EQ(ini.ReadString("OTHER", "K"), "v");
  EXPECT_EQ(ini.Find("PATHS", "MISSING"), std::nullopt);
  EXPECT_EQ(ini.Find("NOSECTION", "K"), std::nullopt);
  // A line above the first header belongs to no section, and asking for the section "" does not
  // reach it either.
  EXPECT_EQ(ini.Find("", "ORPHAN"), std::nullopt);
  EXPECT_EQ(ini.ReadString("PATHS", "K"), "");  // keys belong to their own section
}

TEST(IniFileRead, CutsLongValuesAndSurvivesBadInput) {
  const std::string longValue(3000, 'v');
  // The zero byte is appended as a one-byte std::string, since a plain literal converted to
  // std::string would stop at it.
  const std::string bytes =
      "\xEF\xBB\xBF[A]\n"  // byte-order mark, LF-only ends
      "LONG=" +
      longValue + "\n" +
      "BIN=\x01\x02\xff\xfe\n"
      "NUL=ab" +
      std::string(1, '\0') + "cd\n" +
      "garbage line without equals\n"
      "[unclosed\n"
      "DUP=first\n"
      "DUP=second\n"
      "=no name\n"
      "[B]\rX=cr only\rY=2\r"  // CR-only ends
      "[A]\nDUP=third\nLATE=found\n"
      "[C]\r\nLAST=no line end";
  const IniFile ini(bytes);
  EXPECT_EQ(ini.ReadString("A", "LONG"), longValue.substr(0, 2047));
  EXPECT_EQ(ini.ReadString("A", "BIN"), "\x01\x02\xff\xfe");
  EXPECT_EQ(ini.ReadString("A", "NUL"), "ab");
  // "[unclosed" is no header, so the DUP lines below it still belong to [A].
  EXPECT_EQ(ini.ReadString("A", "DUP"), "first");   // the first occurrence counts
  EXPECT_EQ(ini.ReadString("A", "LATE"), "found");  // a section given twice is searched whole
  // A lone CR ends a line, so "[B]\rX=cr only\rY=2\r" is a header and two keys.
  EXPECT_EQ(ini.ReadString("B", "X"), "cr only");
  EXPECT_EQ(ini.ReadString("B", "Y"), "2");
  EXPECT_EQ(ini.ReadString("C", "LAST"), "no line end");
  EXPECT_EQ(ini.Bytes(), bytes);  // reading changes nothing

  // A quoted long value: quotes go first, then the cut.
  const IniFile quoted("[A]\nQ=\"" + longValue + "\"\n");
  EXPECT_EQ(ini.ReadString("A", "LONG").size(), 2047u);
  // With the cut first, the closing quote would be lost and the opening one kept as data: a quote
  // and 2046 letters instead of 2047 letters.
  EXPECT_EQ(quoted.ReadString("A", "Q"), longValue.substr(0, 2047));
}

TEST(IniFileSet, ChangesOneLineAndKeepsEverythingElse) {
  struct Case {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
  };
  // The written line takes the key as the caller spells it, without blanks around the equals sign,
  // and ends in CR LF even among LF lines: "  database = old " becomes "DATABASE=NEW".
  const Case cases[] = {
      {"replace keeps other lines byte for byte",
       "; top\n[paths]\r\n  database = old \r\n\n; keep me\rQUE=q\n[X]\nA=1", "PATHS", "DATABASE",
       "NEW", "; top\n[paths]\r\nDATABASE=NEW\r\n\n; keep me\rQUE=q\n[X]\nA=1"},
      {"first of a duplicated key is replaced", "[A]\r\nk=1\r\nK=2\r\n", "a", "K", "9",
       "[A]\r\nK=9\r\nK=2\r\n"},
      {"new key goes after the section's last non-blank line",
       "[A]\r\nK=1\r\n; note\r\n\r\n[B]\r\nZ=0\r\n", "A", "NEW", "v",
       "[A]\r\nK=1\r\n; note\r\nNEW=v\r\n\r\n[B]\r\nZ=0\r\n"},
      {"new key in an empty section", "[A]\r\n[B]\r\n", "A", "K", "v", "[A]\r\nK=v\r\n[B]\r\n"},
      {"new section goes at the end", "[A]\r\nK=1\r\n", "NEW", "K", "v",
       "[A]\r\nK=1\r\n[NEW]\r\nK=v\r\n"},
      {"a last line without its end gets CR LF", "[A]\r\nK=1", "B", "K", "v",
       "[A]\r\nK=1\r\n[B]\r\nK=v\r\n"},
      {"key added after a last line without its end", "[A]\nK=1", "A", "L", "2",
       "[A]\nK=1\r\nL=2\r\n"},
      {"empty file", "", "A", "K", "", "[A]\r\nK=\r\n"},
      {"values that a read would change are quoted", "", "A", "K", " car ",
       "[A]\r\nK=\" car \"\r\n"},
      {"a value in quotes keeps them", "", "A", "K", "'x'", "[A]\r\nK=\"'x'\"\r\n"},
      {"a lone quote needs none", "", "A", "K", "\"x", "[A]\r\nK=\"x\r\n"},
      {"line breaks in a value cannot start new lines", "", "A", "K", "x\r\n[EVIL]\nY=1",
       "[A]\r\nK=x\r\n"},
  };
  for (const auto& c : cases) {
    IniFile ini(c.before);
    ini.Set(c.section, c.key, c.value);
    EXPECT_EQ(ini.Bytes(), c.after) << c.name;
    // A value is cut at its first line break, so "x\r\n[EVIL]\nY=1" reads back as "x" and would
    // fail the round trip below.
    if (std::string_view(c.value).find_first_of("\r\n") == std::string_view::npos) {
      // Parsing the result afresh shows that the quotes Set adds are the ones a read takes off: "
      // car " is stored in double quotes and comes back with its blanks.
      EXPECT_EQ(IniFile(ini.Bytes()).ReadString(c.section, c.key), c.value) << c.name;
    }
  }
}

TEST(WriteIniString, WritesThroughATemporaryFileAndKeepsTheMode) {
  TempFolder tmp;
  const auto file = tmp / "harvik.ini";
  WriteIniString(file, "PATHS", "DATABASE", "A.DAT");  // creates the file
  EXPECT_EQ(tmp.Read("harvik.ini"), "[PATHS]\r\nDATABASE=A.DAT\r\n");

  tmp.Write("harvik.ini", ";c\n[PATHS]\nDATABASE=A.DAT\n[X]\nY=1\n");
  ::chmod(file.c_str(), 0640);
  // The lower-case section name finds [PATHS] and leaves that header as it is.
  WriteIniString(file, "paths", "DATABASE", "B.DAT");
  WriteIniString(file, "x", "Z", "2");
  EXPECT_EQ(tmp.Read("harvik.ini"), ";c\n[PATHS]\nDATABASE=B.DAT\r\n[X]\nY=1\nZ=2\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask 07777 drops the file type bits from st_mode. A replacement file gets a mode of its
  // own when it is created, so 0640 must be carried over, here through two writes in a row.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WriteIniString, WritesThroughALinkToItsTarget) {
  TempFolder tmp;
  tmp.Write("real.ini", "[A]\r\nK=1\r\n");
  std::filesystem::create_symlink(tmp / "real.ini", tmp / "harvik.ini");
  WriteIniString(tmp / "harvik.ini", "A", "K", "2");
  // Renaming a temporary file onto the link would replace the link by a regular file and leave K=1
  // in real.ini.
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "harvik.ini"));
  EXPECT_EQ(tmp.Read("real.ini"), "[A]\r\nK=2\r\n");
}

TEST(WriteIniString, FailureNamesTheFullPathAndChangesNothing) {
  TempFolder tmp;
  tmp.Write("plain", "not a folder");
  // A path below a regular file cannot be written, whoever runs the test.
  const auto file = tmp / "plain" / "harvik.ini";
  try {
    WriteIniString(file, "A", "K", "v");
    FAIL() << "write succeeded";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(tmp.Read("plain"), "not a folder");

  // A folder in place of the file is not taken for an empty file.
  std::filesystem::create_directory(tmp / "dir.ini");
  // IniFile::Read gives no bytes for a folder, just as for a missing file, so the write has to
  // tell the two apart itself.
  EXPECT_THROW(WriteIniString(tmp / "dir.ini", "A", "K", "v"), std::system_error);
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "dir.ini"));

  if (::geteuid() != 0) {  // root may write a read-only file
    tmp.Write("ro.ini", "[A]\r\nK=1\r\n");
    ::chmod((tmp / "ro.ini").c_str(), 0444);
    // Replacing a file by rename needs write permission on its folder only, so the file's own mode
    // 0444 would not stop it. The refusal is expected all the same.
    EXPECT_THROW(WriteIniString(tmp / "ro.ini", "A", "K", "2"), std::system_error);
    EXPECT_EQ(tmp.Read("ro.ini"), "[A]\r\nK=1\r\n");
  }
}

TEST(IniFileRead, MissingOrUnusableFileReadsEmpty) {
  TempFolder tmp;
  std::filesystem::create_directory(tmp / "dir.ini");
  // A missing file, a folder and an empty path read as no text at all, without an exception, so a
  // load can go on with its defaults.
  EXPECT_EQ(IniFile::Read(tmp / "none.ini").Bytes(), "");
  EXPECT_EQ(IniFile::Read(tmp / "dir.ini").Bytes(), "");
  EXPECT_EQ(IniFile::Read("").Bytes(), "");
}

}  // namespace
}  // namespace quarvel
