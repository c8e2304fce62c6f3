// zuapack/sites.h: the I/O report sites of zuapack: 03xx, one for each checked call.
#pragma once

#include "common/site.h"

#define ZEMTRA_AREAPACK_SITES(X) \
  X(kExistsUsers, 0x0301)        \
  X(kExistsAreas, 0x0302)        \
  X(kEndTest, 0x0303)            \
  X(kRead, 0x0304)               \
  X(kWrite, 0x0305)              \
  X(kCreate, 0x0306)             \
  X(kCloseOut, 0x0307)           \
  X(kCloseIn, 0x0308)            \
  X(kRename, 0x030A)             \
  X(kHelp, 0x030B)               \
  X(kProgress, 0x030C)           \
  X(kCommit, 0x030D)             \
  X(kCommitDirectory, 0x030E)    \
  X(kOutputIsInput, 0x030F)      \
  X(kEnd, 0x03FF)

namespace zuapack::site {
ZEMTRA_AREAPACK_SITES(ZEMTRA_SITE_CONSTANT)
inline constexpr common::Site kAll[] = {ZEMTRA_AREAPACK_SITES(ZEMTRA_SITE_ENTRY)};
}  // namespace zuapack::site
