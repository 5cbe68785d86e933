#pragma once

// Every address that entered the que is in the track table, also after a
// crash. Writers commit the que before the track table (a link known in the
// track table is never queued again, so it must not be there while it is
// missing from the que); a process that ends between the two commits leaves
// addresses queued but not tracked, which link extraction would queue and
// fetch again once they have been crawled.
//
// So a writer of the que and the track table marks the que file while it
// writes: a file "QUE.writing.PID-N" beside it, holding an flock(2) lock of
// its own for as long as the writer lives, and removed at the writer's clean
// end. A mark whose lock anyone can take belongs to a writer that ended
// without that end (killed, or left by a failure); the next writer, and the
// program's start-up, then add every que address that the track table lacks
// and remove the mark. An address that one batch of a crawl both queued and
// took again is no longer in the que when the batch commits; the mark lists
// such addresses from just before the que's commit until the track table's
// commit has followed, and the reconciliation adds them too, and the saved
// pages' addresses (a crash before the que's commit loses the whole batch of
// the que, while its saved pages stay). Sets that ended cleanly cost a look
// into the que's folder, not a scan of the que.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "data/DataFiles.h"

namespace quarvel {

// When a mark of a writer that ended uncleanly lies beside the que file of
// `data`, adds every address of the que, of the mark's list and of the saved
// pages that is missing from the track table, and removes those marks;
// returns the addresses added (0 without such a mark, without opening a
// table). Uses the que and the track table when they are open
// (for writing), else opens them for the reconciliation alone. Throws
// EngineError when a table cannot be opened or written; the marks then stay
// for the next attempt.
std::int64_t ReconcileTrack(DataFiles& data);

// Marks the que of `data` as being written by this process from its
// construction to its destruction. The mark is removed when the scope ends
// normally and left when it ends by an exception, since the commits of the
// que and the track table may then disagree. Reconciles first (see
// ReconcileTrack). Throws EngineError when the mark cannot be made.
class TrackMark {
 public:
  explicit TrackMark(DataFiles& data);
  ~TrackMark();
  TrackMark(const TrackMark&) = delete;
  TrackMark& operator=(const TrackMark&) = delete;

  const std::filesystem::path& File() const { return file_; }

 private:
  void List(const std::vector<std::string>& keys) noexcept;
  void Forget() noexcept;

  DataFiles& data_;
  std::filesystem::path file_;
  bool listed_ = false;
  int fd_ = -1;
  int exceptions_ = 0;
};

}  // namespace quarvel
