// tests/unit/dos_files_test.cpp: files, names, records, standard input and the command tail
// of the host layer.
#if ZEMTRA_POSIX_HOST
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/cmdline.h"
#include "dos/cp437.h"
#include "dos/errors.h"
#include "dos/file.h"
#include "host_test_support.h"

namespace {

using hosttest::Exists;
using hosttest::FileSize;
using hosttest::Listing;
using hosttest::ReadFileBytes;
using hosttest::WriteBytes;

std::string Rec(char c, size_t n = 16) { return std::string(n, c); }

class DosFiles : public hosttest::HostTest {};

TEST_F(DosFiles, RefusedNameOperationsAnswerDosErrors) {
  WriteBytes("plain.dat", Rec('p'));
  WriteBytes("ro.dat", Rec('r'));
  ASSERT_TRUE(hosttest::SetReadOnly("ro.dat"));
  ASSERT_TRUE(std::filesystem::create_directory("adir"));
  const std::string longName(300, 'L');

  dos::File f;
  uint8_t attr;
  struct Case {
    const char* what;
    std::function<dos::Error()> op;
    dos::Error want;
  } const cases[] = {
      {"open missing file", [&] { return dos::Open(f, "nothere.dat", 0x02, 16); }, 2},
      {"open through missing directory", [&] { return dos::Open(f, "nodir\\x.dat", 0x02, 16); }, 3},
      {"open through a file", [&] { return dos::Open(f, "plain.dat\\x", 0x00, 16); }, 3},
      {"open 300-character name", [&] { return dos::Open(f, longName, 0x00, 16); }, 3},
      {"open directory for reading", [&] { return dos::Open(f, "adir", 0x00, 16); }, 5},
      {"open directory read/write", [&] { return dos::Open(f, "ADIR", 0x02, 16); }, 5},
      {"open read-only file read/write", [&] { return dos::Open(f, "ro.dat", 0x02, 16); }, 5},
      {"open read-only file write-only", [&] { return dos::Open(f, "ro.dat", 0x41, 16); }, 5},
      {"create over read-only file", [&] { return dos::Create(f, "RO.DAT", 16); }, 5},
      {"create over directory", [&] { return dos::Create(f, "adir", 16); }, 5},
      {"create through missing directory", [&] { return dos::Create(f, "nodir\\x.dat", 16); }, 3},
      {"create through a file", [&] { return dos::Create(f, "plain.dat\\x", 16); }, 3},
      {"delete read-only file", [&] { return dos::Delete("ro.dat"); }, 5},
      {"delete directory", [&] { return dos::Delete("adir"); }, 5},
      {"delete missing file", [&] { return dos::Delete("nothere.dat"); }, 2},
      {"delete through missing directory", [&] { return dos::Delete("nodir\\x.dat"); }, 3},
      {"rename missing file", [&] { return dos::Rename("nothere.dat", "new.dat"); }, 2},
      {"rename into missing directory", [&] { return dos::Rename("plain.dat", "nodir\\new.dat"); }, 3},
      {"attributes of missing file", [&] { return dos::GetAttributes("nothere.dat", attr); }, 2},
      {"attributes through missing directory",
       [&] { return dos::GetAttributes("nodir\\nothere.dat", attr); }, 3},
      {"undefined access code", [&] { return dos::Open(f, "plain.dat", 0x03, 16); }, 12},
      {"undefined sharing mode", [&] { return dos::Open(f, "plain.dat", 0x52, 16); }, 12},
      {"reserved bit 3", [&] { return dos::Open(f, "plain.dat", 0x0A, 16); }, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.op(), c.want) << c.what;
    EXPECT_FALSE(dos::IsOpen(f)) << c.what;
  }
  // Nothing refused was changed.
  EXPECT_EQ(ReadFileBytes("ro.dat"), Rec('r'));
  EXPECT_EQ(ReadFileBytes("plain.dat"), Rec('p'));
  EXPECT_TRUE(Exists("adir"));
}

TEST_F(DosFiles, ReadOnlyAttributeAllowsReadingAndShowsInAttributes) {
  WriteBytes("ro.dat", Rec('r'));
  ASSERT_TRUE(hosttest::SetReadOnly("ro.dat"));
  WriteBytes("rw.dat", Rec('w'));
  ASSERT_TRUE(std::filesystem::create_directory("adir"));

  dos::File f;
  ASSERT_EQ(dos::Open(f, "ro.dat", 0x40, 16), 0);
  std::string rec(16, '\0');
  EXPECT_EQ(dos::ReadRecord(f, rec.data()), 0);
  EXPECT_EQ(rec, Rec('r'));
  EXPECT_EQ(dos::Close(f), 0);

  uint8_t attr = 0xFF;
  EXPECT_EQ(dos::GetAttributes("RO.DAT", attr), 0);
  EXPECT_EQ(attr, dos::kAttrReadOnly | dos::kAttrArchive);
  EXPECT_EQ(dos::GetAttributes("rw.dat", attr), 0);
  EXPECT_EQ(attr, dos::kAttrArchive);
  EXPECT_EQ(dos::GetAttributes("ADIR", attr), 0);
  EXPECT_EQ(attr & (dos::kAttrDirectory | dos::kAttrArchive), dos::kAttrDirectory);
}

TEST_F(DosFiles, ModeFlagsAndHandleAccess) {
  WriteBytes("plain.dat", Rec('p'));
  dos::File f;
  // Bit 7 is the inheritance flag, not part of the access or sharing mode.
  EXPECT_EQ(dos::Open(f, "plain.dat", 0x80 | 0x40, 16), 0);
  // A handle opened for reading refuses writes as DOS does: access denied.
  EXPECT_EQ(dos::WriteRecord(f, Rec('x').data()), 5);
  EXPECT_EQ(dos::Close(f), 0);
  EXPECT_EQ(ReadFileBytes("plain.dat"), Rec('p'));
}

// ---------------------------------------------------------------- names

TEST_F(DosFiles, NamesMatchWithoutRegardToCase) {
  WriteBytes("zmuser.dat", "lower");
  WriteBytes("ZMUSER.ZUA", "upper");
  ASSERT_TRUE(std::filesystem::create_directory("Sub"));
  WriteBytes("Sub/Inner.Dat", "inner");

  struct Case {
    const char* name;
    const char* content;
  } const cases[] = {
      {"ZMUSER.DAT", "lower"}, {"ZmUsEr.DaT", "lower"}, {"zmuser.zua", "upper"},
      {"sub\\inner.dat", "inner"}, {"SUB/INNER.DAT", "inner"}, {".\\sub\\..\\Sub\\INNER.dat", "inner"},
  };
  for (const Case& c : cases) {
    dos::File f;
    ASSERT_EQ(dos::Open(f, c.name, 0x00, 1), 0) << c.name;
    std::string got(std::strlen(c.content), '\0');
    size_t n;
    EXPECT_EQ(dos::ReadBlock(f, got.data(), got.size(), n), 0);
    EXPECT_EQ(got, c.content) << c.name;
    EXPECT_TRUE(dos::SameFile(c.name, std::string(c.name)));
  }
  EXPECT_TRUE(dos::SameFile("zmuser.dat", "ZMUSER.DAT"));
  EXPECT_FALSE(dos::SameFile("zmuser.dat", "zmuser.zua"));
  EXPECT_FALSE(dos::SameFile("zmuser.dat", "missing.dat"));
}

#if ZEMTRA_POSIX_HOST  // names that differ only in case need a file system that tells them apart
TEST_F(DosFiles, ExactMatchWinsOtherwiseFirstInByteOrder) {
  WriteBytes("abc", "abc");
  WriteBytes("ABC", "ABC");
  WriteBytes("aBc", "aBc");
  WriteBytes("xYz", "xYz");
  WriteBytes("xyZ", "xyZ");
  struct Case {
    const char* name;
    const char* content;
  } const cases[] = {
      {"abc", "abc"}, {"ABC", "ABC"}, {"aBc", "aBc"},
      {"Abc", "ABC"},  // no exact match: "ABC" < "aBc" < "abc"
      {"XYZ", "xYz"},  // "xYz" < "xyZ"
      {"xyz", "xYz"},
  };
  for (const Case& c : cases) {
    dos::File f;
    ASSERT_EQ(dos::Open(f, c.name, 0x00, 1), 0) << c.name;
    std::string got(3, '\0');
    size_t n;
    EXPECT_EQ(dos::ReadBlock(f, got.data(), 3, n), 0);
    EXPECT_EQ(got, c.content) << c.name;
  }
}
#endif

TEST_F(DosFiles, CreateStoresUpperCaseOrTruncatesTheMatch) {
  dos::File f;
  ASSERT_EQ(dos::Create(f, "zmuser.new", 16), 0);
  EXPECT_EQ(dos::WriteRecord(f, Rec('a').data()), 0);
  EXPECT_EQ(dos::Close(f), 0);
  EXPECT_EQ(Listing(), std::vector<std::string>{"ZMUSER.NEW"});

  ASSERT_EQ(::unlink("ZMUSER.NEW"), 0);
  WriteBytes("Zmuser.New", Rec('o', 64));
  ASSERT_EQ(dos::Create(f, "zmuser.new", 16), 0);
  EXPECT_EQ(FileSize("Zmuser.New"), 0) << "truncated before anything is written";
  EXPECT_EQ(dos::WriteRecord(f, Rec('n').data()), 0);
  EXPECT_EQ(dos::Close(f), 0);
  EXPECT_EQ(Listing(), std::vector<std::string>{"Zmuser.New"});
  EXPECT_EQ(ReadFileBytes("Zmuser.New"), Rec('n'));

  ASSERT_TRUE(std::filesystem::create_directory("sub"));
  ASSERT_EQ(dos::Create(f, "Sub\\work.tmp", 16), 0);
  EXPECT_EQ(dos::Close(f), 0);
  EXPECT_EQ(Listing("sub"), std::vector<std::string>{"WORK.TMP"});
}

TEST_F(DosFiles, RenameNeverReplaces) {
  WriteBytes("zmuser.dat", "source");
  WriteBytes("zmuser.old", "old");
  WriteBytes("RO.BAK", "ro");
  ASSERT_TRUE(hosttest::SetReadOnly("RO.BAK"));

  for (const char* target : {"zmuser.old", "ZMUSER.OLD", "Zmuser.Old", "ro.bak", "ZMUSER.DAT"}) {
    EXPECT_EQ(dos::Rename("ZMUSER.DAT", target), 5) << target;
    EXPECT_EQ(ReadFileBytes("zmuser.dat"), "source") << target;
  }
  EXPECT_EQ(ReadFileBytes("zmuser.old"), "old");
  EXPECT_EQ(ReadFileBytes("RO.BAK"), "ro");
}

TEST_F(DosFiles, RenameUpperCasesNewNamesAndMovesBetweenDirectories) {
  WriteBytes("zmuser.dat", "source");
  ASSERT_TRUE(std::filesystem::create_directory("Backup"));

  EXPECT_EQ(dos::Rename("ZMUSER.DAT", "zmuser.ol1"), 0);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"Backup", "ZMUSER.OL1"}));
  EXPECT_EQ(dos::Rename("zmuser.ol1", "backup\\moved.dat"), 0);
  EXPECT_EQ(Listing("Backup"), std::vector<std::string>{"MOVED.DAT"});
  EXPECT_EQ(ReadFileBytes("Backup/MOVED.DAT"), "source");
  EXPECT_EQ(dos::Rename("BACKUP/moved.dat", "back.dat"), 0);
  EXPECT_EQ(ReadFileBytes("BACK.DAT"), "source");
  // A read-only file may itself be renamed: the attribute guards its contents.
  ASSERT_TRUE(hosttest::SetReadOnly("BACK.DAT"));
  EXPECT_EQ(dos::Rename("back.dat", "ro.dat"), 0);
  EXPECT_TRUE(Exists("RO.DAT"));
}

TEST_F(DosFiles, DeleteFindsTheNameWithoutRegardToCase) {
  WriteBytes("zmuser.new", "x");
  EXPECT_EQ(dos::Delete("ZMUSER.NEW"), 0);
  EXPECT_FALSE(Exists("zmuser.new"));
  EXPECT_EQ(dos::Delete("ZMUSER.NEW"), 2);
}

// ---------------------------------------------------------------- records

TEST_F(DosFiles, AtEndCountsBytesAndShortRecordIs100) {
  WriteBytes("odd.zua", Rec('a') + Rec('b') + "c");  // 33 bytes
  dos::File f;
  ASSERT_EQ(dos::Open(f, "odd.zua", 0x02, 16), 0);
  std::string rec(16, '\0');
  bool eof = true;
  uint64_t n;
  EXPECT_EQ(dos::SizeInRecords(f, n), 0);
  EXPECT_EQ(n, 2u);
  for (char c : {'a', 'b'}) {
    EXPECT_EQ(dos::AtEnd(f, eof), 0);
    EXPECT_FALSE(eof);
    EXPECT_EQ(dos::ReadRecord(f, rec.data()), 0);
    EXPECT_EQ(rec, Rec(c));
  }
  EXPECT_EQ(dos::Position(f, n), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(dos::AtEnd(f, eof), 0);
  EXPECT_FALSE(eof) << "one byte is left";
  EXPECT_EQ(dos::ReadRecord(f, rec.data()), 100);

  // Past the end and on an empty file, a record read is short as well.
  EXPECT_EQ(dos::Seek(f, 5), 0);
  EXPECT_EQ(dos::AtEnd(f, eof), 0);
  EXPECT_TRUE(eof);
  EXPECT_EQ(dos::ReadRecord(f, rec.data()), 100);
  EXPECT_EQ(dos::Close(f), 0);

  WriteBytes("empty.zua", "");
  ASSERT_EQ(dos::Open(f, "empty.zua", 0x02, 16), 0);
  EXPECT_EQ(dos::AtEnd(f, eof), 0);
  EXPECT_TRUE(eof);
  EXPECT_EQ(dos::ReadRecord(f, rec.data()), 100);
}

TEST_F(DosFiles, WritesAndReadsMixAtRecordPositions) {
  dos::File f;
  ASSERT_EQ(dos::Create(f, "mix.zua", 16), 0);
  for (char c : {'a', 'b', 'c'}) ASSERT_EQ(dos::WriteRecord(f, Rec(c).data()), 0);
  std::string rec(16, '\0');
  ASSERT_EQ(dos::Seek(f, 0), 0);
  ASSERT_EQ(dos::ReadRecord(f, rec.data()), 0);  // the cache now holds all three
  ASSERT_EQ(dos::Seek(f, 1), 0);
  ASSERT_EQ(dos::WriteRecord(f, Rec('B').data()), 0);
  ASSERT_EQ(dos::Seek(f, 1), 0);
  ASSERT_EQ(dos::ReadRecord(f, rec.data()), 0);
  EXPECT_EQ(rec, Rec('B')) << "a read after a write sees the write";
  ASSERT_EQ(dos::ReadRecord(f, rec.data()), 0);
  EXPECT_EQ(rec, Rec('c'));
  bool eof = false;
  ASSERT_EQ(dos::AtEnd(f, eof), 0);
  EXPECT_TRUE(eof);
  ASSERT_EQ(dos::WriteRecord(f, Rec('d').data()), 0);  // appended behind the cache
  ASSERT_EQ(dos::Seek(f, 3), 0);
  ASSERT_EQ(dos::ReadRecord(f, rec.data()), 0);
  EXPECT_EQ(rec, Rec('d'));
  EXPECT_EQ(dos::Close(f), 0);
  EXPECT_EQ(ReadFileBytes("MIX.ZUA"), Rec('a') + Rec('B') + Rec('c') + Rec('d'));
}

TEST_F(DosFiles, WriteBehindReachesDiskAtFlushAndClose) {
  dos::File f;
  ASSERT_EQ(dos::Create(f, "work.new", 16), 0);
  dos::SetWriteBehind(f, true);
  for (char c : {'a', 'b', 'c'}) ASSERT_EQ(dos::WriteRecord(f, Rec(c).data()), 0);
  uint64_t pos;
  EXPECT_EQ(dos::Position(f, pos), 0);
  EXPECT_EQ(pos, 3u);
  ASSERT_EQ(FileSize("WORK.NEW"), 0) << "gathered, not written yet";

  dos::FlushAllFiles();  // what the fatal report does before it ends the program
  EXPECT_EQ(ReadFileBytes("WORK.NEW"), Rec('a') + Rec('b') + Rec('c'));

  ASSERT_EQ(dos::WriteRecord(f, Rec('d').data()), 0);
  bool eof = false;
  EXPECT_EQ(dos::AtEnd(f, eof), 0);  // the size includes what is gathered
  EXPECT_TRUE(eof);
  uint64_t size = 0;
  EXPECT_EQ(dos::SizeInRecords(f, size), 0);
  EXPECT_EQ(size, 4u);
  // A write somewhere else first sends out what was gathered for the old place.
  ASSERT_EQ(dos::WriteRecord(f, Rec('e').data()), 0);
  ASSERT_EQ(dos::Seek(f, 0), 0);
  ASSERT_EQ(dos::WriteRecord(f, Rec('A').data()), 0);
  EXPECT_EQ(dos::Close(f), 0);
  EXPECT_EQ(ReadFileBytes("WORK.NEW"), Rec('A') + Rec('b') + Rec('c') + Rec('d') + Rec('e'));
}

// Gathered writes go out in whole pieces of the buffer's size, so records
// that do not divide it are split between two writes: the file must still
// hold every byte in order, also after a seek back and a rewrite.
TEST_F(DosFiles, WriteBehindSplitsRecordsAcrossPiecesWithoutLoss) {
  std::string want;
  dos::File f;
  ASSERT_EQ(dos::Create(f, "SPLIT.NEW", 616), 0);
  dos::SetWriteBehind(f, true);
  for (int i = 0; i < 300; ++i) {
    std::string rec(616, static_cast<char>('A' + i % 26));
    rec[0] = static_cast<char>(i);
    rec[615] = static_cast<char>(i >> 8);
    want += rec;
    ASSERT_EQ(dos::WriteRecord(f, rec.data()), 0) << i;
  }
  const std::string again(616, '#');
  ASSERT_EQ(dos::Seek(f, 106), 0);  // the record that straddles the first 64 KiB
  ASSERT_EQ(dos::WriteRecord(f, again.data()), 0);
  want.replace(106 * 616, 616, again);
  ASSERT_EQ(dos::Close(f), 0);
  EXPECT_EQ(ReadFileBytes("SPLIT.NEW"), want);
}

#if ZEMTRA_POSIX_HOST  // a file size limit
// A size limit that cuts a record in two: the write answers 101 and the
// torn piece is taken back, so the file stays on its record grid.
TEST_F(DosFiles, RecordCutByASizeLimitIsTakenBack) {
  WriteBytes("GRID.DAT", Rec('a'));
  hosttest::Captured c = hosttest::RunCaptured([] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {24, 24};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    dos::File f;
    if (dos::Open(f, "GRID.DAT", dos::kModeReadWriteDenyNone, 16) != 0) return 90;
    if (dos::Seek(f, 1) != 0) return 91;
    const dos::Error e = dos::WriteRecord(f, Rec('b').data());
    uint64_t pos = 99;
    dos::Ignore(dos::Position(f, pos));
    return e == dos::kDiskWrite && pos == 1 ? 0 : 93;
  });
  EXPECT_EQ(c.exitCode, 0);
  EXPECT_EQ(ReadFileBytes("GRID.DAT"), Rec('a'));
}
#endif

TEST_F(DosFiles, OperationsOnAFileNotOpenAnswer103) {
  dos::File f;
  std::string rec(16, '\0');
  uint64_t n;
  bool eof;
  size_t got;
  EXPECT_EQ(dos::ReadRecord(f, rec.data()), 103);
  EXPECT_EQ(dos::ReadRecordFresh(f, rec.data(), got), 103);
  EXPECT_EQ(dos::WriteRecord(f, rec.data()), 103);
  EXPECT_EQ(dos::ReadBlock(f, rec.data(), 4, got), 103);
  EXPECT_EQ(dos::WriteBlock(f, rec.data(), 4, got), 103);
  EXPECT_EQ(dos::Seek(f, 0), 103);
  EXPECT_EQ(dos::Position(f, n), 103);
  EXPECT_EQ(dos::SizeInRecords(f, n), 103);
  EXPECT_EQ(dos::SizeInBytes(f, n), 103);
  EXPECT_EQ(dos::AtEnd(f, eof), 103);
  EXPECT_EQ(dos::Close(f), 103);
  EXPECT_EQ(dos::LockRegion(f, 0, 0, 16), dos::kInvalidHandle);

  // The same after a close, and after an open that failed on a file object
  // that was open before: the failed open leaves it closed.
  WriteBytes("a.dat", Rec('a'));
  ASSERT_EQ(dos::Open(f, "a.dat", 0x02, 16), 0);
  EXPECT_EQ(dos::Close(f), 0);
  EXPECT_EQ(dos::ReadRecord(f, rec.data()), 103);
  ASSERT_EQ(dos::Open(f, "a.dat", 0x02, 16), 0);
  EXPECT_EQ(dos::Open(f, "missing.dat", 0x02, 16), 2);
  EXPECT_EQ(dos::ReadRecord(f, rec.data()), 103);
}

// Another program changes a record behind the read-ahead.
TEST_F(DosFiles, FreshReadSeesOtherWritersWherePlainReadMayNot) {
  WriteBytes("zmuser.zua", Rec('0') + Rec('1') + Rec('2') + Rec('3'));
  dos::File f, other;
  ASSERT_EQ(dos::Open(f, "zmuser.zua", 0x42, 16), 0);
  ASSERT_EQ(dos::Open(other, "ZMUSER.ZUA", 0x42, 16), 0);
  std::string rec(16, '\0');
  ASSERT_EQ(dos::ReadRecord(f, rec.data()), 0);  // fills the read-ahead with all four

  ASSERT_EQ(dos::Seek(other, 2), 0);
  ASSERT_EQ(dos::WriteRecord(other, Rec('X').data()), 0);

  ASSERT_EQ(dos::Seek(f, 2), 0);
  size_t got = 0;
  ASSERT_EQ(dos::ReadRecordFresh(f, rec.data(), got), 0);
  EXPECT_EQ(got, 16u);
  EXPECT_EQ(rec, Rec('X'));
  uint64_t pos;
  EXPECT_EQ(dos::Position(f, pos), 0);
  EXPECT_EQ(pos, 3u);
  // The fresh copy replaced the cached one.
  ASSERT_EQ(dos::Seek(f, 2), 0);
  ASSERT_EQ(dos::ReadRecord(f, rec.data()), 0);
  EXPECT_EQ(rec, Rec('X'));

  // The other program shortens the file: the fresh read is short, and the
  // read-ahead no longer claims the bytes that are gone.
  std::filesystem::resize_file("zmuser.zua", 40);
  ASSERT_EQ(dos::Seek(f, 2), 0);
  ASSERT_EQ(dos::ReadRecordFresh(f, rec.data(), got), 0);
  EXPECT_EQ(got, 8u);
  bool eof = false;
  EXPECT_EQ(dos::AtEnd(f, eof), 0);
  EXPECT_TRUE(eof);
  EXPECT_EQ(dos::ReadRecord(f, rec.data()), 100);
}

TEST_F(DosFiles, FreshReadBeforeTheReadAheadOfAShrunkFile) {
  // The read-ahead holds a stretch far into the file; the file then loses
  // everything and a fresh read is made before that stretch.
  const size_t records = 10000;
  WriteBytes("big.zua", std::string(records * 16, 'b'));
  dos::File f;
  ASSERT_EQ(dos::Open(f, "big.zua", 0x42, 16), 0);
  std::string rec(16, '\0');
  ASSERT_EQ(dos::Seek(f, records - 100), 0);
  ASSERT_EQ(dos::ReadRecord(f, rec.data()), 0);
  std::filesystem::resize_file("big.zua", 0);
  ASSERT_EQ(dos::Seek(f, 0), 0);
  size_t got = 99;
  EXPECT_EQ(dos::ReadRecordFresh(f, rec.data(), got), 0);
  EXPECT_EQ(got, 0u);
  bool eof = false;
  EXPECT_EQ(dos::AtEnd(f, eof), 0);
  EXPECT_TRUE(eof);
}

#if ZEMTRA_POSIX_HOST  // standard input made from descriptors
// ---------------------------------------------------------------- standard input

class DosStdin : public hosttest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    savedStdin_ = ::dup(0);
    ASSERT_GE(savedStdin_, 0);
  }
  void TearDown() override {
    ::dup2(savedStdin_, 0);
    ::close(savedStdin_);
    HostTest::TearDown();
  }
  static void StdinFrom(int fd) {
    ASSERT_GE(::dup2(fd, 0), 0);
    ::close(fd);
  }

 private:
  int savedStdin_ = -1;
};

TEST_F(DosStdin, PipeIsReadToTheEndInPieces) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::fflush(nullptr);
  pid_t writer = ::fork();
  if (writer == 0) {
    // Pieces that do not fit the record size, with pauses between them.
    ::close(p[0]);
    const std::string data = Rec('a') + Rec('b') + "cccc";
    const size_t cuts[] = {0, 5, 20, data.size()};
    for (int i = 0; i < 3; ++i) {
      if (::write(p[1], data.data() + cuts[i], cuts[i + 1] - cuts[i]) < 0) ::_exit(1);
      ::usleep(20000);
    }
    ::_exit(0);
  }
  ::close(p[1]);
  StdinFrom(p[0]);

  dos::File in;
  ASSERT_EQ(dos::OpenStdin(in, 16), 0);
  std::string rec(16, '\0');
  bool eof = true;
  for (char c : {'a', 'b'}) {
    EXPECT_EQ(dos::AtEnd(in, eof), 0);
    EXPECT_FALSE(eof);
    EXPECT_EQ(dos::ReadRecord(in, rec.data()), 0);
    EXPECT_EQ(rec, Rec(c));
  }
  EXPECT_EQ(dos::AtEnd(in, eof), 0);
  EXPECT_FALSE(eof);
  EXPECT_EQ(dos::ReadRecord(in, rec.data()), 100);
  EXPECT_EQ(dos::AtEnd(in, eof), 0);
  EXPECT_TRUE(eof);
  EXPECT_EQ(dos::Close(in), 0);
  EXPECT_GE(::fcntl(0, F_GETFD), 0) << "standard input stays open";
  EXPECT_EQ(hosttest::ExitCode(hosttest::WaitBounded(writer)), 0);
}

TEST_F(DosStdin, NullDeviceIsAtEnd) {
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  StdinFrom(fd);
  dos::File in;
  ASSERT_EQ(dos::OpenStdin(in, 616), 0);
  bool eof = false;
  EXPECT_EQ(dos::AtEnd(in, eof), 0);
  EXPECT_TRUE(eof);
  std::string rec(616, '\0');
  EXPECT_EQ(dos::ReadRecord(in, rec.data()), 100);
}

TEST_F(DosStdin, RegularFileStartsWhereTheShellLeftIt) {
  WriteBytes("users.dat", Rec('a') + Rec('b'));
  int fd = ::open("users.dat", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 16, SEEK_SET), 16);
  StdinFrom(fd);
  dos::File in;
  ASSERT_EQ(dos::OpenStdin(in, 16), 0);
  std::string rec(16, '\0');
  EXPECT_EQ(dos::ReadRecord(in, rec.data()), 0);
  EXPECT_EQ(rec, Rec('b'));
  bool eof = false;
  EXPECT_EQ(dos::AtEnd(in, eof), 0);
  EXPECT_TRUE(eof);
}

// ---------------------------------------------------------------- command tail

#endif

TEST(DosCommandTail, SplitsOnControlCharactersAndBlanksOnly) {
  using V = std::vector<std::string>;
  struct Case {
    std::string tail;
    V want;
  } const cases[] = {
      {"", V{}},
      {"   \t  ", V{}},
      {"ZMUSER.DAT", V{"ZMUSER.DAT"}},
      {"  a   b  ", V{"a", "b"}},
      {"a\tb\rc\nd", V{"a", "b", "c", "d"}},
      {std::string("a\x01" "b\x1F" "c", 5), V{"a", "b", "c"}},
      {std::string("a\0b", 3), V{"a", "b"}},
      {"\"my users.dat\" -q", V{"\"my", "users.dat\"", "-q"}},  // quotes mean nothing
      {"\x7F\xFE\xFF", V{"\x7F\xFE\xFF"}},  // bytes above 20h are word characters
      {"a\x20\x21", V{"a", "!"}},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::SplitCommandTail(c.tail), c.want) << c.tail;
}

#if ZEMTRA_POSIX_HOST  // argv is the command tail only where no raw command line is kept
TEST(DosCommandTail, ArgumentsAreJoinedAndSplitAgain) {
  using V = std::vector<std::string>;
  auto args = [](std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return dos::CommandArgs(static_cast<int>(argv.size()) - 1, argv.data());
  };
  EXPECT_EQ(args({"cvtzua"}), V{});
  EXPECT_EQ(args({"cvtzua", "", "zmuser.dat", "", "-q", ""}), (V{"zmuser.dat", "-q"}));
  EXPECT_EQ(args({"cvtzua", "my users.dat"}), (V{"my", "users.dat"}));
  EXPECT_EQ(args({"cvtzua", "a\tb", " -Q "}), (V{"a", "b", "-Q"}));
  EXPECT_EQ(args({"cvtzua", "\"quoted arg\""}), (V{"\"quoted", "arg\""}));
}
#endif

TEST(DosCp437, TerminalTextShowsBytesNeverSendsControls) {
  struct Case {
    std::string in, utf8, other;
  };
  const std::vector<Case> cases = {
      {"plain 1~", "plain 1~", "plain 1~"},
      {"\xFE ok", "\u25A0 ok", "\xFE ok"},
      {"\x80\x9B\xB0\xE1\xFF", "\u00C7\u00A2\u2591\u00DF\u00A0", "\x80\x9B\xB0\xE1\xFF"},
      // A clear-screen and a title sequence in a user name.
      {"A\x1B[2J\x1B]0;x\x07" "B", "A\u2190[2J\u2190]0;x\u2022B", "A?[2J?]0;x?B"},
      {std::string("\x00\x01\x1F\x7F", 4), " \u263A\u25BC\u2302", "????"},
      // Only the pair is a line end; a lone CR or LF would move the cursor.
      {"a\r\nb", "a\r\nb", "a\r\nb"},
      {"a\rb\nc", "a\u266Ab\u25D9c", "a?b?c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(dos::TerminalText(c.in, true), c.utf8);
    EXPECT_EQ(dos::TerminalText(c.in, false), c.other);
  }
}

}  // namespace

namespace {

// A program that ends normally while a file object of static storage is
// still open: the file is closed at exit with what it gathered written out,
// whatever order the statics of the host layer were made in. The test runs
// itself in a fresh process so that this file object is the first one ever
// opened there.
TEST(DosExit, StaticFileLeftOpenAtExit) {
  if (std::getenv("ZEMTRA_EXIT_CHILD") != nullptr) {
    static dos::File work;
    ASSERT_EQ(dos::Create(work, "left.new", 4), 0);
    dos::SetWriteBehind(work, true);
    ASSERT_EQ(dos::WriteRecord(work, "left"), 0);
    return;
  }
  namespace fs = std::filesystem;
  std::random_device seed;
  fs::path dir;
  for (int tries = 0; dir.empty() && tries < 100; ++tries) {
    const fs::path d = fs::temp_directory_path() / ("zemtra-exit-" + std::to_string(seed()));
    std::error_code ec;
    if (fs::create_directory(d, ec)) dir = d;
  }
  ASSERT_FALSE(dir.empty());
  const int code = hosttest::RunTestAgain(dir.string(), "ZEMTRA_EXIT_CHILD");
  const std::string left = ReadFileBytes((dir / "LEFT.NEW").string());
  fs::remove_all(dir);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(left, "left");
}

}  // namespace
