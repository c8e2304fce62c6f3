// cvtzua/shared_names.h: the users whose names share a checksum, and so
// share their records in ZMUSER.ZUA: gathered user by user, told at the end
// of the run as warning lines for standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cvtzua {

class SharedNames {
 public:
  // Users shown by number in one line; the rest are counted.
  static constexpr size_t kShownUsers = 5;
  // Lines of checksums; the rest are counted in one more line.
  static constexpr size_t kShownChecksums = 20;

  // Room for this many users, the run's users as the user file's length tells.
  void Reserve(size_t users) { users_.reserve(users); }
  // number: the user's place in the user file, from 1.
  void Add(uint32_t crc, uint32_t number, std::string_view storedName);

  // The lines, without line ends, in the order of each checksum's first
  // user; none when no checksum has two users. fileShown names the user file.
  std::vector<std::string> Report(std::string_view fileShown) const;

 private:
  // How a user's name stands to the first name of its checksum.
  enum Likeness : uint8_t { kSame, kCaseOnly, kOther };
  struct Shown {
    uint32_t number;
    std::string name;
  };
  // One checksum seen more than once, as its line tells it.
  struct Entry {
    uint32_t crc = 0;
    uint32_t users = 0;
    Likeness likeness = kSame;  // the furthest of any user
    std::vector<Shown> shown;
  };
  // One per user, in file order, with the name in names_: no allocation a
  // user, and 12 bytes a user beside the names. Grouped only at the end.
  struct User {
    uint32_t crc, number, nameAt;
  };

  std::string_view NameOf(size_t user) const;
  void Join(Entry& e, uint32_t number, std::string_view name) const;
  std::string Line(const Entry& e, std::string_view fileShown) const;

  std::vector<User> users_;
  std::string names_;
};

}  // namespace cvtzua
