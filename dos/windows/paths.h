// dos/windows/paths.h: host paths on Windows: UTF-8 kept, UTF-16 for every call.
// dos/windows: the Windows backend. Win32 calls only, behind dos/backend.h.
// Host paths. ResolveName makes them from DOS names (code
// page 437) and keeps them as UTF-8; every call takes them back to UTF-16 for
// the wide-character API.
#pragma once

#include <string>
#include <string_view>

namespace dos::windows {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

}  // namespace dos::windows
