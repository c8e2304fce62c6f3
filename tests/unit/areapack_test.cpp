// tests/unit/areapack_test.cpp: zuapack's existence test on the kinds of name it can meet.
#include "zuapack/pack.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"

namespace {

namespace fs = std::filesystem;

class AreapackFileExists : public hosttest::HostTest {};

// Through the scratch directory's full path: names are matched component by component.
TEST_F(AreapackFileExists, FilesCountDirectoriesAndMissingNamesDoNot) {
  const std::string dir = dir_;
  std::ofstream(dir + "/ZMUSER.ZUA") << "x";
  std::ofstream(dir + "/empty");
  std::ofstream(dir + "/locked") << "y";
  ASSERT_TRUE(hosttest::SetReadOnly(dir + "/locked"));
  fs::create_directory(dir + "/ZMAREAS.ADX");

  struct Case {
    std::string name;
    bool exists;
  };
  const std::vector<Case> cases = {
      {dir + "/ZMUSER.ZUA", true},
      {dir + "/zmuser.zua", true},         // names are matched blind to case
      {dir + "\\ZmUser.Zua", true},        // and "\" separates directories
      {dir + "/empty", true},              // length does not matter
      {dir + "/locked", true},             // read-only counts
      {dir + "/ZMAREAS.ADX", false},       // a directory is never a file
      {dir + "/zmareas.adx", false},
      {dir + "/MISSING", false},           // 2
      {dir + "/NODIR/ZMUSER.ZUA", false},  // 3
      {dir + "/ZMUSER.ZUA/X", false},      // a file used as a directory: 3
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zuapack::FileExists(c.name, common::Site{0x0399}), c.exists);
  }
  hosttest::SetReadOnly(dir + "/locked", false);
}

}  // namespace
