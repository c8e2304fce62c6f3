// cvtzua/shared_names.cpp: the tally of shared name checksums and its lines.
#include "cvtzua/shared_names.h"

#include "cvtzua/hex.h"
#include "dos/ascii.h"

namespace cvtzua {

namespace {

constexpr char kGiveEachOwn[] = ": they share their selected areas; give each a name of its own";
constexpr char kRenameOne[] = ": they share their selected areas; rename one of them";

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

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
  const auto [it, fresh] = index_.try_emplace(crc, entries_.size());
  if (fresh) {
    entries_.push_back(Entry{crc, 1, kSame, {{number, std::string(storedName)}}});
    return;
  }
  Entry& e = entries_[it->second];
  if (++e.users == 2) ++shared_;
  const std::string& first = e.shown.front().name;
  const Likeness l = storedName == first                    ? kSame
                     : dos::EqualNoCase(storedName, first) ? kCaseOnly
                                                            : kOther;
  // The first user to show a new likeness is always shown, in place of the
  // last one shown when the line is full, so that the line bears out what
  // it says.
  const bool furthest = l > e.likeness;
  if (furthest) e.likeness = l;
  if (e.shown.size() < kShownUsers) e.shown.push_back({number, std::string(storedName)});
  else if (furthest) e.shown.back() = {number, std::string(storedName)};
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
  std::vector<std::string> lines;
  for (const Entry& e : entries_) {
    if (e.users < 2) continue;
    if (lines.size() == kShownChecksums) {
      const size_t rest = shared_ - kShownChecksums;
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
