// The session's files in a temporary program folder: the debug trail written
// in place, found.txt read and written, and the stop-file probe with its
// reuse of an absent answer (through the folder watch, or the folder time).

#include "crawl/SessionFiles.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempFolder;

ino_t Inode(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_ino;
}

timespec FolderTime(const TempFolder& folder) {
  struct stat info {};
  EXPECT_EQ(::stat(folder.path().c_str(), &info), 0);
  return info.st_mtim;
}

void SetFolderTime(const TempFolder& folder, timespec time) {
  const timespec times[2] = {time, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.path().c_str(), times, 0), 0);
}

TEST(SessionFiles, DebugTrailKeepsTheFiveNewestAndIsRewrittenInPlace) {
  TempFolder folder;
  SessionFiles files(folder.path());
  const std::string longer = "http://www.a.org/a-rather-long-path/page";
  for (int i = 1; i <= 6; ++i) files.WriteDebugTrail(longer + std::to_string(i) + ".htm");
  EXPECT_THAT(files.RecentUrls(), ElementsAre(longer + "6.htm", longer + "5.htm", longer + "4.htm",
                                              longer + "3.htm", longer + "2.htm"));
  const ino_t inode = Inode(folder / "debug.txt");
  // Shorter URLs: the same file, cut to the new length.
  for (const char* url : {"http://b/1", "http://b/2", "http://b/3", "http://b/4", "http://b/5"}) {
    files.WriteDebugTrail(url);
  }
  EXPECT_EQ(folder.Read("debug.txt"),
            "http://b/5\r\nhttp://b/4\r\nhttp://b/3\r\nhttp://b/2\r\nhttp://b/1\r\n");
  EXPECT_EQ(Inode(folder / "debug.txt"), inode);
  files.ClearRecentUrls();
  EXPECT_THAT(files.RecentUrls(), IsEmpty());
}

TEST(SessionFiles, FoundLinksLoadWithoutEmptyLinesAndWriteInByteOrder) {
  TempFolder folder;
  SessionFiles files(folder.path());
  files.LoadFoundLinks();  // no file yet
  EXPECT_THAT(files.FoundLinks(), IsEmpty());
  folder.Write("found.txt", "http://b|y.htm\r\n\r\nhttp://a|x.htm\nhttp://b|y.htm\r\n");
  files.LoadFoundLinks();
  EXPECT_THAT(files.FoundLinks(), ElementsAre("http://a|x.htm", "http://b|y.htm"));
  files.FoundLinks().insert("http://a|Z.htm");
  files.WriteFoundLinks();
  EXPECT_EQ(folder.Read("found.txt"), "http://a|Z.htm\r\nhttp://a|x.htm\r\nhttp://b|y.htm\r\n");
  files.ClearFoundLinks();
  EXPECT_THAT(files.FoundLinks(), IsEmpty());
}

TEST(SessionFiles, StopFileIsSeenAtOnceThroughTheFolderWatch) {
  TempFolder folder;
  SessionFiles files(folder.path());
  EXPECT_FALSE(files.StopFilePresent());
  EXPECT_FALSE(files.StopFilePresent());  // the absent answer, kept
  // Other files come and go on every cycle; the answer stays.
  folder.Write("debug.txt", "x");
  EXPECT_FALSE(files.StopFilePresent());
  // A stop file is seen even when the folder's time is set back.
  const timespec old{std::time(nullptr) - 3600, 0};
  SetFolderTime(folder, old);
  EXPECT_FALSE(files.StopFilePresent());
  folder.Write("Stop.Txt", "");
  SetFolderTime(folder, old);
  EXPECT_TRUE(files.StopFilePresent());
  std::filesystem::remove(folder / "Stop.Txt");
  EXPECT_FALSE(files.StopFilePresent());
  // Moved into the folder under that name counts as made there.
  folder.Write("later.tmp", "");
  std::filesystem::rename(folder / "later.tmp", folder / "stop.txt");
  EXPECT_TRUE(files.StopFilePresent());
}

TEST(SessionFiles, WithoutAWatchTheFolderIsReadAgainWhenItsTimeChanges) {
  TempFolder folder;
  SessionFiles files(folder.path());
  files.SetFolderWatch(false);
  EXPECT_FALSE(files.StopFilePresent());
  folder.Write("STOP.TXT", "");
  EXPECT_TRUE(files.StopFilePresent());
  std::filesystem::remove(folder / "STOP.TXT");

  // A folder time within the second of the read: the absent answer is not
  // kept, so a file made in that second is seen even when the time stayed.
  SetFolderTime(folder, timespec{0, UTIME_NOW});
  const timespec recent = FolderTime(folder);
  EXPECT_FALSE(files.StopFilePresent());
  folder.Write("stop.txt", "");
  SetFolderTime(folder, recent);
  EXPECT_TRUE(files.StopFilePresent());
  std::filesystem::remove(folder / "stop.txt");

  // An older folder time: the absent answer is kept until the time changes.
  const timespec old{std::time(nullptr) - 3600, 0};
  SetFolderTime(folder, old);
  EXPECT_FALSE(files.StopFilePresent());
  folder.Write("stop.txt", "");
  SetFolderTime(folder, old);
  EXPECT_FALSE(files.StopFilePresent());
  SetFolderTime(folder, timespec{0, UTIME_NOW});
  EXPECT_TRUE(files.StopFilePresent());
}

}  // namespace
}  // namespace quarvel
