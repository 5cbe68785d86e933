#pragma once

// The writes of the tables' write-ahead logs gathered into larger ones.
//
// SQLite writes each frame of a write-ahead log as two writes, its 24-byte
// header and then its page: a commit of many pages made two system calls a
// page, each touching the file's cache pages once more. The VFS named by
// GatheringVfsName passes everything to the default VFS, except that the
// writes to a write-ahead log that follow one another in the file are kept
// in a buffer of the connection's own and written as one. The buffer is
// written out before anything else is done with the log (a read, a sync,
// its size, a truncation, its close), when it is full, and as soon as the
// page of a commit frame (a frame whose header carries the size of the
// database after the commit) is in it: when SQLite's commit returns, every
// byte of it has reached the operating system, as without the buffer, so a
// crash of the process loses nothing that was committed and other
// connections read the frames that the log's index shows them.
//
// The files that SQLite writes are byte for byte the same; only the number
// of writes differs.

namespace quarvel {

// The VFS's name, registered (not as the default) on the first call; null
// when SQLite has no default VFS to build on.
const char* GatheringVfsName();

}  // namespace quarvel
