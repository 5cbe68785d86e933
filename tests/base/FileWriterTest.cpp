// The replacement of a whole file, flushed to the disk or not: until the
// commit the target is untouched, the commit renames the new file over it (a
// reader that opened the old file keeps reading it whole), and no temporary
// file is left behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/FileWriter.h"
#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using testing::TempFolder;

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(ReplacementFile, ReplacesByRenameWithAndWithoutAFlush) {
  for (const FileSync sync : {FileSync::Flush, FileSync::NoFlush}) {
    SCOPED_TRACE(sync == FileSync::Flush ? "flush" : "no flush");
    TempFolder folder;
    const std::filesystem::path target = folder.path() / "found.txt";
    folder.Write("found.txt", "old contents\r\n");
    std::ifstream before(target, std::ios::binary);

    ReplacementFile file(target);
    file.Append("new ");
    file.Append("contents\r\n");
    EXPECT_EQ(folder.Read("found.txt"), "old contents\r\n");
    file.Commit(sync);

    EXPECT_EQ(folder.Read("found.txt"), "new contents\r\n");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), "old contents\r\n");
    EXPECT_THAT(Names(folder.path()), ElementsAre("found.txt"));

    ReplaceFileContents(target, "third\r\n", sync);
    EXPECT_EQ(folder.Read("found.txt"), "third\r\n");
    EXPECT_THAT(Names(folder.path()), ElementsAre("found.txt"));
  }
}

TEST(ReplacementFile, AReplacementNeverCommittedLeavesTheTargetAndNoFile) {
  TempFolder folder;
  folder.Write("found.txt", "kept\r\n");
  {
    ReplacementFile file(folder.path() / "found.txt");
    file.Append("lost\r\n");
  }
  EXPECT_EQ(folder.Read("found.txt"), "kept\r\n");
  EXPECT_THAT(Names(folder.path()), ElementsAre("found.txt"));
}

}  // namespace
}  // namespace quarvel
