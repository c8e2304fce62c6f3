// common/sites.h: the I/O report sites of the routines the programs share: 01xx.
#pragma once

#include "common/site.h"

#define ZEMTRA_COMMON_SITES(X) \
  X(kAreaFileCreate, 0x0101)   \
  X(kAreaFileMessage, 0x0102)   \
  X(kAreaFileCommitCreated, 0x0103) \
  X(kAreaFileCommitDirectory, 0x0104) \
  X(kHelpOrVersion, 0x0105)

namespace common::site {
ZEMTRA_COMMON_SITES(ZEMTRA_SITE_CONSTANT)
inline constexpr Site kAll[] = {ZEMTRA_COMMON_SITES(ZEMTRA_SITE_ENTRY)};
}  // namespace common::site
