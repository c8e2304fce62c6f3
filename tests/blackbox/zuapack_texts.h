// tests/blackbox/zuapack_texts.h: zuapack's console lines exactly as the program must
// write them.
#pragma once

#include <string>

namespace blackbox {

inline const std::string kZuapackProgress =
    "Stamping the User Selected Areas with BBS Area Information....\r\n";
inline const std::string kZuapackHelp =
    "This utility will update the user's ZMUSER.ZUA file with the\r\n"
    "latest area tag crcs in ZMAREAS.ADX. You should use this if the\r\n"
    "area numbers have not changed but the area tags have changed\r\n"
    "The opposite is not required because ZMMAIL will perform this check\r\n"
    "anyway.\r\n";

}  // namespace blackbox
