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

}  // namespace emupeer
