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

}  // namespace dbxpeer
