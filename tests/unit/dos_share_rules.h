// tests/unit/dos_share_rules.h: the DOS file-sharing rules, the oracle of the sharing tests.
//
// The DOS file-sharing rules, stated on their own (without any backend's
// way of keeping them): the oracle of the sharing tests of every backend.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sharerules {

struct Open {
  bool compat, read, write, denyRead, denyWrite;
};

inline Open Decode(uint8_t mode) {
  const uint8_t access = mode & 0x0F, sharing = mode & 0xF0;
  Open o{};
  o.compat = sharing == 0x00;
  o.read = access == 0 || access == 2;
  o.write = access == 1 || access == 2;
  o.denyRead = sharing == 0x10 || sharing == 0x30;
  o.denyWrite = sharing == 0x10 || sharing == 0x20;
  return o;
}

inline bool SharingModesAgree(const Open& a, const Open& b) {
  return !(a.read && b.denyRead) && !(a.write && b.denyWrite) && !(b.read && a.denyRead) &&
         !(b.write && a.denyWrite);
}

// May the second open join the first?
inline bool SecondOpenAllowed(uint8_t firstMode, uint8_t secondMode, bool readOnlyFile) {
  const Open first = Decode(firstMode), second = Decode(secondMode);
  if (readOnlyFile && second.write) return false;  // the attribute, whoever else has it open
  if (first.compat && second.compat) return true;
  if (!first.compat && !second.compat) return SharingModesAgree(first, second);
  // A compatibility open and a sharing-mode open exclude each other, except
  // that DOS treats reading a read-only file in compatibility mode as
  // read-only access with deny-write.
  Open c = first.compat ? first : second;
  const Open& s = first.compat ? second : first;
  if (!readOnlyFile || c.write) return false;
  c.compat = false;
  c.denyWrite = true;
  return SharingModesAgree(c, s);
}

inline std::vector<uint8_t> AllModes() {
  std::vector<uint8_t> modes;
  for (uint8_t sharing : {0x00, 0x10, 0x20, 0x30, 0x40})
    for (uint8_t access : {0x00, 0x01, 0x02}) modes.push_back(sharing | access);
  return modes;
}

inline std::string Hex(uint8_t m) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02Xh", m);
  return buf;
}

}  // namespace sharerules
