// tests/sweep/dosboxx_peer.h: the DOSBox-X stand-in of zpeer (zpeer dosboxx).
//
// A stand-in for DOSBox-X (2026.08.02, [dos] share=true) on the other side of
// a shared board: its local drive's opens with their test-then-set of the
// share byte, its record locks and its plain reads and writes, in raw POSIX
// calls (never the project's dos/ layer, which it checks). POSIX hosts only;
// zpeer dispatches to it.
#pragma once

namespace dbxpeer {

// zpeer dosboxx: a session of commands on standard input, one answer a line.
int Session();

// zpeer dosboxx-hold PATH MODE MS: open, lock bytes 0..15, write them, hold,
// unlock, close (what T.COM does in DOSBox-X).
int Hold(const char* path, const char* mode, const char* ms);

// The emulator's file calls, for the other stand-ins of zpeer that run "in
// DOSBox-X" (the mail program). Answers are DOS error numbers; a file is its
// host descriptor (-1: none). As in DOS, offsets are 32 bits and a read or
// write moves at most 65,535 bytes a call.
void NameAsDosbox();
int OpenFile(int& fd, const char* path, unsigned mode);
void CloseFile(int fd);  // drops every lock this process has on the file
int LockFile(int fd, bool lock, unsigned long offset, unsigned long length);
// got: bytes read (fewer at the end of the file).
int ReadAt(int fd, unsigned long offset, void* buf, unsigned length, unsigned& got);
int WriteAt(int fd, unsigned long offset, const void* buf, unsigned length);
unsigned long SizeOf(int fd);

}  // namespace dbxpeer
