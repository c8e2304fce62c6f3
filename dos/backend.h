// dos/backend.h: the private interface between the shared half and one operating system's backend.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
// The private interface between the shared half of the host layer (dos/*.cpp:
// DOS rules, records, read-ahead, write-behind, record-lock bookkeeping) and
// the backend of one operating system. A backend is one folder, dos/posix/ or
// dos/windows/, that implements exactly the calls below and nothing else;
// CMake picks the folder. Programs never include this header.
//
// Every call answers a DOS error number (0 on success) and gives its work
// through out arguments. A refusal because of another open is 32 (sharing
// violation): the shared half answers 5 for it and keeps 32 as the extended
// error. Paths are host paths made by ResolveName.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/errors.h"
#include "dos/file.h"

namespace dos::backend {

// ------------------------------------------------------------------ names

// Maps a DOS name to a host path, matching each component without regard to
// case (an exact match wins, else the first in byte order). exists tells
// whether the last component matched an entry; a name that matches nothing
// gets its last component in upper case. 3 when a directory of the path is
// missing, 2 for an empty name.
Error ResolveName(std::string_view name, std::string& hostPath, bool& exists);

// ------------------------------------------------------------------ opens

enum class OpenHow {
  Existing,   // the file must exist
  CreateNew,  // a new, empty file; 80 when the name exists by now (never through a link)
  // An existing file that a create is about to empty: only a regular file
  // whose one name this is. A symbolic link (dangling or not), a reparse
  // point, a file with another name too, a directory or a device answers 5,
  // as a read-only file does, and is left as it is: emptying it would
  // destroy the file it leads to.
  ExistingToEmpty,
};

// What an open found: a file that can be positioned, and whether it is a terminal.
struct OpenedKind {
  bool seekable = true;
  bool tty = false;
  // A console that takes text, not bytes: it gets the code page 437 text as
  // UTF-8 and shows it through its own Unicode output.
  bool unicode = false;
  // Standard output or the console only: a write may have to wait for a
  // reader (a pipe, a terminal); never for a disk file.
  bool mayWait = false;
};

// Opens path with the DOS open mode (access and sharing). Only regular files
// open: a directory, a device or pipe, and write access to a file with the
// read-only attribute answer 5. While dos::ShareInstalled() says so, the open
// takes part in the sharing table (docs/design.md section 2): a conflict answers 32.
Error Open(const std::string& path, uint8_t mode, OpenHow how, NativeFile& f, OpenedKind& kind);
// Standard input as a file object (left open by Close); pos is where the
// handle stands now.
Error OpenStandardInput(NativeFile& f, OpenedKind& kind, uint64_t& pos);
// The programs' two message channels: standard output, and the console the
// screen unit writes to (the terminal, which redirection does not capture,
// else standard error). Neither is closed.
Error OpenStandardOutput(NativeFile& f, OpenedKind& kind);
Error OpenConsole(NativeFile& f, OpenedKind& kind);
// Standard error itself, for the one copy of a report that standard output
// could not take. Not closed either.
Error OpenStandardError(NativeFile& f, OpenedKind& kind);
// For one of those two where writes may wait: how many bytes one write can
// take now without waiting, 0 when it may wait.
Error WriteRoom(NativeFile& f, size_t& room);

// Closes the handle (and any handle opened for its locks): its sharing and
// record locks go with it. The handle is gone even when the answer is not 0.
Error Close(NativeFile& f);

// ------------------------------------------------------------------ data

// at, for a file that cannot be positioned: the next bytes of the stream.
inline constexpr uint64_t kStreamPosition = UINT64_MAX;

// One transfer; it may move fewer bytes than asked (got/put), 0 at the end.
Error ReadAt(NativeFile& f, uint64_t at, void* buf, size_t n, size_t& got);
Error WriteAt(NativeFile& f, uint64_t at, const void* buf, size_t n, size_t& put);
Error Size(NativeFile& f, uint64_t& bytes);
Error Truncate(NativeFile& f, uint64_t bytes);

// ------------------------------------------------------------------ durability

// The file's data, and its length, onto the disk.
Error Flush(NativeFile& f);
// The same for a file by path, opened for reading only for it (no sharing).
Error FlushPath(const std::string& path);
// The entries of the directories that hold the given paths, each once. A
// file system that cannot flush a directory is no error.
Error FlushDirectoriesOf(const std::vector<std::string>& paths);
// Starts writing [from, from + length) of the file out, without waiting (a hint).
void StartWriteback(NativeFile& f, uint64_t from, uint64_t length);

// ------------------------------------------------------------------ record locks

// An exclusive lock on exactly [offset, offset + length), length > 0. A lock
// held through any other handle, of any process, refuses it with 33. A handle
// opened for reading only can lock too (where the backend needs a handle with
// write access for it, it opens one; 5 when it cannot). The shared half keeps
// the DOS rules (same-handle overlaps, exact unlocks, ranges).
Error Lock(NativeFile& f, uint64_t offset, uint64_t length);
Error Unlock(NativeFile& f, uint64_t offset, uint64_t length);
// Whether a lock held through any other handle, of any process, covers any
// byte of [offset, offset + length), length > 0; this handle's own locks do
// not count.
Error LockedElsewhere(NativeFile& f, uint64_t offset, uint64_t length, bool& locked);

// ------------------------------------------------------------------ names of files

// While sharing is installed, a file that another open holds is neither
// deleted nor renamed (32). A directory or a read-only file is not deleted (5).
Error Delete(const std::string& path);
// Never replaces: an existing target answers 5. A directory is not renamed
// (5). own, when given, is an open of from by this program, which does not
// count as another open.
Error RenameNoReplace(const std::string& from, const std::string& to, NativeFile* own);
// Gives the file from the name of the file open in target (at targetPath) in
// one rename that takes the name over. Refused (32) while another open holds
// target; once granted, no other open of target can be made until it is
// closed. 5 when from is no file, is target itself, or targetPath no longer
// names target.
Error ReplaceOpen(const std::string& from, NativeFile& target, const std::string& targetPath);
// DOS attributes (function 43h): directory 10h, read-only 01h, archive 20h.
Error Attributes(const std::string& path, uint8_t& attr);

// Which file a path names, to tell whether two names are one file.
struct FileIdentity {
  uint64_t volume = 0, file = 0;
  bool operator==(const FileIdentity&) const = default;
};
Error Identity(const std::string& path, FileIdentity& id);
// The directory that holds path as a whole path of the host, ending in its
// separator (messages only).
Error DirectoryOf(const std::string& path, std::string& dir);
Error IdentityOf(NativeFile& f, FileIdentity& id);
// True when path names the file open in f (a name may have been replaced
// since). Not a backend call: made of the two above for both halves.
inline bool NamesOpenFile(const std::string& path, NativeFile& f) {
  FileIdentity byName, byHandle;
  return Identity(path, byName) == kOk && IdentityOf(f, byHandle) == kOk && byName == byHandle;
}

// ------------------------------------------------------------------ changes by others

// What an open file is now: which file, its length and the times the host
// keeps of its last write and last change.
struct FileStamp {
  FileIdentity id;
  uint64_t size = 0;
  int64_t modified = 0, changed = 0;
  bool operator==(const FileStamp&) const = default;
};
Error Stamp(NativeFile& f, FileStamp& s);
// A watch that sees every change any process of this host makes to the open
// file, or false where the host has none for it (then nothing tells a file
// that nobody changed from one changed within the host clock's tick).
bool Watch(NativeFile& f, int& watch);
// Whether the watch saw a change since it was set or last asked; true also
// when it cannot tell.
bool WatchSawChange(int watch);
void Unwatch(int watch);

// ------------------------------------------------------------------ memory

// A hint that the block [p, p + bytes) will be filled and kept: where the
// host can, large pages back the ones wholly inside it, which take a
// fraction of the faults of small ones to fill and to give back. Nothing
// else changes.
void AdviseWholeUse(void* p, size_t bytes);

// ------------------------------------------------------------------ process

// The DOS command tail of this process: the raw command line after the
// program's name where the host keeps one, else the words of argv joined
// with single blanks.
std::string CommandTail(int argc, char** argv);
// Whether the host can keep the sharing table at all (asked once per process).
bool SharingAvailable();
// Ends the process at once, as a crash would: nothing is flushed.
[[noreturn]] void KillProcess();
// The program ends (a fatal report, after every file was let go): what the
// backend made for this run alone and left empty goes.
void EndingProcess();

// The backend also implements dos::InitHost(), dos::HoldBreaks() and
// dos::LetBreaksGo() (dos/host.h) and dos::Delay() (dos/delay.h).

}  // namespace dos::backend
