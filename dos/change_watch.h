// dos/change_watch.h: whether another program changed a file while this one
// had let it go, learnt without reading the file.
#pragma once

#include <cstdint>

#include "dos/file.h"

namespace dos {

// A program that keeps a copy of a file between its opens marks the file
// when it lets it go (Settle) and asks at the next open (Unchanged). The
// answer "unchanged" is given only where it is sure: a watch of the host saw
// no change by anyone since the mark, and the file is the same file with the
// same length and times. Elsewhere (no watch on this host or file system, a
// network file system) every answer is "changed", and the copy is to be
// compared with the file again.
class ChangeWatch {
 public:
  ChangeWatch() = default;
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;
  ~ChangeWatch();

  // After this program's own last write, while it still holds the file.
  void Settle(File& f);
  // Right after the next open; the mark is used up.
  bool Unchanged(File& f);
  // The copy no longer matches the file as marked (it was not written out).
  void Forget() { settled_ = false; }
  // While this program keeps the file open, so that nobody renames it away:
  // after its own writes, what the watch saw of them is let go (a mark made
  // first when there is none); before its next step, whether anyone wrote
  // since, at the cost of one read of the watch. "Changed" where no watch.
  void SettleOwn(File& f);
  bool QuietSinceOwn();

 private:
  // Which file, its length and its times, as the host keeps them.
  struct Stamp {
    uint64_t volume = 0, file = 0, size = 0;
    int64_t modified = 0, changed = 0;
    bool operator==(const Stamp&) const = default;
    bool SameFile(const Stamp& o) const { return volume == o.volume && file == o.file; }
  };
  static bool Take(File& f, Stamp& s);
  void Stop();

  int watch_ = -1;
  Stamp watched_;  // the file the watch is on
  bool settled_ = false;
  Stamp stamp_;
};

}  // namespace dos
