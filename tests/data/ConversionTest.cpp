// Text mode and databases.ini: real table files in a temporary program
// folder, real output files, the ports faked.

#include "data/Conversion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ConversionFixture.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using testing::ConversionTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Page;
using End = ConvertOutcome::End;
using testing::ScopedCurrentPath;

struct TextModeTest : ConversionTest {
  testing::TempFolder out;
  // Declared after the folder because its initialiser reads out.path(); destruction runs the other
  // way round, so this goes before the folder does.
  ScopedCurrentPath cwd{out.path()};
};

TEST_F(TextModeTest, NumbersSeparatorsAndTheNumberFileAsTheExampleSays) {
  AddPages({{"a;b", "", "", "http://one.com/;x", "", "", ""},
            {"c", "", "", "http://two.com/", "", "", ""}});
  WriteDatabasesIni(
      "[Text]\r\nODBC=0\r\nFORMAT=!autonumber!;!title!;!url!\r\nFILENAME=out.txt\r\n"
      "SEPARATOR=;\r\nSTARTING-AUTO-NUMBER=10\r\nAUTO-NUMBER-FILE=number.txt\r\n");
  const ConvertOutcome outcome = converter.Convert("Text");
  EXPECT_EQ(outcome.end, End::Done);
  EXPECT_EQ(outcome.written, 2);
  // Numbering starts at 10. The separator inside a title becomes a space, so "a;b" gives "a b",
  // but the address keeps its ";" and can therefore still hold the separator.
  EXPECT_EQ(out.Read("out.txt"), "10;a b;http://one.com/;x\r\n11;c;http://two.com/\r\n");
  // The file holds the last number used, 11, and not the next free one.
  EXPECT_EQ(out.Read("number.txt"), "11");
  EXPECT_TRUE(prompter.messages.empty());
  // Convert and Close off while it runs, on again after; the gauge rises
  // and is set back to 0 at the end.
  EXPECT_THAT(convertView.runs, ElementsAre(true, false));
  // One step per record: 1 of 2 is 50, 2 of 2 is 100.
  EXPECT_THAT(convertView.gauge, ElementsAre(0, 50, 100, 0));
  EXPECT_FALSE(files.Pages().Active());
}

TEST_F(TextModeTest, OutputIsAppendedSoTwoConversionsWriteEveryRecordTwice) {
  AddPages({{"T", "D", "K", "http://a/", "M", "9", "e@a"}});
  out.Write("out.txt", "kept\r\n");
  WriteDatabasesIni("[t]\nFORMAT=!title!|!email!\nFILENAME=out.txt\n");
  converter.Convert("T");  // section names are matched without regard to case
  converter.Convert("t");
  EXPECT_EQ(out.Read("out.txt"), "kept\r\nT|e@a\r\nT|e@a\r\n");
}

TEST_F(TextModeTest, AnEmptyTableLeavesTheOutputUntouched) {
  WriteDatabasesIni(
      "[t]\nFORMAT=!title!\nFILENAME=out.txt\nSTARTING-AUTO-NUMBER=1\n"
      "AUTO-NUMBER-FILE=n.txt\n");
  const ConvertOutcome outcome = converter.Convert("t");
  EXPECT_EQ(outcome.end, End::Done);
  EXPECT_EQ(outcome.written, 0);
  EXPECT_FALSE(std::filesystem::exists(out / "out.txt"));
  // Even with numbering on, neither file is created until there is a record to write.
  EXPECT_FALSE(std::filesystem::exists(out / "n.txt"));
  EXPECT_THAT(convertView.runs, ElementsAre(true, false));
}

TEST(BuildTextLine, PlaceholdersAreReplacedInTheirOrder) {
  // The fields stand in the order of the record: title, description, keywords, address, last
  // modified, file size, email. Each but the description holds a ";" to show which ones lose the
  // separator.
  const std::vector<std::string> fields = {"Ti;tle",  "0123456789", "kw;kw", "http://u/;a",
                                           "Mon;day", "12;3",       "m;e@x"};
  struct Case {
    const char* format;
    const char* separator;
    int descLength;
    long long number;
    std::vector<std::string> fields;
    const char* line;
  };
  // A number of 0 means no numbering and a description length of 0 means no cut. With length 4 and
  // separator "3", "0123456789" is cut to "0123" and then becomes "012 ". Separators are matched
  // from the left without overlap, so in "a--b---c" the last run gives a space and keeps one "-".
  const std::vector<Case> cases = {
      {"!title!,!description!,!keywords!,!url!,!lastmodified!,!filesize!,!email!", ";", 0, 0,
       fields, "Ti tle,0123456789,kw kw,http://u/;a,Mon day,12 3,m e@x"},
      // Without numbering "!autonumber!" stays; placeholders match case and all.
      {"!autonumber! !Title! !TITLE! !title!", "", 0, 0, fields,
       "!autonumber! !Title! !TITLE! Ti;tle"},
      {"!autonumber!-!autonumber!", "", 0, 7, fields, "7-7"},
      // The description is cut first, then the separator goes.
      {"[!description!]", "3", 4, 0, fields, "[012 ]"},
      {"[!description!]", "", 0, 0, fields, "[0123456789]"},
      // A value holding a placeholder that comes later is replaced too; one
      // that came earlier is not.
      {"!title!",
       "",
       0,
       0,
       {"see !url! and !title!", "", "", "http://u/", "", "", ""},
       "see http://u/ and !title!"},
      {"!keywords!", "", 0, 5, {"", "", "!autonumber!", "", "", "", ""}, "!autonumber!"},
      // A separator of several characters; values without it are untouched.
      {"!title!", "--", 0, 0, {"a--b---c", "", "", "", "", "", ""}, "a b -c"},
  };
  for (const Case& c : cases) {
    ConvertTarget target;
    target.Format = c.format;
    target.Separator = c.separator;
    target.DescLength = c.descLength;
    EXPECT_EQ(BuildTextLine(target, c.fields, c.number), c.line) << c.format;
  }
}

TEST(DatabasesIni, KeysReadAsProfileValuesWithTheirDefaults) {
  const std::string longValue(3000, 'x');
  // The section name occurs twice in different case, with [Other] between the two, so a lookup
  // that ran on into the next section would give TABLE as "t". The bracketed ALIAS value must not
  // open a section either.
  const IniFile ini(
      "[Text]\r\nodbc = 1 \r\nFormat=\" !title!, !url! \"\r\nFILENAME=  out.txt  \r\n"
      "DESC-LENGTH=abc\r\nSTARTING-AUTO-NUMBER=\r\nAUTO-NUMBER-FILE=" +
      longValue +
      "\r\nALIAS=[NotASection]\r\n[Other]\r\nTABLE=t\r\n[text]\r\nTABLE=late\r\n[Bare]\r\n");
  const ConvertTarget t = ReadConvertTarget(ini, "TEXT");
  EXPECT_EQ(t.Odbc, 1);
  // Quotes are taken off but the blanks inside them stay, while the unquoted file name below loses
  // the blanks around it.
  EXPECT_EQ(t.Format, " !title!, !url! ");
  EXPECT_EQ(t.FileName, "out.txt");
  // Text that is no number reads as 0, and so does the empty value below.
  EXPECT_EQ(t.DescLength, 0);
  EXPECT_EQ(t.StartingAutoNumber, 0);
  // A value is cut to 2047 characters, here from 3000.
  EXPECT_EQ(t.AutoNumberFile, std::string(2047, 'x'));
  EXPECT_EQ(t.Alias, "[NotASection]");
  EXPECT_EQ(t.Table, "late");  // a key missing in the first section of the name
  const ConvertTarget bare = ReadConvertTarget(ini, "Bare");
  EXPECT_EQ(bare.Odbc, 0);
  EXPECT_EQ(bare.Format, "");
  EXPECT_EQ(bare.FileName, "");
}

TEST(DatabasesIni, TheListHoldsEveryBracketedNameSorted) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  // The scan pairs each "[" with the next "]", wherever they stand. For "[a[b]" the first bracket
  // gives "a[b", then the search resumes one character on and gives "b". Names that differ only in
  // case are both kept, and "a" sorts before "B".
  const std::vector<Case> cases = {
      {"[Text]\r\nODBC=0\r\n[Access]\r\nODBC=1\r\n", {"Access", "Text"}},
      {"", {}},
      {"no sections at all\r\n", {}},
      // Brackets inside a value make entries too, and a "[" is searched for
      // again just after the last one found.
      {"[t]\r\nFORMAT=[!title!] and [x\r\n", {"!title!", "t"}},
      {"[a[b]", {"a[b", "b"}},
      {"[]\n[b]\n[B]\n[a]", {"", "a", "B", "b"}},
      {"[open without close\n", {}},
      {"[t]\r\nFORMAT=[two\r\nlines]\r\n", {"t", "two\r\nlines"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScanTargetNames(c.text), c.names) << c.text;
  }
}

TEST(DatabasesIni, AMissingFileGivesNoList) {
  testing::TempFolder folder;
  EXPECT_FALSE(ReadTargetNames(folder.path()).has_value());
  // The file is found under its upper-case name too.
  folder.Write("DATABASES.INI", "[One]\n");
  EXPECT_THAT(ReadTargetNames(folder.path()).value(), ElementsAre("One"));
  folder.Write("DATABASES.INI", "");
  // An empty file gives a list without names, which is not the same result as having no list.
  EXPECT_TRUE(ReadTargetNames(folder.path()).value().empty());
  std::filesystem::remove(folder / "DATABASES.INI");
  // A folder of that name counts as a missing file.
  std::filesystem::create_directory(folder / "databases.ini");
  EXPECT_FALSE(ReadTargetNames(folder.path()).has_value());
}

TEST_F(TextModeTest, OutputThatCannotBeWrittenShowsTheErrorAndChangesNothing) {
  AddPages({{"t", "", "", "http://a/", "", "", ""}});
  out.Write("plain", "a file, not a folder");
  out.Write("n.txt", "5");
  // A folder that does not exist, a path that runs through an ordinary file, and no name at all.
  for (const std::string& name :
       {std::string("missing-folder/out.txt"), std::string("plain/out.txt"), std::string("")}) {
    // The recorders live through the whole loop, so without this the counts below would include
    // earlier rounds.
    prompter.messages.clear();
    convertView.runs.clear();
    WriteDatabasesIni("[t]\nFORMAT=!title!\nFILENAME=" + name +
                      "\nSTARTING-AUTO-NUMBER=1\nAUTO-NUMBER-FILE=n.txt\n");
    const ConvertOutcome outcome = converter.Convert("t");
    EXPECT_EQ(outcome.end, End::Failed) << name;
    ASSERT_EQ(prompter.messages.size(), 1u) << name;
    EXPECT_EQ(prompter.messages[0].icon, MessageIcon::Error);
    if (!name.empty()) {
      EXPECT_THAT(prompter.messages[0].text, HasSubstr("out.txt")) << name;
    }
    // The output fails before the number file is touched; otherwise it would hold 1.
    EXPECT_EQ(out.Read("n.txt"), "5") << name;
    // The error box, then Convert and Close are usable again.
    EXPECT_THAT(convertView.runs, ElementsAre(true, false)) << name;
    EXPECT_FALSE(files.Pages().Active());
  }
  EXPECT_FALSE(std::filesystem::exists(out / "missing-folder"));
}

TEST_F(TextModeTest, NumberFileThatCannotBeWrittenEndsBeforeAnyLine) {
  AddPages({{"t", "", "", "http://a/", "", "", ""}});
  out.Write("plain", "x");
  WriteDatabasesIni(
      "[t]\nFORMAT=!title!\nFILENAME=out.txt\nSTARTING-AUTO-NUMBER=1\n"
      "AUTO-NUMBER-FILE=plain/n.txt\n");
  EXPECT_EQ(converter.Convert("t").end, End::Failed);
  EXPECT_EQ(out.Read("out.txt"), "");
  EXPECT_EQ(prompter.messages.size(), 1u);
}

TEST_F(TextModeTest, NeitherModeOpensTheTableAndLeavesTheDialogUsable) {
  AddPages({{"t", "", "", "http://a/", "", "", ""}});
  // The other text conversions here have ODBC at 0 or leave it out, which reads as 0; 2 selects no
  // mode, and the run ends without a box or an output file.
  WriteDatabasesIni("[t]\nODBC=2\nFORMAT=!title!\nFILENAME=out.txt\n");
  const ConvertOutcome outcome = converter.Convert("t");
  EXPECT_EQ(outcome.end, End::NoMode);
  EXPECT_TRUE(prompter.messages.empty());
  EXPECT_FALSE(std::filesystem::exists(out / "out.txt"));
  EXPECT_THAT(convertView.runs, ElementsAre(true, false));
  EXPECT_FALSE(files.Pages().Active());
}

TEST_F(TextModeTest, AbortStopsBeforeTheNextRecordAndLeavesWholeLines) {
  std::vector<Page> pages;
  for (int i = 0; i < 5; ++i)
    pages.push_back({"t" + std::to_string(i), "", "", "http://a/" + std::to_string(i), "", "", ""});
  AddPages(pages);
  WriteDatabasesIni(
      "[t]\nFORMAT=!title!\nFILENAME=out.txt\nSTARTING-AUTO-NUMBER=1\n"
      "AUTO-NUMBER-FILE=n.txt\n");
  pump.onPump = [&](int count) {
    // The second pump comes after t1 is written, so t2 is the first record left out.
    if (count == 2) converter.SetConvertAbort();
  };
  const ConvertOutcome outcome = converter.Convert("t");
  EXPECT_EQ(outcome.end, End::Aborted);
  EXPECT_EQ(out.Read("out.txt"), "t0\r\nt1\r\n");
  EXPECT_EQ(out.Read("n.txt"), "2");
  // A new conversion clears the flag.
  pump.onPump = nullptr;
  EXPECT_EQ(converter.Convert("t").end, End::Done);
  EXPECT_EQ(out.Read("out.txt"), "t0\r\nt1\r\nt0\r\nt1\r\nt2\r\nt3\r\nt4\r\n");
  // Numbering starts again from the 1 in databases.ini and does not go on from the 2 in the file,
  // so five records end at 5.
  EXPECT_EQ(out.Read("n.txt"), "5");
}

TEST_F(TextModeTest, RecordsAreReadInGroupsWithThePumpBetweenThem) {
  std::vector<Page> pages;
  for (int i = 0; i < 600; ++i) {
    pages.push_back({"t", "", "", "http://a/" + std::to_string(1000 + i), "", "", ""});
  }
  AddPages(pages);
  WriteDatabasesIni("[t]\nFORMAT=!title!\nFILENAME=out.txt\n");
  // A converter of its own with groups of 256, as the fixture's pumps after each record.
  Converter grouped(files.Pages(), {convertView, prompter, pump}, folder.path(), {256});
  pump.onPump = [&](int) { grouped.SetConvertAbort(); };
  EXPECT_EQ(grouped.Convert("t").end, End::Aborted);
  const std::string lines = out.Read("out.txt");
  // The flag set in the first pump is seen only once the whole first group is written.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 256);
  EXPECT_EQ(pump.count, 1);
  // Left in place, the hook would abort the second run as well.
  pump.onPump = nullptr;
  EXPECT_EQ(grouped.Convert("t").end, End::Done);
  EXPECT_EQ(pump.count, 1 + 3);  // after 256, 512 and the last 88 records
}

TEST_F(TextModeTest, AMissingDatabasesIniConvertsWithEmptyKeys) {
  AddPages({{"t", "", "", "http://a/", "", "", ""}});
  const ConvertOutcome outcome = converter.Convert("Anything");
  // With no file every key is empty: the mode reads as 0, which is text, and the run then fails
  // for want of an output name.
  EXPECT_EQ(outcome.end, End::Failed);
  EXPECT_THAT(outcome.error, HasSubstr("FILENAME"));
}

}  // namespace
}  // namespace quarvel
