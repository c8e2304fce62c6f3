// cvtzua/shared_names.cpp: the tally of shared name checksums and its lines.
#include "cvtzua/shared_names.h"

#include <algorithm>

#include "cvtzua/hex.h"
#include "dos/ascii.h"

namespace cvtzua {

namespace {

constexpr char kGiveEachOwn[] = ": they share their selected areas; give each a name of its own";
constexpr char kRenameOne[] = ": they share their selected areas; rename one of them";

std::string Quoted(std::string_view name) {
  std::string q;
  q.reserve(name.size() + 2);
  q += '"';
  q += name;
  q += '"';
  return q;
}

// "a", "a and b", "a, b and c"; with a rest: "a, b, c and 7 others".
std::string Series(const std::vector<std::string>& items, const std::string& rest = "") {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) s += (i + 1 == items.size() && rest.empty()) ? " and " : ", ";
    s += items[i];
  }
  if (!rest.empty()) s += " and " + rest;
  return s;
}

}  // namespace

void SharedNames::Add(uint32_t crc, uint32_t number, std::string_view storedName) {
  users_.push_back(User{crc, number, static_cast<uint32_t>(names_.size())});
  names_.append(storedName);
}

std::string_view SharedNames::NameOf(size_t user) const {
  const size_t from = users_[user].nameAt;
  const size_t to = user + 1 < users_.size() ? users_[user + 1].nameAt : names_.size();
  return std::string_view(names_).substr(from, to - from);
}

void SharedNames::Join(Entry& e, uint32_t number, std::string_view name) const {
  ++e.users;
  if (e.shown.empty()) {
    e.shown.push_back({number, std::string(name)});
    return;
  }
  const std::string& first = e.shown.front().name;
  const Likeness l = name == first                    ? kSame
                     : dos::EqualNoCase(name, first) ? kCaseOnly
                                                     : kOther;
  // The first user to show a new likeness is always shown, in place of the
  // last one shown when the line is full, so that the line bears out what
  // it says.
  const bool furthest = l > e.likeness;
  if (furthest) e.likeness = l;
  if (e.shown.size() < kShownUsers) e.shown.push_back({number, std::string(name)});
  else if (furthest) e.shown.back() = {number, std::string(name)};
}

std::string SharedNames::Line(const Entry& e, std::string_view fileShown) const {
  std::vector<std::string> numbers, names;
  for (const Shown& s : e.shown) {
    numbers.push_back(std::to_string(s.number));
    names.push_back(Quoted(s.name));
  }
  const uint32_t more = e.users - static_cast<uint32_t>(e.shown.size());
  const std::string others = more == 0 ? "" : more == 1 ? "1 other" : std::to_string(more) + " others";
  const std::string nameList = Series(names, more == 0 ? "" : "others");
  std::string line = "cvtzua: " + std::string(fileShown) + ": users " + Series(numbers, others) +
                     " (numbered from 1)";
  switch (e.likeness) {
    case kSame:
      return line + " share the name " + names.front() + kGiveEachOwn;
    case kCaseOnly:
      return line + ", " + nameList + ", share one name written in different cases" +
             kGiveEachOwn;
    case kOther:
      break;
  }
  return line + ", " + nameList + ", have names with one checksum (" +
         LongToHex(e.crc) + ")" + kRenameOne;
}

std::vector<std::string> SharedNames::Report(std::string_view fileShown) const {
  // The users by checksum, each checksum's users in file order; the
  // checksums then in the order of their first user.
  // Sorted by checksum, a byte at a time from the lowest (a stable radix
  // sort: file order within a checksum), in linear time, over keys of the
  // checksum and the user's place side by side.
  std::vector<uint64_t> keys(users_.size()), scratch(users_.size());
  for (size_t u = 0; u < keys.size(); ++u) keys[u] = uint64_t{users_[u].crc} << 32 | u;
  for (unsigned shift = 32; shift < 64; shift += 8) {
    size_t start[257] = {};
    for (const uint64_t k : keys) ++start[(k >> shift & 0xFF) + 1];
    for (size_t b = 1; b < 257; ++b) start[b] += start[b - 1];
    for (const uint64_t k : keys) scratch[start[k >> shift & 0xFF]++] = k;
    keys.swap(scratch);
  }
  scratch = std::vector<uint64_t>();
  std::vector<uint32_t> order(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) order[i] = static_cast<uint32_t>(keys[i]);
  keys = std::vector<uint64_t>();
  std::vector<Entry> shared;
  for (size_t at = 0; at < order.size();) {
    size_t end = at + 1;
    while (end < order.size() && users_[order[end]].crc == users_[order[at]].crc) ++end;
    if (end - at > 1) {
      Entry e;
      e.crc = users_[order[at]].crc;
      for (size_t k = at; k < end; ++k) Join(e, users_[order[k]].number, NameOf(order[k]));
      shared.push_back(std::move(e));
    }
    at = end;
  }
  std::sort(shared.begin(), shared.end(),
            [](const Entry& a, const Entry& b) { return a.shown.front().number < b.shown.front().number; });
  std::vector<std::string> lines;
  for (const Entry& e : shared) {
    if (lines.size() == kShownChecksums) {
      const size_t rest = shared.size() - kShownChecksums;
      lines.push_back("cvtzua: " + std::string(fileShown) + ": " + std::to_string(rest) + " more name " +
                      (rest == 1 ? "checksum is" : "checksums are") +
                      " shared by several users: they share their selected areas; look for repeated "
                      "USER CRC values in the output");
      break;
    }
    lines.push_back(Line(e, fileShown));
  }
  return lines;
}

}  // namespace cvtzua
