// cvtzua/sites.h: the I/O report sites of cvtzua: 04xx, one for each checked
// call. 040x the record-by-record update, 042x the in-memory update, 044x the
// builder. The indexed engine (update_indexed) reports with the sites of the
// per-user steps it stands in for, so that a failure reads the same with
// either engine.
#pragma once

#include "common/site.h"

#define ZEMTRA_AREABUILD_SITES(X)       \
  X(kRecordSize, 0x0401)                \
  X(kRecordDamaged, 0x0402)             \
  X(kRecordFreshSeek, 0x0403)           \
  X(kRecordRead, 0x0404)                \
  X(kRecordPartial, 0x0405)             \
  X(kRecordFresh, 0x0406)               \
  X(kRecordEndTest, 0x0407)             \
  X(kRecordLock, 0x0408)                \
  X(kRecordPlace, 0x0409)               \
  X(kRecordFree, 0x040A)                \
  X(kRecordClose, 0x040B)               \
  X(kRecordUnlock, 0x040C)              \
  X(kRecordFillSeek, 0x040D)            \
  X(kRecordWriteSeek, 0x040E)           \
  X(kRecordEndSeek, 0x040F)             \
  X(kMemoryCreate, 0x0421)              \
  X(kMemoryOpenError, 0x0422)           \
  X(kMemoryGaveUp, 0x0423)              \
  X(kMemorySize, 0x0424)                \
  X(kMemoryDamaged, 0x0425)             \
  X(kMemoryClose, 0x0426)               \
  X(kMemoryRead, 0x0427)                \
  X(kMemorySeek, 0x0428)                \
  X(kMemoryAppend, 0x0429)              \
  X(kMemoryWriteBack, 0x042A)           \
  X(kMemoryCloseForRecords, 0x042B)     \
  X(kMemoryAppendSize, 0x042C)          \
  X(kMemoryAppendSeek, 0x042D)          \
  X(kBuilderHelp1, 0x0441)              \
  X(kBuilderNoUserFile, 0x0442)         \
  X(kBuilderEndTest, 0x0443)            \
  X(kBuilderRead, 0x0444)               \
  X(kBuilderUserLine, 0x0445)           \
  X(kBuilderSelectedBefore, 0x0446)     \
  X(kBuilderSelectedAfter, 0x0447)      \
  X(kBuilderClose, 0x0448)              \
  X(kBuilderFlush, 0x0449)              \
  X(kBuilderCommit, 0x044A)             \
  X(kBuilderHelp2, 0x044B)              \
  X(kBuilderHelp3, 0x044C)              \
  X(kBuilderHelp4, 0x044D)              \
  X(kBuilderFlaggedBefore, 0x044E)      \
  X(kBuilderFlaggedAfter, 0x044F)       \
  X(kBuilderIs227, 0x0450)              \
  X(kEnd, 0x0460)

namespace cvtzua::site {
ZEMTRA_AREABUILD_SITES(ZEMTRA_SITE_CONSTANT)
inline constexpr common::Site kAll[] = {ZEMTRA_AREABUILD_SITES(ZEMTRA_SITE_ENTRY)};
}  // namespace cvtzua::site
