// common/arearec.cpp: ZMUSER.ZUA record coding, area-set membership and the extension rule.
#include "common/arearec.h"

namespace common {
namespace {

// A full stop further than this before a backslash is not looked behind.
constexpr size_t kExtensionScan = 64;

}  // namespace

UserAreaRec DecodeAreaRec(const uint8_t* p) {
  UserAreaRec rec{};
  rec.status = GetWord(p + kAreaStatusOffset);
  rec.nameCrc = GetLong(p + kAreaNameCrcOffset);
  rec.areaNumber = GetWord(p + kAreaNumberOffset);
  rec.word8 = GetWord(p + kAreaWord8Offset);
  rec.areaFlags = GetWord(p + kAreaFlagsOffset);
  rec.long12 = GetLong(p + kAreaLong12Offset);
  return rec;
}

void EncodeAreaRec(const UserAreaRec& rec, uint8_t* p) {
  PutWord(p + kAreaStatusOffset, rec.status);
  PutLong(p + kAreaNameCrcOffset, rec.nameCrc);
  PutWord(p + kAreaNumberOffset, rec.areaNumber);
  PutWord(p + kAreaWord8Offset, rec.word8);
  PutWord(p + kAreaFlagsOffset, rec.areaFlags);
  PutLong(p + kAreaLong12Offset, rec.long12);
}

bool AreaInSet(const uint8_t* set, uint16_t n) {
  const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
  return (set[n / 8] & mask) == mask;
}

std::string CutTo(std::string_view s, size_t n) {
  return std::string(s.substr(0, n));
}

bool HasExtension(std::string_view name, uint16_t& dotPos) {
  name = name.substr(0, kShortStringMax);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    dotPos = 0;
    return false;
  }
  dotPos = static_cast<uint16_t>(dot + 1);
  // A backslash behind the last full stop makes it part of a directory name
  // (..\ZMUSER, C:\OLD.DIR\ZMUSER).
  const std::string_view behind = name.substr(dot + 1, kExtensionScan);
  return behind.find('\\') == std::string_view::npos;
}

std::string ForceExtension(std::string_view name, std::string_view ext) {
  name = name.substr(0, kShortStringMax);
  uint16_t dotPos = 0;
  std::string out;
  if (HasExtension(name, dotPos)) {
    out = std::string(name.substr(0, dotPos));
  } else {
    out = std::string(name);
    out += '.';
  }
  out += ext;
  return CutTo(out, kShortStringMax);
}

}  // namespace common
