// zmucvt6/sites.h: the I/O report sites of zmucvt6: 02xx, one for each checked call.
#pragma once

#include "common/site.h"

// Keeps names and numbers of the report sites in one list, which is expanded twice below: once
// into named constants and once into the table kAll, so the two cannot drift apart. The list is
// not in numeric order, since 0x0226 stands before 0x0224 and 0x0225; a search of kAll must not
// assume sorted values.
#define ZEMTRA_USERCVT_SITES(X)         \
  X(kBanner1, 0x0201)                   \
  X(kBanner2, 0x0202)                   \
  X(kUsage1, 0x0203)                    \
  X(kUsage2, 0x0204)                    \
  X(kUsage3, 0x0205)                    \
  X(kUsage4, 0x0206)                    \
  X(kUsage5, 0x0207)                    \
  X(kWorkFile, 0x0208)                  \
  X(kNotFound, 0x0209)                  \
  X(kStart0, 0x020A)                    \
  X(kStart1, 0x020B)                    \
  X(kCreate, 0x020C)                    \
  X(kEndTest, 0x020D)                   \
  X(kAppend, 0x020E)                    \
  X(kRecordLine, 0x020F)                \
  X(kReadError1, 0x0210)                \
  X(kReadError2, 0x0211)                \
  X(kAlready300, 0x0212)                \
  X(kAbandonCloseInput, 0x0213)         \
  X(kAbandonCloseWork, 0x0214)          \
  X(kAbandonDelete, 0x0215)             \
  X(kCloseInput, 0x0216)                \
  X(kCloseWork, 0x0217)                 \
  X(kWarningTried, 0x0218)              \
  X(kWarningNext, 0x0219)               \
  X(kNoBackup, 0x021A)                  \
  X(kNoBackupDelete, 0x021B)            \
  X(kFinalRename, 0x021C)               \
  X(kSuccess1, 0x021D)                  \
  X(kSuccess2, 0x021E)                  \
  X(kSuccess3, 0x021F)                  \
  X(kFlushBanner, 0x0220)               \
  X(kCommitWork, 0x0221)                \
  X(kWorkInUse, 0x0222)                 \
  X(kCommitDirectory, 0x0223)           \
  X(kFlushBeforeBackup, 0x0226)         \
  X(kWorkInUseCloseInput, 0x0224)       \
  X(kNoBackupCloseWork, 0x0225)         \
  X(kEnd, 0x02FF)

namespace zmucvt6::site {
// DescribeSite in convert.cpp uses some of these constants as case labels, so their values must be
// known at compile time. A new site that works on the input file needs a case there too, or a
// fatal report names ZMUSER.NEW instead.
ZEMTRA_USERCVT_SITES(ZEMTRA_SITE_CONSTANT)
inline constexpr common::Site kAll[] = {ZEMTRA_USERCVT_SITES(ZEMTRA_SITE_ENTRY)};
}  // namespace zmucvt6::site
