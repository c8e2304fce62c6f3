// tests/crash/crash_model_test.cpp: the power-cut model on records small enough to list
// every state by hand.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "tests/crash/crash_model.h"

namespace {

using crash::Files;
using crash::Op;

// Gathers the states after the last operation only. The set compares file contents alone, so
// states that differ only in their description count once and their order does not matter.
std::set<Files> StatesAfter(const Files& start, const std::vector<Op>& ops) {
  crash::Disk disk(start);
  for (const Op& op : ops) disk.Apply(op);
  std::set<Files> states;
  for (const crash::State& s : disk.PowerCutStates()) states.insert(s.files);
  return states;
}

Op Open(int fd, const std::string& path, unsigned flags) {
  Op op;
  op.type = Op::Type::Open;
  op.fd = fd;
  op.path = path;
  op.flags = flags;
  return op;
}
Op Write(int fd, int64_t at, const std::string& bytes) {
  Op op;
  op.type = Op::Type::Write;
  op.fd = fd;
  op.offset = at;
  op.bytes = bytes;
  return op;
}
Op OnFd(Op::Type t, int fd) {
  Op op;
  op.type = t;
  op.fd = fd;
  return op;
}
Op OnNames(Op::Type t, const std::string& a, const std::string& b = "") {
  Op op;
  op.type = t;
  op.path = a;
  op.to = b;
  return op;
}

Files F(std::initializer_list<std::pair<const std::string, std::string>> names) { return Files(names); }

// On Linux this is 0xC2, the same flags as the open line in the record of the last test.
const unsigned kCreate = O_RDWR | O_CREAT | O_EXCL;

TEST(CrashModel, UnflushedDataMayBeMissingBehindARenameOnDisk) {
  const std::vector<Op> ops = {Open(3, "NEW", kCreate), Write(3, 0, "new"),
                               OnNames(Op::Type::Rename, "NEW", "A")};
  // Three directory prefixes are possible: nothing, the create, the create and the rename. Before
  // the create is on disk no name reaches the new file, so its content makes no difference; after
  // it, the content may be empty or "new": 1 + 2 + 2 = 5 states.
  EXPECT_EQ(StatesAfter(F({{"A", "old"}}), ops),
            (std::set<Files>{F({{"A", "old"}}),
                             F({{"A", "old"}, {"NEW", ""}}),
                             F({{"A", "old"}, {"NEW", "new"}}),
                             F({{"A", ""}}),  // the loss a flush prevents
                             F({{"A", "new"}})}));
}

TEST(CrashModel, FlushedDataAndDirectoryLeaveOneState) {
  // Opened as "./NEW" but renamed as "NEW": both spellings must reach the same file, or the rename
  // would not give A the new bytes.
  std::vector<Op> ops = {Open(3, "./NEW", kCreate), Write(3, 0, "new"), OnFd(Op::Type::Flush, 3),
                         OnNames(Op::Type::Rename, "NEW", "A")};
  // The file flush fixes the content at "new", so only the three directory prefixes remain.
  EXPECT_EQ(StatesAfter(F({{"A", "old"}}), ops),
            (std::set<Files>{F({{"A", "old"}}), F({{"A", "old"}, {"NEW", "new"}}), F({{"A", "new"}})}));
  // The directory flush puts the create and the rename on disk too, leaving nothing pending.
  ops.push_back(OnNames(Op::Type::DirFlush, "."));
  EXPECT_EQ(StatesAfter(F({{"A", "old"}}), ops), (std::set<Files>{F({{"A", "new"}})}));
}

// Writes since the flush: none, each prefix, all but any one.
TEST(CrashModel, WritesSinceTheFlushInWholePieces) {
  const std::vector<Op> ops = {Open(3, "A", O_RDWR), Write(3, 0, "x"), Write(3, 1, "y"),
                               Write(3, 2, "z")};
  std::set<Files> want;
  // None gives abc; the prefixes give xbc, xyc and xyz; leaving out the first or second write
  // gives ayz or xbz. Leaving out the third gives xyc again, hence six states, not seven.
  for (const char* c : {"abc", "xbc", "xyc", "xyz", "ayz", "xbz"}) want.insert(F({{"A", c}}));
  EXPECT_EQ(StatesAfter(F({{"A", "abc"}}), ops), want);
}

// Two names of one file show the same content in every state.
TEST(CrashModel, LinkedNamesShareTheirFile) {
  const std::vector<Op> ops = {Open(3, "A", O_RDWR), Write(3, 0, "n"),
                               OnNames(Op::Type::Link, "A", "B"), OnNames(Op::Type::Unlink, "A")};
  // The names on disk are A, then A and B, then B alone, each with the content "o" or "n". A state
  // with different bytes under A and B would mean the link had copied the file.
  EXPECT_EQ(StatesAfter(F({{"A", "o"}}), ops),
            (std::set<Files>{F({{"A", "o"}}), F({{"A", "n"}}), F({{"A", "o"}, {"B", "o"}}),
                             F({{"A", "n"}, {"B", "n"}}), F({{"B", "o"}}), F({{"B", "n"}})}));
}

TEST(CrashModel, RecordLinesAreReadOrRefused) {
  std::vector<Op> ops;
  std::string error;
  // Flags, names and written bytes are in hexadecimal: 4e4557 is NEW, 6869 is hi and 41 is A.
  ASSERT_TRUE(crash::ParseRecord("open 3 c2 4e4557\nwrite 3 8 6869\nrename 4e4557 41\nclose 3\n", ops, error))
      << error;
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].path, "NEW");
  EXPECT_EQ(ops[0].flags, 0xC2u);
  EXPECT_EQ(ops[1].bytes, "hi");
  EXPECT_EQ(ops[1].offset, 8);
  EXPECT_EQ(ops[2].to, "A");
  // In turn: a digit that is not hexadecimal, missing fields, an unknown operation and a rename
  // without its target.
  for (const char* bad : {"write 3 8 6g\n", "open 3\n", "jump 3\n", "rename 41\n"}) {
    ops.clear();
    EXPECT_FALSE(crash::ParseRecord(bad, ops, error)) << bad;
  }
}

}  // namespace
