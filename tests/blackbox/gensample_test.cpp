// tests/blackbox/gensample_test.cpp: black-box tests of the sample generator.
//
// The demo and the suites build their boards with gensample, so its files are
// checked as a sysop's tools would read them: names as cvtzua keys users (ASCII
// case folded), the month-on user file against what zmucvt6 makes of the
// 2.27 one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/userrec.h"
#include "dos/ascii.h"
#include "tests/blackbox/harness.h"

namespace {

using blackbox::Bin;
using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;

constexpr size_t kOld = common::kUserRec227Size;
constexpr size_t kNew = common::kUserRec300Size;
constexpr size_t kNameAt = common::kUserName227Offset;
constexpr size_t kNameEnd = kNameAt + 1 + common::kUserNameCapacity;
// User 3 is the sample's damaged length byte (50h).
constexpr size_t kOverlongUser = 3;

RunResult Gensample(const ScratchDir& d, std::vector<std::string> args) {
  args.insert(args.begin(), d.path());
  return blackbox::Run(Bin("gensample"), args, {});
}

std::string Generate(const std::vector<std::string>& args, const std::string& file = "ZMUSER.DAT") {
  ScratchDir d;
  const RunResult r = Gensample(d, args);
  EXPECT_EQ(r.status, 0) << r.err;
  return d.Read(file);
}

// The name of each record as the converter takes it: at most the field.
std::vector<std::string> Names(const std::string& file) {
  std::vector<std::string> names;
  for (size_t at = 0; at + kOld <= file.size(); at += kOld) {
    const size_t len = static_cast<uint8_t>(file[at + kNameAt]);
    names.push_back(file.substr(at + kNameAt + 1, std::min(len, common::kUserNameCapacity)));
  }
  return names;
}

size_t DistinctFolded(const std::vector<std::string>& names) {
  std::set<std::string> folded;
  for (const std::string& n : names) folded.insert(dos::UpperAscii(n));
  return folded.size();
}

// Every user a name of its own, ASCII case aside, with bytes that fit the
// field and hold no control characters; the same bytes on every run.
TEST(Gensample, DefaultNamesAreDistinctValidAndTheSameOnEveryRun) {
  for (const unsigned users : {5000u, 100000u}) {
    SCOPED_TRACE(users);
    const std::string file = Generate({std::to_string(users)});
    ASSERT_EQ(file.size(), users * kOld);
    EXPECT_EQ(Generate({std::to_string(users)}), file);
    const std::vector<std::string> names = Names(file);
    EXPECT_EQ(DistinctFolded(names), users);
    for (size_t user = 0; user < names.size(); ++user) {
      const auto lenByte = static_cast<uint8_t>(file[user * kOld + kNameAt]);
      if (user != kOverlongUser) {
        ASSERT_LE(lenByte, common::kUserNameCapacity) << "user " << user;
      }
      for (const char c : names[user]) {
        ASSERT_GE(static_cast<uint8_t>(c), 0x20) << "user " << user;
        ASSERT_NE(c, '\x7F') << "user " << user;
      }
      if (!names[user].empty()) {
        EXPECT_NE(names[user].front(), ' ') << "user " << user;
        EXPECT_NE(names[user].back(), ' ') << "user " << user;
      }
    }
  }
}

// --duplicates draws the names from a short list, so that users share them;
// every byte outside the name field is the default file's.
TEST(Gensample, DuplicatesChangesTheNamesAlone) {
  const std::string distinct = Generate({"5000"});
  const std::string shared = Generate({"5000", "--duplicates"});
  ASSERT_EQ(shared.size(), distinct.size());
  EXPECT_LT(DistinctFolded(Names(shared)), 1000u);
  for (size_t at = 0; at < shared.size(); at += kOld) {
    ASSERT_EQ(shared.compare(at, kNameAt, distinct, at, kNameAt), 0) << "user " << at / kOld;
    ASSERT_EQ(shared.compare(at + kNameEnd, kOld - kNameEnd, distinct, at + kNameEnd, kOld - kNameEnd), 0)
        << "user " << at / kOld;
  }
  EXPECT_EQ(Generate({"--duplicates", "5000"}), shared);
}

bool Subset(const uint8_t* part, const uint8_t* whole) {
  for (size_t i = 0; i < common::kAreaBitmapSize; ++i)
    if ((part[i] & ~whole[i]) != 0) return false;
  return true;
}

// ZMUSER.MTH is zmucvt6's conversion of ZMUSER.DAT with some users' area
// sets made smaller; ZMUSER.DAT is the same with or without it.
TEST(Gensample, MonthFileIsTheConversionWithFewerAreas) {
  ScratchDir d;
  ASSERT_EQ(Gensample(d, {"300", "--month"}).status, 0);
  EXPECT_EQ(d.List(), (std::vector<std::string>{"ZMAREAS.ADX", "ZMUSER.DAT", "ZMUSER.MTH"}));
  EXPECT_EQ(d.Read("ZMUSER.DAT"), Generate({"300"}));
  blackbox::RunOptions opt;
  opt.cwd = d.path();
  ASSERT_EQ(blackbox::Run(Bin("zmucvt6"), {"ZMUSER.DAT"}, opt).status, 0);
  const std::string converted = d.Read("ZMUSER.DAT");
  const std::string month = d.Read("ZMUSER.MTH");
  ASSERT_EQ(month.size(), 300 * kNew);
  ASSERT_EQ(converted.size(), month.size());
  const size_t setsAt = common::kSelectedAreas300Offset;
  const size_t setsEnd = common::kFlaggedAreas300Offset + common::kAreaBitmapSize;
  size_t changed = 0;
  for (size_t at = 0; at < month.size(); at += kNew) {
    SCOPED_TRACE(at / kNew);
    common::UserRec300Bytes was, now;
    std::copy_n(converted.begin() + static_cast<std::ptrdiff_t>(at), kNew, was.begin());
    std::copy_n(month.begin() + static_cast<std::ptrdiff_t>(at), kNew, now.begin());
    EXPECT_TRUE(std::equal(was.begin(), was.begin() + setsAt, now.begin()));
    EXPECT_TRUE(std::equal(was.begin() + setsEnd, was.end(), now.begin() + setsEnd));
    const uint8_t* selected = common::SelectedAreas300(now);
    EXPECT_TRUE(Subset(selected, common::SelectedAreas300(was)));
    EXPECT_TRUE(Subset(common::FlaggedAreas300(now), common::FlaggedAreas300(was)));
    // A dropped area takes its flag with it.
    for (size_t i = 0; i < common::kAreaBitmapSize; ++i) {
      const uint8_t dropped = static_cast<uint8_t>(common::SelectedAreas300(was)[i] & ~selected[i]);
      EXPECT_EQ(common::FlaggedAreas300(now)[i] & dropped, 0);
    }
    if (was != now) ++changed;
  }
  EXPECT_GT(changed, 30u);
  EXPECT_LT(changed, 150u);
}

// Arguments it cannot take: the usage line, status 2, nothing written.
TEST(Gensample, BadArgumentsWriteNothing) {
  std::vector<std::vector<std::string>> cases = {
      {"1000001"}, {"12x"}, {"5", "6"}, {"--dupes"}, {"5", "--month", "7"}};
#if ZEMTRA_POSIX_HOST
  cases.push_back({""});  // a Windows command line has no empty word to give
#endif
  for (const auto& args : cases) {
    ScratchDir d;
    const RunResult r = Gensample(d, args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("usage: gensample DIR [USERS]"), std::string::npos);
    EXPECT_EQ(d.List(), std::vector<std::string>{});
  }
  EXPECT_EQ(blackbox::Run(Bin("gensample"), {}, {}).status, 2);
}

// --help anywhere: the text on standard output, status 0, nothing made.
TEST(Gensample, HelpIsAnsweredAndMakesNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"board", "--help"}, {"board", "5", "--help"}}) {
    ScratchDir d;
    RunOptions opt;
    opt.cwd = d.path();
    const RunResult r = blackbox::Run(Bin("gensample"), args, opt);
    EXPECT_EQ(r.status, 0) << args.back();
    EXPECT_EQ(r.out.rfind("usage: gensample DIR [USERS]", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--month"), std::string::npos);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(d.List(), std::vector<std::string>{});
  }
}

// A folder that is not there is made with its parents; one that cannot be
// made (a file on the way) is said so, status 1.
TEST(Gensample, MakesTheFolderItIsGiven) {
  ScratchDir d;
  const RunResult made = blackbox::Run(Bin("gensample"), {d.path() + "/boards/node1", "4"}, {});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(d.Read("boards/node1/ZMUSER.DAT").size(), 4 * kOld);
  EXPECT_TRUE(d.Exists("boards/node1/ZMAREAS.ADX"));

  d.Write("plain", "x");
  const RunResult refused = blackbox::Run(Bin("gensample"), {d.path() + "/plain/node1", "4"}, {});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("gensample: cannot make the folder " + d.path() + "/plain/node1: ", 0), 0u)
      << refused.err;
  EXPECT_EQ(d.Read("plain"), "x");
}

}  // namespace
