// dos/posix/errors.h: the one table that maps errno values onto DOS error numbers.
// The Linux backend (folder dos/posix/): Linux calls (OFD locks, inotify, /proc, renameat2), behind dos/backend.h.
#pragma once

#include "dos/errors.h"

namespace dos::posix {

// What the failing call was doing; EROFS means "write-protected" only on a write
// and ENOENT splits into file or path not found depending on which part is missing.
enum class ErrnoContext { General, Write, NameLookup };

Error ErrnoToDos(int err, ErrnoContext ctx = ErrnoContext::General);

}  // namespace dos::posix
