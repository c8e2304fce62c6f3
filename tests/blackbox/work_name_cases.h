// tests/blackbox/work_name_cases.h: work-file names that lead elsewhere, for the tests of the create's refusal.
//
// zmucvt6 and zuapack create a work file that may exist already and is then
// emptied. Here the name is made into each thing a create must not write
// through, the board is described entry by entry, and the program is run
// once as the test's user and, when that is root, once more as a user that
// the permission checks apply to. POSIX hosts only.
#pragma once

#if ZEMTRA_POSIX_HOST
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/blackbox/harness.h"

namespace blackbox {

enum class WorkName { ReadOnly, Symlink, HardLink, Directory, Fifo };

struct WorkNameCase {
  const char* what;
  WorkName kind;
  std::string target;  // the entry a link leads to (one that need not exist)
};

// Makes name in d what c says.
inline void MakeWorkName(const ScratchDir& d, const std::string& name, const WorkNameCase& c) {
  switch (c.kind) {
    case WorkName::ReadOnly: d.Write(name, "protected", 0444); break;
    case WorkName::Symlink: ASSERT_EQ(::symlink(c.target.c_str(), (d / name).c_str()), 0); break;
    case WorkName::HardLink: ASSERT_EQ(::link((d / c.target).c_str(), (d / name).c_str()), 0); break;
    case WorkName::Directory: d.Mkdir(name); break;
    case WorkName::Fifo: ASSERT_EQ(::mkfifo((d / name).c_str(), 0666), 0); break;
  }
}

// What one entry is: its type, where a link leads, how many names a file
// has, its permissions and its bytes.
inline std::string DescribeEntry(const ScratchDir& d, const std::string& name) {
  struct stat st;
  if (::lstat((d / name).c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) {
    char to[4096];
    const ssize_t n = ::readlink((d / name).c_str(), to, sizeof to);
    return "link to " + std::string(to, n < 0 ? 0 : static_cast<size_t>(n));
  }
  if (S_ISDIR(st.st_mode)) return "directory of " + std::to_string(d.List(name).size());
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (!S_ISREG(st.st_mode)) return "other";
  // The bytes as their count and a 64-bit FNV-1a sum, to keep a failure's report short.
  const std::string bytes = d.Read(name);
  uint64_t sum = 14695981039346656037u;
  for (unsigned char b : bytes) sum = (sum ^ b) * 1099511628211u;
  char text[96];
  std::snprintf(text, sizeof text, "file of %lu names, mode %04o, %zu bytes summing to %016llx",
                static_cast<unsigned long>(st.st_nlink), static_cast<unsigned>(st.st_mode & 07777),
                bytes.size(), static_cast<unsigned long long>(sum));
  return text;
}

inline std::map<std::string, std::string> DescribeBoard(const ScratchDir& d) {
  std::map<std::string, std::string> all;
  for (const std::string& n : d.List()) all[n] = DescribeEntry(d, n);
  return all;
}

// Who runs the program: the test's user, and nobody (uid 65534) as well
// when the test runs as root, which passes permission checks that bind
// everyone else. The words go before the program's path.
struct RunAs {
  const char* who;
  std::vector<std::string> prefix;
};

inline std::vector<RunAs> UsersToRunAs() {
  std::vector<RunAs> users = {{"this user", {}}};
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0)
    users.push_back({"nobody", {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                "--clear-groups"}});
  return users;
}

// Runs program in d as who says; the board must be open to that user (the
// directory 0777, its files 0666).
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
#endif
