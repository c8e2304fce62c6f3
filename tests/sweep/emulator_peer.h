// tests/sweep/emulator_peer.h: the DOS emulator stand-in of zpeer (zpeer dosemu).
//
// A stand-in for the DOS emulator (dosemu2 2.0pre9) on the other side of a
// shared board: its redirector's sharing, delete/rename refusals and record
// locks, in raw POSIX calls (never the project's dos/ layer, which it checks).
// POSIX hosts only; zpeer dispatches to it.
#pragma once

namespace emupeer {

// zpeer dosemu ROOT: a session of commands on standard input, one answer a line.
int Session(const char* root);

// zpeer dosemu-hold ROOT PATH MODE MS: open, lock bytes 0..15, hold, unlock, close.
int Hold(const char* root, const char* path, const char* mode, const char* ms);

// The emulator's file calls, for the other stand-ins of zpeer that run "in
// the emulator" (the mail program). Answers are DOS error numbers. A file
// is the emulator's open file (nullptr: none).
struct EmuFile;
bool UseRoot(const char* root);
int OpenFile(EmuFile*& f, const char* path, unsigned mode);
void CloseFile(EmuFile* f);
int LockFile(EmuFile* f, bool lock, unsigned long long offset, unsigned long long length);
// got: bytes read (fewer at the end of the file).
int ReadAt(EmuFile* f, unsigned long long offset, void* buf, int length, int& got);
int WriteAt(EmuFile* f, unsigned long long offset, const void* buf, int length);
unsigned long long SizeOf(EmuFile* f);

}  // namespace emupeer
