// cvtzua/updater.h: the interface of an update engine, what the builder
// calls for each user of a run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ioreport.h"
#include "cvtzua/selection.h"
#include "dos/console.h"

namespace cvtzua {

// One run's updates of ZMUSER.ZUA. Every engine leaves the file, standard
// output and the exit status byte for byte as the per-user updates do.
// An engine that holds the file between users, or gathers its writes,
// hears of output about to wait and of a fatal report (EngineListeners).
class AreaUpdater : public dos::OutputWaitListener, public common::FatalReportListener {
 public:
  virtual ~AreaUpdater() = default;
  // How many users the run has, when the user file tells: room to plan for.
  virtual void ExpectUsers(uint64_t /*users*/) {}
  // A user's checksum, as soon as it is known: an engine may start fetching
  // what it will look up for the user (a hint, nothing more).
  virtual void Prefetch(uint32_t /*crc*/) {}
  // Brings one user's records into line with the user's sets. Answers false
  // when the open gave up and the user was reported as not updated.
  virtual bool Update(const UserSelection& user) = 0;
  // Of the users updated, how many had a record changed (the others were
  // already right): the run's ending tells them apart.
  virtual uint32_t UsersChanged() const = 0;
  // After the last user: lets go of anything still held.
  virtual void Finish() = 0;
  // Of the users whose Update returned, how many have changes not yet
  // written (an engine that gathers its writes), for a report of how far a
  // run that ended on a fault came.
  virtual size_t UsersNotWritten() const { return 0; }
  // Users told as not updated after their Update had answered true (an
  // engine that writes a batch of users one by one after all): the run's
  // ending counts them with the others.
  virtual uint32_t UsersNotUpdatedLater() const { return 0; }
  void BeforeOutputWaits() override {}
  void BeforeFatalReport() override {}
};

// Hands an engine to the console and the fatal report for as long as this
// lives: whoever owns the engine keeps one beside it, no longer than it.
class EngineListeners {
 public:
  explicit EngineListeners(AreaUpdater& engine) {
    dos::SetOutputWaitListener(&engine);
    common::SetFatalReportListener(&engine);
  }
  ~EngineListeners() {
    common::SetFatalReportListener(nullptr);
    dos::SetOutputWaitListener(nullptr);
  }
  EngineListeners(const EngineListeners&) = delete;
  EngineListeners& operator=(const EngineListeners&) = delete;
};

}  // namespace cvtzua
