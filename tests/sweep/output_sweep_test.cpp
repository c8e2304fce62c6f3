// tests/sweep/output_sweep_test.cpp: every program on every kind of board with standard
// output and standard error in each failing state, one row a board and command.
//
// Each row runs with every pair of output states (good, closed, a pipe whose
// reader has gone or goes after the first bytes, /dev/full, a hung-up
// terminal) but both good: the run ends with a status, never a signal, a hang
// or a sanitizer report; a message channel that fails at once gives its
// error as the status and no file changes; the files left are a state a
// clean run leaves, and the next run with good outputs leaves what a clean
// run from there leaves.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/arearec.h"
#include "tests/blackbox/harness.h"
#include "tests/sweep/output_states.h"
#include "tests/sweep/promises.h"

namespace {

using blackbox::ScratchDir;
using sweep::Files;
using sweep::Output;

enum class Board {
  Empty,      // nothing at all
  Old,        // a 2.27 ZMUSER.DAT and the area index
  Converted,  // after zmucvt6: the 3.00 ZMUSER.DAT, ZMUSER.OLD, the area index
  Free,       // and a ZMUSER.ZUA with free records in it
  NoIndex,    // the same without the area index
};

struct Boards {
  Files old, converted, free;
};

// A month after the migration, some users' selections are fewer: cvtzua
// over the month's user file frees their records.
const Boards& TheBoards() {
  static const Boards boards = [] {
    Boards b;
    const ScratchDir gen;
    const auto made = blackbox::Run(blackbox::Bin("gensample"), {gen.path(), "24", "--month"}, {});
    EXPECT_EQ(made.status, 0) << made.err;
    const std::string old = gen.Read("ZMUSER.DAT"), month = gen.Read("ZMUSER.MTH");
    b.old = {{"ZMUSER.DAT", old}, {"ZMAREAS.ADX", gen.Read("ZMAREAS.ADX")}};
    b.converted = b.old;
    b.converted["ZMUSER.DAT"] = sweep::Converted(old);
    b.converted["ZMUSER.OLD"] = old;

    const ScratchDir d;
    blackbox::RunOptions opt;
    opt.cwd = d.path();
    d.Write("ZMUSER.DAT", b.converted["ZMUSER.DAT"]);
    EXPECT_EQ(blackbox::Run(blackbox::Bin("cvtzua"), {"ZMUSER.DAT", "-Q"}, opt).status, 0);
    d.Write("ZMUSER.DAT", month);
    EXPECT_EQ(blackbox::Run(blackbox::Bin("cvtzua"), {"ZMUSER.DAT", "-Q"}, opt).status, 0);
    b.free = b.converted;
    b.free["ZMUSER.ZUA"] = d.Read("ZMUSER.ZUA");
    return b;
  }();
  return boards;
}

Files FilesOf(Board board) {
  const Boards& b = TheBoards();
  switch (board) {
    case Board::Empty: return {};
    case Board::Old: return b.old;
    case Board::Converted: return b.converted;
    case Board::Free: return b.free;
    case Board::NoIndex: {
      Files f = b.free;
      f.erase("ZMAREAS.ADX");
      return f;
    }
  }
  return {};
}

struct Row {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  Board board;
  const char* stdinName = "";  // a file of the board as standard input
  std::vector<std::pair<std::string, std::string>> env = {};
};

// A row is named by its name alone in the test's messages.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const std::vector<std::pair<std::string, std::string>> kPerUserUnshared = {
    {"ZEMTRA_CVTZUA_ENGINE", "peruser"}, {"ZEMTRA_SHARE", "0"}};

const Row kRows[] = {
    {"zmucvt6_no_arguments", "zmucvt6", {}, Board::Empty},
    {"zmucvt6_help", "zmucvt6", {"--help"}, Board::Empty},
    {"zmucvt6_version", "zmucvt6", {"--version"}, Board::Empty},
    {"zmucvt6_missing_file", "zmucvt6", {"ZMUSER.DAT"}, Board::Empty},
    {"zmucvt6_old_board", "zmucvt6", {"ZMUSER.DAT"}, Board::Old},
    {"zmucvt6_old_board_unshared", "zmucvt6", {"ZMUSER.DAT"}, Board::Old, "", {{"ZEMTRA_SHARE", "0"}}},
    {"zmucvt6_converted_board", "zmucvt6", {"ZMUSER.DAT"}, Board::Converted},
    {"zmucvt6_free_records", "zmucvt6", {"ZMUSER.DAT"}, Board::Free},

    {"cvtzua_no_arguments", "cvtzua", {}, Board::Empty},
    {"cvtzua_help", "cvtzua", {"--help"}, Board::Empty},
    {"cvtzua_version", "cvtzua", {"--version"}, Board::Empty},
    {"cvtzua_missing_file", "cvtzua", {"ZMUSER.DAT", "-Q"}, Board::Empty},
    {"cvtzua_old_board", "cvtzua", {"ZMUSER.DAT", "-Q"}, Board::Old},
    {"cvtzua_old_board_per_user_unshared", "cvtzua", {"ZMUSER.DAT", "-Q"}, Board::Old, "", kPerUserUnshared},
    {"cvtzua_old_board_on_standard_input", "cvtzua", {}, Board::Old, "ZMUSER.DAT"},
    {"cvtzua_converted_board", "cvtzua", {"ZMUSER.DAT"}, Board::Converted},
    {"cvtzua_converted_board_per_user", "cvtzua", {"ZMUSER.DAT"}, Board::Converted, "",
     {{"ZEMTRA_CVTZUA_ENGINE", "peruser"}}},
    {"cvtzua_free_records_quiet", "cvtzua", {"ZMUSER.DAT", "-Q"}, Board::Free},
    {"cvtzua_free_records_unshared", "cvtzua", {"ZMUSER.DAT"}, Board::Free, "", {{"ZEMTRA_SHARE", "0"}}},
    {"cvtzua_free_records_per_user_unshared", "cvtzua", {"ZMUSER.DAT", "-Q"}, Board::Free, "", kPerUserUnshared},
    {"cvtzua_free_records_on_standard_input", "cvtzua", {}, Board::Free, "ZMUSER.DAT"},

    {"zuapack_no_arguments", "zuapack", {}, Board::Empty},
    {"zuapack_own_help", "zuapack", {"?"}, Board::Empty},
    {"zuapack_help", "zuapack", {"--help"}, Board::Empty},
    {"zuapack_version", "zuapack", {"--version"}, Board::Empty},
    {"zuapack_missing_file", "zuapack", {}, Board::Converted},
    {"zuapack_missing_index", "zuapack", {}, Board::NoIndex},
    {"zuapack_old_board", "zuapack", {}, Board::Old},
    {"zuapack_free_records", "zuapack", {}, Board::Free},
    {"zuapack_free_records_unshared", "zuapack", {}, Board::Free, "", {{"ZEMTRA_SHARE", "0"}}},
};

sweep::BoardRun RunOf(const Row& row) {
  sweep::BoardRun b;
  b.program = row.program;
  b.args = row.args;
  b.env = row.env;
  b.files = FilesOf(row.board);
  b.stdinName = row.stdinName;
  // cvtzua's user file, when it is one of 3.00 users: a run cut between
  // users leaves the state of a clean run over the first users.
  const bool byName = !row.args.empty() && row.args[0] == "ZMUSER.DAT";
  if (b.program == "cvtzua" && (row.board == Board::Converted || row.board == Board::Free) &&
      (byName || b.stdinName == "ZMUSER.DAT"))
    b.userFile = "ZMUSER.DAT";
  return b;
}

class OutputSweep : public ::testing::TestWithParam<Row> {};

TEST_P(OutputSweep, EveryRunEndsWithAStatusAndLeavesWholeFiles) {
  const Row& row = GetParam();
  sweep::Expectations x(RunOf(row));
  if (row.board == Board::Free && x.Board().files.count("ZMUSER.ZUA") != 0) {
    const std::string& zua = x.Board().files.at("ZMUSER.ZUA");
    bool anyFree = false;
    for (size_t at = 0; at + 16 <= zua.size(); at += 16)
      anyFree = anyFree || common::AreaIsFree(reinterpret_cast<const uint8_t*>(zua.data() + at));
    ASSERT_TRUE(anyFree) << "the board has no free records";
  }
  const sweep::Outcome& clean = x.Clean();
  ASSERT_NE(clean.status, -1);
  for (Output out : sweep::kAllOutputs) {
    for (Output err : sweep::kAllOutputs) {
      if (out == Output::Good && err == Output::Good) continue;
      SCOPED_TRACE("standard output " + std::string(sweep::OutputName(out)) + ", standard error " +
                   std::string(sweep::OutputName(err)));
      const ScratchDir d;
      for (const auto& [name, bytes] : x.Board().files) d.Write(name, bytes);
      sweep::OutputRunOptions opt;
      opt.cwd = d.path();
      opt.env = row.env;
      opt.out = out;
      opt.err = err;
      if (*row.stdinName != '\0') opt.stdinFile = d / row.stdinName;
      const sweep::OutputRun run = sweep::RunWithOutputs(blackbox::Bin(row.program), row.args, opt);
      for (const std::string& b : x.Check(run, out, err, sweep::Snapshot(d))) ADD_FAILURE() << b;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, OutputSweep, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
