#include "data/TrackMark.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ProgramFolder.h"
#include "support/RawTable.h"

namespace quarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RawDb;

struct TrackMarkTest : testing::ProgramFolderTest {
  std::vector<std::string> Track() {
    return RawDb(folder / "track.dat").Column("SELECT TRACK FROM Track ORDER BY 1");
  }
  // The marks beside que.dat.
  std::vector<std::string> Marks() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("que.dat.", 0) == 0) names.push_back(name);
    }
    return names;
  }
  // A writer that queued `url` and ended before its track commit.
  void QueuedButNotTracked(const std::string& url) {
    RawDb(folder / "que.dat").MustExec("INSERT INTO Que VALUES ('" + url + "')");
  }
  void OpenQueAndTrack(OpenTables& open) {
    open.OpenForWriting(files.Que());
    open.OpenForWriting(files.Track());
  }
};

TEST_F(TrackMarkTest, AWriterThatEndsCleanlyLeavesNoMarkAndNothingToReconcile) {
  {
    OpenTables open;
    OpenQueAndTrack(open);
    const TrackMark mark(files);
    EXPECT_THAT(Marks(), ElementsAre(mark.File().filename().string()));
  }
  EXPECT_THAT(Marks(), IsEmpty());
  // Without a mark the que is not read: an address queued behind the
  // program's back stays untracked.
  QueuedButNotTracked("http://a/");
  EXPECT_EQ(ReconcileTrack(files), 0);
  EXPECT_THAT(Track(), IsEmpty());
}

TEST_F(TrackMarkTest, AMarkLeftByAnUncleanEndIsReconciledOnceALiveOneIsLeftAlone) {
  // Ended by an exception: the mark stays.
  try {
    OpenTables open;
    OpenQueAndTrack(open);
    const TrackMark mark(files);
    throw std::runtime_error("the track commit failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_EQ(Marks().size(), 1U);
  QueuedButNotTracked("http://b/");
  QueuedButNotTracked("http://a/");
  RawDb(folder / "track.dat").MustExec("INSERT INTO Track VALUES ('http://a/')");

  {
    // A writer at work holds its mark's lock (flock locks of two descriptors
    // conflict in one process as in two): its mark is not stale, the dead
    // writer's is.
    OpenTables open;
    OpenQueAndTrack(open);
    const TrackMark live(files);
    EXPECT_EQ(Marks().size(), 1U) << "the stale mark was not reconciled and removed";
    EXPECT_THAT(Track(), ElementsAre("http://a/", "http://b/"));
    QueuedButNotTracked("http://c/");
    EXPECT_EQ(ReconcileTrack(files), 0) << "a live writer's mark was taken for a stale one";
  }
  EXPECT_THAT(Marks(), IsEmpty());
  // Start-up with closed tables: nothing to do, nothing opened.
  EXPECT_EQ(ReconcileTrack(files), 0);
  EXPECT_FALSE(files.Que().Active() || files.Track().Active());
}

// One batch of a crawl queues links and takes some of them again: once the
// que commits, those are in neither the que nor (when the track commit never
// comes) the track table. The mark lists them from the que's commit until the
// track table's.
TEST_F(TrackMarkTest, AnAddressQueuedAndTakenInOneBatchIsTrackedAfterALostTrackCommit) {
  const auto batch = [&](const std::string& taken, const std::string& left) {
    files.Que().BeginWork();
    files.Track().BeginWork();
    for (const std::string& url : {taken, left}) {
      files.Que().AppendRecord({url});
      files.Track().AppendRecord({url});
    }
    ASSERT_TRUE(files.Que().FindKey(taken));
    files.Que().Delete();
    files.Que().CommitWork();
  };
  try {
    OpenTables open;
    OpenQueAndTrack(open);
    const TrackMark mark(files);
    batch("http://a/taken1", "http://a/left1");
    EXPECT_GT(std::filesystem::file_size(mark.File()), 0U);
    files.Track().CommitWork();
    EXPECT_EQ(std::filesystem::file_size(mark.File()), 0U) << "tracked: nothing left to list";
    batch("http://a/taken2", "http://a/left2");
    files.Track().RollbackWork();  // the process ends before the track commit
    throw std::runtime_error("killed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ReconcileTrack(files), 2);
  EXPECT_THAT(Track(), ElementsAre("http://a/left1", "http://a/left2", "http://a/taken1",
                                   "http://a/taken2"));
  EXPECT_THAT(Marks(), IsEmpty());
}

TEST_F(TrackMarkTest, StartUpReconcilesTheQueAndTheSavedPagesWithTheTablesClosed) {
  std::filesystem::path left;
  try {
    OpenTables open;
    OpenQueAndTrack(open);
    const TrackMark mark(files);
    left = mark.File();
    throw std::runtime_error("killed");
  } catch (const std::runtime_error&) {
  }
  // More than one run of the reconciliation's reads.
  std::string sql = "BEGIN;";
  for (int i = 0; i < 25000; ++i)
    sql += "INSERT INTO Que VALUES ('http://q/" + std::to_string(i) + "');";
  RawDb(folder / "que.dat").MustExec(sql + "COMMIT;");
  // A page saved by a batch whose que commit never came: its address left
  // no trace in the que.
  RawDb(folder / "harvik.dat").MustExec("INSERT INTO Pages (Title, URL) VALUES ('t', 'http://p/')");
  EXPECT_EQ(ReconcileTrack(files), 25001);
  EXPECT_EQ(Track().size(), 25001U);
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_FALSE(files.Que().Active() || files.Track().Active());
}

}  // namespace
}  // namespace quarvel
