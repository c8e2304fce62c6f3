// cvtzua/indexed_plan.cpp: the indexed engine's plan of one user off the
// index: the room it takes first, then the records it places and frees
// (rules in docs/cvtzua-rules.md).
#include <algorithm>
#include <cstring>

#include "common/arearec.h"
#include "cvtzua/update_indexed.h"

namespace cvtzua {

using common::kUserAreaRecSize;

void IndexedUpdater::ReserveForUser(const UserSelection& user) {
  OwnerIndex& owners = image_.Owners();
  // The owner's slot first: adding it may move the table.
  list_ = &owners.ListOf(user.crc);
  const size_t own = list_->count;
  // A user's records mostly lie together from its first one: fetched at
  // once rather than one miss after another.
  if (own != 0) {
    const uint8_t* from = image_.Rec(list_->head);
    const uint8_t* to = image_.Data() + std::min(image_.Bytes(), (list_->head + own) * kUserAreaRecSize);
    for (const uint8_t* p = from; p < to; p += 64) __builtin_prefetch(p, 1);
    owners.PrefetchLinks(list_->head, own);
  }
  // The most areas the user places: one for each area it may select.
  const size_t areas = size_t{user.highestArea} + 1;
  image_.Reserve(areas, ExpectedRecords());
  // The plan's lists at their longest; it cuts them to what it took.
  plan_.areas.resize(areas);
  plan_.placed.resize(areas);
  plan_.taken.resize(areas + own);
  plan_.changed.resize(areas + own);
  if (beside_.writer) plan_.before.resize((areas + own) * kUserAreaRecSize);
  writer_.MakeRoom(image_.Records());
}

// The records the file will have at the run's end, as its growth so far
// over the users so far foretells (the file as it was at the first user, if
// no user is done yet).
size_t IndexedUpdater::ExpectedRecords() {
  const size_t records = image_.Records();
  const uint64_t done = stats_.usersIndexed + stats_.usersPerUser;
  if (done == 0) firstRecords_ = records;
  if (done == 0 || expectedUsers_ <= done) return records;
  const uint64_t grown = records - std::min(records, firstRecords_);
  return static_cast<size_t>(records + grown * (expectedUsers_ - done) / done);
}

// This runs for every record a user places: the lists are filled through
// pointers and the image and the links read through ones held locally, which
// writes to the image cannot move.
// kBeside: beside a writer, each record as found is kept, for the check
// under its lock (a copy a record placed, made only there).
template <bool kBeside>
void IndexedUpdater::PlanFromIndex(const UserSelection& user, UpdatePath path) {
  const size_t count = image_.Records();  // records at the user's start
  uint8_t* const image = image_.Data();   // the room for this user's appends is taken
  FreeSlots& free = image_.Free();
  const uint32_t* const links = image_.Owners().Links();
  uint16_t* const areas = plan_.areas.data();
  uint32_t* const placed = plan_.placed.data();
  uint32_t* const taken = plan_.taken.data();
  uint32_t* const changed = plan_.changed.data();
  uint8_t* const before = kBeside ? plan_.before.data() : nullptr;
  size_t nAreas = 0, nPlaced = 0, nTaken = 0, nChanged = 0;
  const auto rec = [image](size_t i) { return image + i * kUserAreaRecSize; };
  size_t pos = 0;  // where the scan for the next area starts
  size_t end = count;  // records with this user's appends
  plan_.waitedAt = UINT64_MAX;
  const bool anyWait = lockWait_.active;
  uint32_t own = list_->head;
  size_t fromOwn = 0;  // records placed from the user's own list
  constexpr size_t kUnknown = FreeSlots::kNone - 1;
  size_t nextFree = kUnknown;
  for (const uint16_t area : SelectedAreas(user)) {
    areas[nAreas++] = area;
    // After a refused lock the record update scans again from that record.
    const bool waited = anyWait && area == lockWait_.area;
    if (waited) pos = std::max<size_t>(pos, static_cast<size_t>(lockWait_.refusedAt));
    while (own != OwnerIndex::kNone && own < pos) own = links[own];
    // Free records only go in this loop: the first one found stays the
    // first at or after pos until it is taken or passed.
    if (nextFree != FreeSlots::kNone && nextFree < pos) nextFree = kUnknown;
    if (nextFree == kUnknown) nextFree = pos < count ? free.NextAtOrAfter(pos) : FreeSlots::kNone;
    size_t slot = nextFree;
    const bool fromFree = !(own != OwnerIndex::kNone && own < slot);
    if (!fromFree) slot = own;
    if (slot != FreeSlots::kNone && slot < count) {
      if (fromFree) {
        free.Clear(slot);
        nextFree = kUnknown;
      } else {
        ++fromOwn;
      }
      if constexpr (kBeside) std::memcpy(before + nChanged * kUserAreaRecSize, rec(slot), kUserAreaRecSize);
      // Word8 stays the slot's.
      if (PlaceAreaRecord(rec(slot), area, user)) changed[nChanged++] = static_cast<uint32_t>(slot);
      placed[nPlaced++] = static_cast<uint32_t>(slot);
      taken[nTaken++] = static_cast<uint32_t>(slot);
      if (waited) plan_.waitedAt = slot;
      pos = slot + 1;
      continue;
    }
    // No record left: append. The scan for this area read the records from
    // pos to the end, the last of them last.
    const uint16_t lastReadWord8 = pos < end ? common::AreaWord8Of(rec(end - 1)) : 0;
    // Built in place, behind the image, in the room taken for the user:
    // the image does not move.
    image_.GrowTo(end + 1);
    uint8_t* const added = rec(end);
    common::PutQuad(added, 0);
    common::PutQuad(added + 8, AppendedWord8(path, lastReadWord8));
    FillAreaRecord(added, area, user);
    placed[nPlaced++] = static_cast<uint32_t>(end);
    if (waited) plan_.waitedAt = end;
    pos = ++end;
  }
  plan_.takenOverCount = nTaken;
  // Freeing: the user's records in use behind the last one placed.
  while (own != OwnerIndex::kNone && own < pos) own = links[own];
  for (; own != OwnerIndex::kNone; own = links[own]) {
    if constexpr (kBeside) std::memcpy(before + nChanged * kUserAreaRecSize, rec(own), kUserAreaRecSize);
    FreeRecord(rec(own));
    free.Set(own);
    taken[nTaken++] = own;  // behind every record taken over: still ascending
    changed[nChanged++] = own;
  }
  plan_.areas.resize(nAreas);
  plan_.placed.resize(nPlaced);
  plan_.taken.resize(nTaken);
  plan_.changed.resize(nChanged);
  // Every record placed one of the user's own, all of them: the list stands.
  if (fromOwn != list_->count || nPlaced != fromOwn) image_.Owners().SetList(*list_, placed, nPlaced);
  plan_.path = path;
  plan_.firstAppended = count;
}


template void IndexedUpdater::PlanFromIndex<true>(const UserSelection&, UpdatePath);
template void IndexedUpdater::PlanFromIndex<false>(const UserSelection&, UpdatePath);

}  // namespace cvtzua
