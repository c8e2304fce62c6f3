// dos/windows/names.cpp: DOS names to host paths on Windows, and UTF-8 to UTF-16 and back.
// dos/windows: the Windows backend. Win32 calls only, behind dos/backend.h.
// DOS names on a file system that matches names without
// regard to case by itself. The name's bytes are code page 437; "/" and "\"
// both separate. Names Windows would take as devices, or would not take at
// all, are refused here, before any call sees them.
#include <array>
#include <string>
#include <vector>

#include "dos/ascii.h"
#include "dos/backend.h"
#include "dos/cp437.h"
#include "dos/windows/errors.h"
#include "dos/windows/paths.h"
#include "dos/windows/syscalls.h"

namespace dos::windows {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), s.data(), n,
                        nullptr, nullptr);
  return s;
}

}  // namespace dos::windows

namespace dos::backend {

using windows::LastError;
using windows::Utf8;

namespace {

// A component Windows opens as a device whatever directory it is in and
// whatever extension follows: CON, CON.DAT, "nul .txt".
bool IsDeviceName(std::string_view comp) {
  std::string_view base = comp.substr(0, comp.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 7> kNames = {
      "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (std::string_view n : kNames)
    if (EqualNoCase(base, n)) return true;
  if (base.size() == 4 && (EqualNoCase(base.substr(0, 3), "COM") ||
                           EqualNoCase(base.substr(0, 3), "LPT")))
    return base[3] >= '1' && base[3] <= '9';
  return false;
}

// Characters no DOS name holds and Windows refuses or reads as something
// else (wildcards, a stream name after ':').
bool IsRefusedCharacter(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*' ||
         c == ':';
}

// The longest name of one directory entry (NTFS, FAT with long names).
constexpr size_t kLongestComponent = 255;

void AppendWide(std::wstring& out, std::string_view bytes) {
  for (char c : bytes) out += static_cast<wchar_t>(Cp437ToUnicode(static_cast<unsigned char>(c)));
}

}  // namespace

Error ResolveName(std::string_view name, std::string& hostPath, bool& exists) {
  exists = false;
  if (name.empty()) return kFileNotFound;
  std::string n(name);
  for (char& c : n)
    if (c == '/') c = '\\';
  std::string_view rest(n);
  std::wstring path;
  // A drive letter is the only place for a colon.
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    AppendWide(path, rest.substr(0, 2));
    rest.remove_prefix(2);
  }
  // The device namespace ("\\.\COM1") is never a user file.
  if (rest.size() >= 3 && rest.substr(0, 2) == "\\\\" && rest[2] == '.' &&
      (rest.size() == 3 || rest[3] == '\\'))
    return kAccessDenied;
  std::vector<std::string_view> comps;
  for (size_t start = 0;;) {
    const size_t slash = rest.find('\\', start);
    comps.push_back(rest.substr(start, slash == std::string_view::npos ? rest.npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (std::string_view comp : comps) {
    // Longer than any directory entry can be: no such path.
    if (comp.size() > kLongestComponent) return kPathNotFound;
    for (char c : comp)
      if (IsRefusedCharacter(static_cast<unsigned char>(c))) return kPathNotFound;
    if (comp != "." && comp != ".." && IsDeviceName(comp)) return kAccessDenied;
  }
  for (size_t i = 0; i < comps.size(); ++i) {
    if (i > 0) path += L'\\';
    const bool last = i + 1 == comps.size();
    if (last && !comps[i].empty() && comps[i] != "." && comps[i] != "..") {
      // Looked up as given; made, when nothing matches, in upper case.
      std::wstring asGiven = path, upper = path;
      AppendWide(asGiven, comps[i]);
      AppendWide(upper, UpperAscii(comps[i]));
      const DWORD attr = windows::sys::Attributes(asGiven.c_str());
      if (attr != INVALID_FILE_ATTRIBUTES) {
        hostPath = Utf8(asGiven);
        exists = true;
        return kOk;
      }
      const DWORD err = ::GetLastError();
      if (err != ERROR_FILE_NOT_FOUND) return windows::WinToDos(err);
      hostPath = Utf8(upper);
      return kOk;
    }
    AppendWide(path, comps[i]);
  }
  // A name ending in a separator, ".", "..": a directory or nothing.
  std::wstring dir = path;
  if (dir.size() > 1 && dir.back() == L'\\' && dir[dir.size() - 2] != L':') dir.pop_back();
  const DWORD attr = windows::sys::Attributes(dir.empty() ? L"." : dir.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return kPathNotFound;
  hostPath = Utf8(path);
  exists = true;
  return kOk;
}

}  // namespace dos::backend
