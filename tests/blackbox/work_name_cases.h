// tests/blackbox/work_name_cases.h: work-file names that lead elsewhere, for the tests of the create's refusal.
//
// zmucvt6 and zuapack create a work file that may exist already and is then
// emptied. Here the name is made into each thing a create must not write
// through, the board is described entry by entry, and on POSIX hosts the
// program is run once as the test's user and, when that is root, once more
// as a user that the permission checks apply to.
#pragma once

#if ZEMTRA_POSIX_HOST
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/blackbox/harness.h"

namespace blackbox {

enum class WorkName {
  ReadOnly,
  HardLink,
  Directory,
#if ZEMTRA_POSIX_HOST
  Symlink,
  Fifo,
#endif
};

struct WorkNameCase {
  const char* what;
  WorkName kind;
  std::string target;  // the entry a link leads to (one that need not exist)
};

// Makes name in d what c says.
inline void MakeWorkName(const ScratchDir& d, const std::string& name, const WorkNameCase& c) {
  namespace fs = std::filesystem;
  std::error_code ec;
  switch (c.kind) {
    case WorkName::ReadOnly: d.Write(name, "protected", 0444); break;
    case WorkName::HardLink: fs::create_hard_link(d / c.target, d / name, ec); break;
    case WorkName::Directory: d.Mkdir(name); break;
#if ZEMTRA_POSIX_HOST
    case WorkName::Symlink: fs::create_symlink(c.target, d / name, ec); break;
    case WorkName::Fifo:
      if (::mkfifo((d / name).c_str(), 0666) != 0) ec.assign(errno, std::generic_category());
      break;
#endif
  }
  ASSERT_FALSE(ec) << "cannot make " << name << ": " << ec.message();
}

// What one entry is: its type, where a link leads, how many names a file
// has, its permissions, and its bytes as their count and a 64-bit FNV-1a
// sum (a failure's report stays short).
inline std::string DescribeEntry(const ScratchDir& d, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(d / name, ec);
  if (ec || !fs::exists(st)) return "missing";
  if (fs::is_symlink(st)) return "link to " + fs::read_symlink(d / name, ec).string();
  if (fs::is_directory(st)) return "directory of " + std::to_string(d.List(name).size());
  if (!fs::is_regular_file(st)) return "other";
  const std::string bytes = d.Read(name);
  uint64_t sum = 14695981039346656037u;
  for (unsigned char b : bytes) sum = (sum ^ b) * 1099511628211u;
  char text[96];
  std::snprintf(text, sizeof text, "file of %ju names, mode %04o, %zu bytes summing to %016llx",
                static_cast<uintmax_t>(fs::hard_link_count(d / name, ec)),
                static_cast<unsigned>(st.permissions()) & 07777u, bytes.size(),
                static_cast<unsigned long long>(sum));
  return text;
}

inline std::map<std::string, std::string> DescribeBoard(const ScratchDir& d) {
  std::map<std::string, std::string> all;
  for (const std::string& n : d.List()) all[n] = DescribeEntry(d, n);
  return all;
}

// Who runs the program: the test's user and, on a POSIX host where the test
// runs as root (which passes permission checks that bind everyone else),
// nobody (uid 65534) as well. The words go before the program's path.
struct RunAs {
  const char* who;
  std::vector<std::string> prefix;
};

inline std::vector<RunAs> UsersToRunAs() {
  std::vector<RunAs> users = {{"this user", {}}};
#if ZEMTRA_POSIX_HOST
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0)
    users.push_back({"nobody", {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                "--clear-groups"}});
#endif
  return users;
}

// Opens d to every user: the directory 0777 (its files the test writes 0666).
inline void OpenToEveryone(const ScratchDir& d) {
  std::error_code ec;
  std::filesystem::permissions(d.path(), std::filesystem::perms::all, ec);
  ASSERT_FALSE(ec) << ec.message();
}

// Runs program in opt.cwd as `as` says.
inline RunResult RunAsUser(const RunAs& as, const std::string& program,
                           const std::vector<std::string>& args, RunOptions opt) {
  if (as.prefix.empty()) return Run(program, args, opt);
  // The emulator's lock tree of the test's user is not the other user's.
  opt.env.emplace_back("ZEMTRA_DOSEMU2_DIR", "");
  std::vector<std::string> all(as.prefix.begin() + 1, as.prefix.end());
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  return Run(as.prefix.front(), all, opt);
}

}  // namespace blackbox
