// tests/sweep/promises.h: the promises on the user's data, for the sweep and the crash states.
//
// What the programs promise about the user's data whatever stops them (a
// failed call, a crash, a power cut), stated once over a picture of the
// files, for the fault sweep and the crash-state test alike. The boards are
// the small starting directories both use.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/blackbox/harness.h"

namespace sweep {

// The regular files of a directory, by name.
using Files = std::map<std::string, std::string>;
Files Snapshot(const blackbox::ScratchDir& d);
// A file by name, matched without regard to case as the programs do; nullptr when missing.
const std::string* Find(const Files& f, std::string_view name);

// zmucvt6 on 2.27 users (three by default), with or without an older
// ZMUSER.OLD beside it.
// 2.27 user data as zmucvt6 converts it: every whole record.
std::string Converted(const std::string& file227);

struct ConverterBoard {
  std::string original;   // ZMUSER.DAT, 2.27
  std::string converted;  // what the run makes of it
  std::optional<std::string> olderBackup;  // ZMUSER.OLD present at the start
};
ConverterBoard MakeConverterBoard(bool withOld, int users = 3);
void Setup(const blackbox::ScratchDir& d, const ConverterBoard& b);
// The 2.27 data whole under its own name or a backup name; a file under the
// input name that is not the 2.27 data is the complete 3.00 file; with the
// input name gone, ZMUSER.NEW is complete; an older backup untouched.
// holder: the name that holds the 2.27 data.
std::vector<std::string> ConverterPromises(const Files& f, const ConverterBoard& b,
                                           std::string* holder = nullptr);

// zuapack on five records, two of them free.
struct PackerBoard {
  std::string original, packed;
};
PackerBoard MakePackerBoard();
void Setup(const blackbox::ScratchDir& d, const PackerBoard& b);
// ZMUSER.ZUA never missing, and whole: the old file or its packed copy.
std::vector<std::string> PackerPromises(const Files& f, const PackerBoard& b);

// cvtzua on three users over a ZMUSER.ZUA with records of other owners.
struct BoardUser {
  std::string name;
  std::vector<uint16_t> selected;
  std::vector<uint16_t> flagged;
  uint32_t crc() const;
};
struct BuilderBoard {
  std::vector<BoardUser> users;
  std::string userFile;            // ZMUSER.DAT, 3.00
  std::optional<std::string> zua;  // ZMUSER.ZUA at the start; nullopt: none
};
// large: past 65535 bytes (the record-by-record path); create: no ZMUSER.ZUA;
// many: eight users whose old records lie among each other's and others',
// each with a new selection, so that one user's freed record is another's.
BuilderBoard MakeBuilderBoard(bool large, bool create, bool many = false);
void Setup(const blackbox::ScratchDir& d, const BuilderBoard& b);
// ZMUSER.ZUA a whole number of records holding every record of other owners
// where it was; users done in order, each as before or after, the users of
// one write at a time (atOnce: 1 for updates written user by user, more for
// a batch) perhaps part way: each of their records the old one or a whole
// new one for one of the user's areas. done: whether every user is as after.
std::vector<std::string> BuilderPromises(const Files& f, const BuilderBoard& b,
                                         bool* done = nullptr, size_t atOnce = 1);

}  // namespace sweep
