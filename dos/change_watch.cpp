// dos/change_watch.cpp: the mark a program leaves on a file it lets go.
#include "dos/change_watch.h"

#include "dos/backend.h"

namespace dos {

ChangeWatch::~ChangeWatch() { Stop(); }

bool ChangeWatch::Take(File& f, Stamp& s) {
  backend::FileStamp b;
  if (backend::Stamp(f.native_, b) != kOk) return false;
  s = Stamp{b.id.volume, b.id.file, b.size, b.modified, b.changed};
  return true;
}

void ChangeWatch::Stop() {
  if (watch_ >= 0) backend::Unwatch(watch_);
  watch_ = -1;
}

void ChangeWatch::Settle(File& f) {
  settled_ = false;
  if (!f.isOpen_ || f.FlushWrites() != kOk) return;
  Stamp now;
  if (!Take(f, now)) return;
  // A watch of another file (the name given to a new one meanwhile) tells
  // nothing of this one.
  if (watch_ >= 0 && !now.SameFile(watched_)) Stop();
  if (watch_ >= 0) {
    // What the watch saw so far was this program's own writes: let it go.
    static_cast<void>(backend::WatchSawChange(watch_));
  } else if (backend::Watch(f.native_, watch_)) {
    watched_ = now;
  } else {
    return;
  }
  stamp_ = now;
  settled_ = true;
}

bool ChangeWatch::Unchanged(File& f) {
  if (!settled_ || !f.isOpen_) return false;
  settled_ = false;
  // Every other program that changed the file did so before this open got it.
  const bool sawChange = backend::WatchSawChange(watch_);
  Stamp now;
  if (!Take(f, now)) return false;
  // Another file under the name: the watch is of the old one.
  if (!now.SameFile(stamp_)) Stop();
  return !sawChange && now == stamp_;
}

void ChangeWatch::SettleOwn(File& f) {
  if (!settled_ || watch_ < 0) {
    Settle(f);
    return;
  }
  if (f.FlushWrites() != kOk) {
    settled_ = false;
    return;
  }
  static_cast<void>(backend::WatchSawChange(watch_));
}

bool ChangeWatch::QuietSinceOwn() {
  if (!settled_ || watch_ < 0) return false;
  if (!backend::WatchSawChange(watch_)) return true;
  settled_ = false;
  return false;
}

}  // namespace dos
