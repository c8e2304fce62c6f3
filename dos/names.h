// DOS file names on a host that tells case apart: "\" separates directories
// like "/", each component is matched without regard to case (an exact match
// wins, otherwise the first match in byte order), and a name that matches
// nothing gets its last component in upper case, as DOS stores it.
#pragma once

#include <string>
#include <string_view>

#include "dos/errors.h"

namespace dos {

// Maps name to a host path. exists tells whether the last component matched
// an existing directory entry. Fails with 3 when a directory of the path is
// missing and with 2 for an empty name.
Error ResolveName(std::string_view name, std::string& hostPath, bool& exists);

// ASCII upper case, the only case DOS folds in file names.
std::string UpperAscii(std::string_view s);
bool EqualNoCase(std::string_view a, std::string_view b);

}  // namespace dos
