// cvtzua/settings.h: how a run's updates of ZMUSER.ZUA share, wait and take
// memory. The program runs with the defaults; tests hand in shorter waits,
// a memory shortage or other holds, so nothing of it is a global.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/areafile.h"
#include "dos/retry.h"

namespace cvtzua {

// How long a refused record lock is waited for before the program ends with
// error 33.
struct LockRetryPolicy {
  unsigned tries = dos::kRetryTries;
  unsigned delayMs = dos::kRetryDelayMs;
};

// Gets the buffer for the in-memory image, or nullptr when there is not
// that much memory; released with delete[]. nullptr: the heap.
using ImageAllocator = uint8_t* (*)(size_t bytes);

// How long the indexed engine keeps the file, and how much memory it may take.
struct IndexedPolicy {
  // The file stays open between users at most this long, looked at between
  // users, so that other programs' changes are seen at the next open.
  unsigned holdMs = 250;
  // After a hold ends on time, the file stays closed at least this long, so
  // that a program retrying its open every 10 ms gets its turn.
  unsigned gapMs = 20;
  size_t memoryLimit = SIZE_MAX;  // bytes for the image and the index
  // Records a batch changes in place, and records it appends, at most (8 MB
  // each): then the batch is written out and starts going to the disk, and
  // the hold goes on, so that the flush at the end waits for less.
  size_t batchRecords = size_t{1} << 19;
  // Batches of users, or user by user. Batches only where standard output
  // cannot wait (a file); Always is for tests whose output never waits.
  enum class Batches { Never, WhenOutputCannotWait, Always };
  Batches batches = Batches::WhenOutputCannotWait;
};

struct UpdateSettings {
  bool share = false;  // the DOS file sharing is installed
  common::OpenRetryPolicy open{};
  LockRetryPolicy locks{};
  ImageAllocator allocator = nullptr;
  IndexedPolicy indexed{};
};

}  // namespace cvtzua
