// tests/blackbox/harness.cpp: the black-box harness, the part every host shares.
#include "tests/blackbox/harness.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace blackbox {

namespace fs = std::filesystem;

namespace {

// ScratchDir's destructor relies on this to remove whatever a test or a program under test left
// behind. Errors go into ec and are not reported, so a failed cleanup does not fail the test.
void RemoveTree(const std::string& path) {
  // Read-only files and directories first get their write permission back.
  std::error_code ec;
  // A link is skipped because fs::permissions follows it and would change its target, perhaps
  // outside the tree. A directory gets its permissions before the increment that descends into it.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it); it.increment(ec))
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

}  // namespace

std::string TempDir() {
  const char* base = std::getenv("TMPDIR");
#ifdef _WIN32
  // A POSIX path leads nowhere here (Wine passes TMPDIR on as it is).
  if (base && *base && *base != '/') return base;
  // The generic form has forward slashes, matching the "/" that ScratchDir puts between directory
  // and name.
  return fs::temp_directory_path().generic_string();
#else
  return base && *base ? base : "/tmp";
#endif
}

std::vector<TracedCall> TraceCalls(const std::string& program, const std::vector<std::string>& args,
                                   RunOptions opt) {
  // A name of its own in a fresh scratch directory, gone with it.
  const ScratchDir traceDir;
  const std::string path = traceDir / "trace";
  // opt is a copy, so the caller's options stay as they were. Added last, this entry wins over an
  // earlier one of the same name, since Run applies them in order.
  opt.env.emplace_back("ZEMTRA_FAULT_TRACE", path);
  Run(program, args, opt);
  std::vector<TracedCall> calls;
  // When the run wrote no trace, the bytes are empty and so is the returned list.
  std::istringstream in(ReadFileBytes(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    TracedCall c{};
    words >> c.kind >> c.n;
    // The rest of the line is the name, so a path with blanks stays whole: "read 3 /tmp/a b" gives
    // kind "read", n 3 and name "/tmp/a b".
    std::getline(words >> std::ws, c.name);
    calls.push_back(c);
  }
  return calls;
}

std::string FaultAt(const std::vector<TracedCall>& calls, const std::string& kind,
                    const std::string& suffix, unsigned occurrence, const std::string& action) {
  auto upper = [](std::string s) {
    // toupper is undefined for negative values, which a plain char above 7Fh can have.
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  };
  const std::string want = upper(suffix);
  for (const TracedCall& c : calls) {
    if (c.kind != kind) continue;
    const std::string name = upper(c.name);
    // The length is tested first: for a name shorter than the suffix the subtraction would wrap
    // round and compare would throw.
    if (!want.empty() && (name.size() < want.size() ||
                          name.compare(name.size() - want.size(), want.size(), want) != 0))
      continue;
    // occurrence counts the matching calls, while c.n counts all calls of the kind. With opens 1
    // A.DAT, 2 B.DAT and 3 A.DAT, the second "a.dat" gives "open:3:" and the action.
    if (--occurrence == 0) return kind + ":" + std::to_string(c.n) + ":" + action;
  }
  return "";
}

ScratchDir::ScratchDir() {
  const fs::path root = TempDir();
  std::random_device seed;
  std::mt19937 rng(seed());
  for (int tries = 0; tries < 100; ++tries) {
    char name[32];
    std::snprintf(name, sizeof name, "zemtra-%08x", static_cast<unsigned>(rng()));
    std::error_code ec;
    // Creating the directory is also the test that the name is free: for one that exists the call
    // returns false, and the next try draws another name.
    if (fs::create_directory(root / name, ec)) {
      path_ = (root / name).generic_string();
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory");
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

void ScratchDir::Write(const std::string& name, const std::string& bytes, mode_t mode) const {
  const fs::path p = *this / name;
  std::error_code ec;
  // A file left read-only by an earlier Write could not be opened for truncation otherwise.
  if (fs::exists(p, ec)) fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The mode comes after the close, so that a read-only mode does not hinder the writing itself.
  fs::permissions(p, static_cast<fs::perms>(mode), ec);
}

std::string ScratchDir::Read(const std::string& name) const {
  const std::string p = *this / name;
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) {
    // This marks the test as failed but lets it run on, with empty bytes as the result.
    ADD_FAILURE() << "missing file " << name;
    return {};
  }
  return ReadFileBytes(p);
}

bool ScratchDir::Exists(const std::string& name) const {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as existing.
  return fs::exists(fs::symlink_status(*this / name, ec));
}

void ScratchDir::Mkdir(const std::string& name) const {
  std::error_code ec;
  fs::create_directory(*this / name, ec);
}

std::vector<std::string> ScratchDir::List(const std::string& sub) const {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that cannot be opened gives an empty list, not an exception.
  for (const auto& e : fs::directory_iterator(sub.empty() ? path_ : *this / sub, ec))
    names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void PutLe16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

void PutLe32(std::string& s, size_t at, uint32_t v) {
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12. The string must already reach at + 4,
  // as indexing does not extend it.
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string AreaRecord(uint16_t status, uint32_t crc, uint16_t area, uint16_t word8,
                       uint16_t flags, uint32_t long12) {
  std::string r(16, '\0');
  PutLe16(r, 0, status);
  PutLe32(r, 2, crc);
  PutLe16(r, 6, area);
  PutLe16(r, 8, word8);
  PutLe16(r, 10, flags);
  PutLe32(r, 12, long12);
  return r;
}

std::string UserRecord300(const std::string& name, const std::vector<int>& selected,
                          const std::vector<int>& flagged) {
  constexpr size_t kSize = 616, kNameAt = 6, kSelectedAt = 130, kFlaggedAt = 162;
  std::string r(kSize, '\0');
  r[0] = r[1] = '\x3F';
  r[kNameAt] = static_cast<char>(name.size());
  r.replace(kNameAt + 1, name.size(), name);
  // Eight areas to a byte, lowest bit first: area 9 sets bit 1 of byte 131. Areas must stay within
  // 0 to 255, since the 32 bytes of this set end where the flagged set begins at 162.
  for (int a : selected) r[kSelectedAt + a / 8] = static_cast<char>(r[kSelectedAt + a / 8] | (1 << (a % 8)));
  for (int a : flagged) r[kFlaggedAt + a / 8] = static_cast<char>(r[kFlaggedAt + a / 8] | (1 << (a % 8)));
  return r;
}

std::string LastLine(const std::string& out) {
  std::string s = out;
  // Only one line end is dropped: "a\r\nb\r\n" gives "b", but output that ends in a blank line
  // gives "".
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) s.resize(s.size() - 2);
  size_t nl = s.rfind("\r\n");
  return nl == std::string::npos ? s : s.substr(nl + 2);
}

}  // namespace blackbox
