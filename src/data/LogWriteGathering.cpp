#include "data/LogWriteGathering.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <mutex>

namespace quarvel {
namespace {

// The bytes a log buffer holds at most; a write at least this large goes
// straight through. Below 128 KiB: the default VFS writes at most that much
// in one system call.
constexpr int kBufferBytes = 96 * 1024;
// The size of a frame header of a write-ahead log; bytes 4 to 7 of it hold
// the database's size in pages after a commit frame, zero in any other.
constexpr int kFrameHeaderBytes = 24;

sqlite3_vfs* Base(sqlite3_vfs* vfs) {
  return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

// The file handed to SQLite: the default VFS's own file follows it in the
// same allocation (SQLite allocates szOsFile bytes).
struct GatheringFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool log;
  char* buffer;         // of a log, made at its first write
  sqlite3_int64 start;  // the file offset of buffer[0]
  int used;             // bytes of the buffer in use
  bool commitFrame;     // the next write is the page of a commit frame
};

GatheringFile* Of(sqlite3_file* file) {
  return reinterpret_cast<GatheringFile*>(file);
}

int Flush(GatheringFile* f) {
  if (f->used == 0) return SQLITE_OK;
  const int bytes = f->used;
  f->used = 0;
  return f->real->pMethods->xWrite(f->real, f->buffer, bytes, f->start);
}

int Close(sqlite3_file* file) {
  GatheringFile* f = Of(file);
  const int flushed = Flush(f);
  const int rc = f->real->pMethods->xClose(f->real);
  delete[] f->buffer;
  f->buffer = nullptr;
  return flushed != SQLITE_OK ? flushed : rc;
}

int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  GatheringFile* f = Of(file);
  if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xRead(f->real, out, amount, offset);
}

bool CommitFrameHeader(const void* data, int amount) {
  if (amount != kFrameHeaderBytes) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

int WriteLog(GatheringFile* f, const void* data, int amount, sqlite3_int64 offset) {
  const bool commitPage = f->commitFrame;
  f->commitFrame = CommitFrameHeader(data, amount);
  const sqlite3_int64 end = f->start + f->used;
  if (f->used > 0 && offset >= f->start && offset + amount <= end) {
    // A frame written again (its page changed since within the
    // transaction) while the buffer still holds it.
    std::memcpy(f->buffer + (offset - f->start), data, static_cast<std::size_t>(amount));
  } else {
    if (f->used > 0 && (offset != end || f->used + amount > kBufferBytes)) {
      if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
    }
    if (amount >= kBufferBytes) return f->real->pMethods->xWrite(f->real, data, amount, offset);
    if (f->buffer == nullptr) f->buffer = new char[kBufferBytes];
    if (f->used == 0) f->start = offset;
    std::memcpy(f->buffer + f->used, data, static_cast<std::size_t>(amount));
    f->used += amount;
  }
  return commitPage ? Flush(f) : SQLITE_OK;
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  GatheringFile* f = Of(file);
  if (!f->log) return f->real->pMethods->xWrite(f->real, data, amount, offset);
  return WriteLog(f, data, amount, offset);
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  GatheringFile* f = Of(file);
  if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xTruncate(f->real, size);
}

int Sync(sqlite3_file* file, int flags) {
  GatheringFile* f = Of(file);
  if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xSync(f->real, flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  GatheringFile* f = Of(file);
  if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileSize(f->real, size);
}

int Lock(sqlite3_file* file, int level) {
  return Of(file)->real->pMethods->xLock(Of(file)->real, level);
}

int Unlock(sqlite3_file* file, int level) {
  return Of(file)->real->pMethods->xUnlock(Of(file)->real, level);
}

int CheckReservedLock(sqlite3_file* file, int* out) {
  return Of(file)->real->pMethods->xCheckReservedLock(Of(file)->real, out);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  GatheringFile* f = Of(file);
  if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int SectorSize(sqlite3_file* file) {
  return Of(file)->real->pMethods->xSectorSize(Of(file)->real);
}

int DeviceCharacteristics(sqlite3_file* file) {
  return Of(file)->real->pMethods->xDeviceCharacteristics(Of(file)->real);
}

int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return Of(file)->real->pMethods->xShmMap(Of(file)->real, region, size, extend, out);
}

int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return Of(file)->real->pMethods->xShmLock(Of(file)->real, offset, n, flags);
}

void ShmBarrier(sqlite3_file* file) {
  Of(file)->real->pMethods->xShmBarrier(Of(file)->real);
}

int ShmUnmap(sqlite3_file* file, int deleteFlag) {
  return Of(file)->real->pMethods->xShmUnmap(Of(file)->real, deleteFlag);
}

int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  GatheringFile* f = Of(file);
  if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFetch(f->real, offset, amount, out);
}

int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return Of(file)->real->pMethods->xUnfetch(Of(file)->real, offset, page);
}

// The methods of a file, of the version of the default VFS's file (each
// version adds methods at the end).
sqlite3_io_methods MethodsOfVersion(int version) {
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = Close;
  m.xRead = Read;
  m.xWrite = Write;
  m.xTruncate = Truncate;
  m.xSync = Sync;
  m.xFileSize = FileSize;
  m.xLock = Lock;
  m.xUnlock = Unlock;
  m.xCheckReservedLock = CheckReservedLock;
  m.xFileControl = FileControl;
  m.xSectorSize = SectorSize;
  m.xDeviceCharacteristics = DeviceCharacteristics;
  if (version >= 2) {
    m.xShmMap = ShmMap;
    m.xShmLock = ShmLock;
    m.xShmBarrier = ShmBarrier;
    m.xShmUnmap = ShmUnmap;
  }
  if (version >= 3) {
    m.xFetch = Fetch;
    m.xUnfetch = Unfetch;
  }
  return m;
}

const sqlite3_io_methods* MethodsFor(int version) {
  static const sqlite3_io_methods v1 = MethodsOfVersion(1);
  static const sqlite3_io_methods v2 = MethodsOfVersion(2);
  static const sqlite3_io_methods v3 = MethodsOfVersion(3);
  return version >= 3 ? &v3 : version == 2 ? &v2 : &v1;
}

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  GatheringFile* f = Of(file);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->log = (flags & SQLITE_OPEN_WAL) != 0;
  f->buffer = nullptr;
  f->start = 0;
  f->used = 0;
  f->commitFrame = false;
  const int rc = Base(vfs)->xOpen(Base(vfs), name, f->real, flags, outFlags);
  // SQLite calls no method of a file whose open failed.
  if (f->real->pMethods == nullptr) return rc;
  f->base.pMethods = MethodsFor(f->real->pMethods->iVersion);
  return rc;
}

int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  return Base(vfs)->xDelete(Base(vfs), name, syncDir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return Base(vfs)->xAccess(Base(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Base(vfs)->xFullPathname(Base(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
  return Base(vfs)->xDlOpen(Base(vfs), name);
}
void DlError(sqlite3_vfs* vfs, int size, char* out) {
  Base(vfs)->xDlError(Base(vfs), size, out);
}
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))() {
  return Base(vfs)->xDlSym(Base(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) {
  Base(vfs)->xDlClose(Base(vfs), handle);
}
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  return Base(vfs)->xRandomness(Base(vfs), size, out);
}
int Sleep(sqlite3_vfs* vfs, int micros) {
  return Base(vfs)->xSleep(Base(vfs), micros);
}
int CurrentTime(sqlite3_vfs* vfs, double* out) {
  return Base(vfs)->xCurrentTime(Base(vfs), out);
}
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return Base(vfs)->xGetLastError ? Base(vfs)->xGetLastError(Base(vfs), size, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return Base(vfs)->xCurrentTimeInt64(Base(vfs), out);
}
int SetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return Base(vfs)->xSetSystemCall(Base(vfs), name, call);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs* vfs, const char* name) {
  return Base(vfs)->xGetSystemCall(Base(vfs), name);
}
const char* NextSystemCall(sqlite3_vfs* vfs, const char* name) {
  return Base(vfs)->xNextSystemCall(Base(vfs), name);
}

constexpr const char* kName = "quarvel-gathered-log";

sqlite3_vfs* Register() {
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  if (base == nullptr) return nullptr;
  static sqlite3_vfs vfs{};
  vfs.iVersion = base->iVersion;
  // Our record, then the default VFS's file, aligned as SQLite aligns it.
  constexpr int kAlign = 8;
  vfs.szOsFile =
      static_cast<int>((sizeof(GatheringFile) + kAlign - 1) / kAlign * kAlign) + base->szOsFile;
  vfs.mxPathname = base->mxPathname;
  vfs.zName = kName;
  vfs.pAppData = base;
  vfs.xOpen = Open;
  vfs.xDelete = Delete;
  vfs.xAccess = Access;
  vfs.xFullPathname = FullPathname;
  vfs.xDlOpen = DlOpen;
  vfs.xDlError = DlError;
  vfs.xDlSym = DlSym;
  vfs.xDlClose = DlClose;
  vfs.xRandomness = Randomness;
  vfs.xSleep = Sleep;
  vfs.xCurrentTime = CurrentTime;
  vfs.xGetLastError = GetLastError;
  if (base->iVersion >= 2) vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  if (base->iVersion >= 3) {
    vfs.xSetSystemCall = SetSystemCall;
    vfs.xGetSystemCall = GetSystemCall;
    vfs.xNextSystemCall = NextSystemCall;
  }
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
  return &vfs;
}

}  // namespace

const char* GatheringVfsName() {
  static std::once_flag once;
  static sqlite3_vfs* vfs = nullptr;
  std::call_once(once, [] { vfs = Register(); });
  return vfs != nullptr ? vfs->zName : nullptr;
}

}  // namespace quarvel
