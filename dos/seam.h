// The test-build side of the system-call table: call counts, injected faults
// and the record of what a run changed on disk. Only syscalls.cpp uses it;
// in a build without ZEMTRA_FAULTS every hook is an empty inline.
//
// ZEMTRA_FAULT="kind:N:action" makes the Nth call (from 1) of that kind fail
// (kinds as named in syscalls.h); several faults are joined by commas. action is an errno name (ENOSPC, EIO,
// EINVAL, ...), "short" (a write stores half of what it was given, a read
// delivers half), "torn" (the disk fills up mid-write: what overwrites
// existing bytes and half of what extends the file is stored, and the next
// write fails with ENOSPC), or "crash" (the process is killed at that point,
// nothing flushed).
// ZEMTRA_FAULT_COUNTS=FILE appends "kind count" lines to FILE at exit, so a
// clean run tells the sweep how many calls of each kind there are.
// ZEMTRA_RECORD=FILE appends one line per operation that changes a regular
// file or a directory entry, as it succeeds (format in seam.cpp), for the
// crash-state test to replay.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "dos/syscalls.h"

namespace dos::seam {

enum class Action { None, Errno, Short, Torn, Crash };

#ifdef ZEMTRA_FAULTS
// Counts the call and says what the plan wants done with it; err is the
// errno of an Errno action.
Action Hit(sys::Kind k, int& err);

// Recording hooks, called after the operation succeeded.
void RecordOpen(int fd, int flags, const char* path);
void RecordWrite(int fd, off_t at, const void* buf, size_t n);
void RecordTruncate(int fd, off_t len);
void RecordFlush(int fd);
void RecordDirFlush(const char* path);
void RecordRename(const char* from, const char* to);
void RecordLink(const char* from, const char* to);
void RecordUnlink(const char* path);
void RecordClose(int fd);
// Whether a record is being written and fd is one of its files.
bool Recording(int fd);
#else
inline Action Hit(sys::Kind, int&) { return Action::None; }
inline void RecordOpen(int, int, const char*) {}
inline void RecordWrite(int, off_t, const void*, size_t) {}
inline void RecordTruncate(int, off_t) {}
inline void RecordFlush(int) {}
inline void RecordDirFlush(const char*) {}
inline void RecordRename(const char*, const char*) {}
inline void RecordLink(const char*, const char*) {}
inline void RecordUnlink(const char*) {}
inline void RecordClose(int) {}
inline bool Recording(int) { return false; }
#endif

}  // namespace dos::seam
