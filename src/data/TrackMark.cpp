#include "data/TrackMark.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quarvel {

namespace {

constexpr const char* kWriting = ".writing.";
constexpr const char* kMaking = ".making.";
// Que addresses read and looked up in the track table per transaction.
constexpr std::int64_t kReconcileRun = 10000;

std::atomic<unsigned> gMarkNumber{0};

struct StaleMark {
  std::filesystem::path file;
  int fd;
};

// The marks beside `queFile` whose writer is gone: their lock can be taken.
// Each is returned with its lock held, so that it is removed by this process
// alone.
std::vector<StaleMark> StaleMarks(const std::filesystem::path& queFile) {
  std::vector<StaleMark> stale;
  const std::string prefix = queFile.filename().string() + kWriting;
  std::error_code ec;
  std::filesystem::directory_iterator it(queFile.parent_path(), ec);
  if (ec) return stale;
  for (const std::filesystem::directory_entry& entry : it) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);  // its writer is still at work
      continue;
    }
    stale.push_back({entry.path(), fd});
  }
  return stale;
}

void Release(std::vector<StaleMark>& marks, bool remove) {
  for (StaleMark& mark : marks) {
    if (remove) ::unlink(mark.file.c_str());
    ::close(mark.fd);
  }
  marks.clear();
}

// The addresses a mark lists: queued and taken again within work whose
// track commit may not have happened.
std::vector<std::string> ListedIn(int fd) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  std::vector<std::string> listed;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) break;  // a line cut short by the crash
    if (end > start) listed.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return listed;
}

// Adds the `keys` that the track table lacks, in one transaction that is
// begun only when there is one to add: a set whose track table is whole
// costs lookups, not writes.
std::int64_t AddMissing(std::vector<std::string>& keys, Table& track) {
  std::int64_t added = 0;
  bool began = false;
  try {
    for (std::string& key : keys) {
      if (track.FindKey(key)) continue;
      if (!began) began = track.BeginWork();
      if (track.AppendRecordIfAbsent({std::move(key)})) ++added;
    }
    if (began) track.CommitWork();
  } catch (...) {
    if (began) track.RollbackWork();
    throw;
  }
  return added;
}

std::int64_t AddListed(const std::vector<StaleMark>& marks, Table& track) {
  std::int64_t added = 0;
  for (const StaleMark& mark : marks) {
    std::vector<std::string> listed = ListedIn(mark.fd);
    added += AddMissing(listed, track);
  }
  return added;
}

// Adds the keys of `from` (the que, or the saved pages' addresses) that the
// track table lacks, a bounded run of them at a time.
std::int64_t AddKeysToTrack(Table& from, Table& track) {
  std::int64_t added = 0;
  std::optional<std::string> after;
  std::vector<std::string> keys;
  const int keyField = from.Schema().keyField;
  do {
    keys.clear();
    after = from.Scan(after, kReconcileRun,
                      [&](const std::vector<std::string_view>& v) { keys.emplace_back(v[0]); },
                      {keyField});
    added += AddMissing(keys, track);
  } while (after);
  return added;
}

[[noreturn]] void FailMark(const std::filesystem::path& file, const char* what, int error) {
  throw EngineError(file.string() + ": cannot " + what + ": " + std::strerror(error));
}

}  // namespace

std::int64_t ReconcileTrack(DataFiles& data) {
  std::vector<StaleMark> stale = StaleMarks(data.Que().FilePath());
  if (stale.empty()) return 0;
  std::int64_t added = 0;
  try {
    OpenTables open;
    if (!data.Que().Active()) open.OpenForWriting(data.Que());
    if (!data.Track().Active()) open.OpenForWriting(data.Track());
    added = AddListed(stale, data.Track()) + AddKeysToTrack(data.Que(), data.Track());
    // A crash after the database's commit and before the que's loses the
    // que work of a batch, with the addresses it queued and took again: the
    // pages saved from them are tracked through the database table. A
    // database table that cannot be read leaves that to the next time.
    OpenTables pages;
    bool readable = true;
    try {
      if (!data.Pages().Active()) pages.Open(data.Pages());
    } catch (const EngineError&) {
      readable = false;
    }
    if (readable) added += AddKeysToTrack(data.Pages(), data.Track());
  } catch (...) {
    Release(stale, false);
    throw;
  }
  Release(stale, true);
  return added;
}

TrackMark::TrackMark(DataFiles& data) : data_(data), exceptions_(std::uncaught_exceptions()) {
  ReconcileTrack(data);
  const std::filesystem::path que = data.Que().FilePath();
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++gMarkNumber);
  // Made under another name and renamed once locked: a mark that carries
  // the writing name is never without its lock while its writer lives, so a
  // reconciliation never takes a new writer's mark for a stale one.
  const std::filesystem::path making = que.string() + kMaking + tag;
  file_ = que.string() + kWriting + tag;
  const int fd = ::open(making.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) FailMark(que, "mark the que as being written", errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(making.c_str(), file_.c_str()) != 0) {
    const int error = errno;
    ::unlink(making.c_str());
    ::close(fd);
    FailMark(que, "mark the que as being written", error);
  }
  fd_ = fd;
  // What the que's work queued and took again is listed before the que
  // commits, and forgotten once the track table's commit has followed.
  data.Que().SetOnCommitPassedThrough([this](const std::vector<std::string>& keys) { List(keys); });
  data.Track().SetOnCommitted([this] { Forget(); });
}

void TrackMark::List(const std::vector<std::string>& keys) noexcept {
  std::string lines;
  for (const std::string& key : keys) {
    // An address holds no line end (the que takes lines), but a record put
    // there by other means might: such a key is left to the que scan.
    if (key.find('\n') == std::string::npos) lines += key + "\n";
  }
  size_t done = 0;
  while (done < lines.size()) {
    const ssize_t n = ::write(fd_, lines.data() + done, lines.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk: the commits that follow fail too
    done += static_cast<size_t>(n);
  }
  listed_ = true;
}

void TrackMark::Forget() noexcept {
  if (listed_ && ::ftruncate(fd_, 0) == 0) listed_ = false;
}

TrackMark::~TrackMark() {
  data_.Que().SetOnCommitPassedThrough({});
  data_.Track().SetOnCommitted({});
  // Left in place by an exception: the que may hold addresses whose track
  // records were not committed.
  if (std::uncaught_exceptions() <= exceptions_) ::unlink(file_.c_str());
  ::close(fd_);
}

}  // namespace quarvel
