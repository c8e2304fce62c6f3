// tests/unit/dos_change_watch_test.cpp: whether another program changed a file
// while this one had let it go.
//
// The mark left at the close and the question at the next open: a file
// nobody wrote is unchanged where the host has a watch (Linux, local file
// systems), and every write, truncation, replacement or time set back by
// another open is a change everywhere.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "dos/change_watch.h"
#include "dos/file.h"
#include "host_test_support.h"

namespace {

namespace fs = std::filesystem;

#ifdef __linux__
constexpr bool kHostHasAWatch = true;
#else
constexpr bool kHostHasAWatch = false;
#endif

class DosChangeWatch : public hosttest::HostTest {};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(DosChangeWatch, OnlyAFileNobodyWroteMeanwhileIsUnchanged) {
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    bool unchanged;
  } cases[] = {
      {"nothing", [] {}, kHostHasAWatch},
      {"a read through another open", [] { EXPECT_EQ(ReadAll("AREAS.DAT").size(), 32u); }, kHostHasAWatch},
      {"the same bytes written again through another open",
       [] {
         std::fstream out("AREAS.DAT", std::ios::binary | std::ios::in | std::ios::out);
         out.seekp(16);
         out.write("0123456789abcdef", 16);
       },
       false},
      {"a write, then the file's time set back to what it was",
       [] {
         const auto before = fs::last_write_time("AREAS.DAT");
         {
           std::fstream out("AREAS.DAT", std::ios::binary | std::ios::in | std::ios::out);
           out.write("X", 1);
         }
         fs::last_write_time("AREAS.DAT", before);
       },
       false},
      {"another file of the same bytes under the name",
       [] {
         const std::string bytes = ReadAll("AREAS.DAT");
         hosttest::WriteBytes("OTHER.DAT", bytes);
         fs::rename("OTHER.DAT", "AREAS.DAT");
       },
       false},
      {"cut and written again as it was",
       [] {
         const std::string bytes = ReadAll("AREAS.DAT");
         fs::resize_file("AREAS.DAT", 0);
         hosttest::WriteBytes("AREAS.DAT", bytes);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hosttest::WriteBytes("AREAS.DAT", std::string(32, 'a'));
    dos::ChangeWatch watch;
    dos::File f;
    ASSERT_EQ(dos::Open(f, "areas.dat", dos::kModeReadWriteCompat, 1), dos::kOk);
    // This program's own write before the mark is no change.
    ASSERT_EQ(dos::Seek(f, 16), dos::kOk);
    size_t put = 0;
    ASSERT_EQ(dos::WriteBlock(f, "0123456789abcdef", 16, put), dos::kOk);
    watch.Settle(f);
    ASSERT_EQ(dos::Close(f), dos::kOk);
    c.meanwhile();
    ASSERT_EQ(dos::Open(f, "areas.dat", dos::kModeReadWriteCompat, 1), dos::kOk);
    EXPECT_EQ(watch.Unchanged(f), c.unchanged);
    // The mark is used up by the question.
    EXPECT_FALSE(watch.Unchanged(f));
    ASSERT_EQ(dos::Close(f), dos::kOk);
  }
}

// A mark forgotten (the copy was not written out) answers "changed".
TEST_F(DosChangeWatch, AForgottenMarkIsAChange) {
  hosttest::WriteBytes("AREAS.DAT", std::string(16, 'a'));
  dos::ChangeWatch watch;
  dos::File f;
  ASSERT_EQ(dos::Open(f, "areas.dat", dos::kModeReadWriteCompat, 1), dos::kOk);
  watch.Settle(f);
  watch.Forget();
  ASSERT_EQ(dos::Close(f), dos::kOk);
  ASSERT_EQ(dos::Open(f, "areas.dat", dos::kModeReadWriteCompat, 1), dos::kOk);
  EXPECT_FALSE(watch.Unchanged(f));
  ASSERT_EQ(dos::Close(f), dos::kOk);
}

}  // namespace
