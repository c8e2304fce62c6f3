// tests/sweep/history_test.cpp: the history check: a mail program's writes survive the utilities.
//
// zpeer mailhist, a mail program, rewrites its users' records under record
// locks and appends new ones, logging every value it wrote; beside it, round
// after round, the sysop's selections change and cvtzua (both engines) and
// zuapack run. At the end every logged write is in the file or was
// overwritten by a later logged write of the same record, no record of the
// mail program is lost or doubled, and cvtzua's users have what their last
// selections ask for. Each protocol the programs meet (ours; on POSIX a DOS
// program in dosemu2 and in DOSBox-X), with the file opened once (a node
// always logged in) and opened for every write.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/arearec.h"
#include "cvtzua/namecrc.h"
#include "tests/blackbox/harness.h"
#include "tests/sweep/mail_history.h"
#include "tests/sweep/peer_session.h"

namespace {

using blackbox::ScratchDir;

constexpr int kMailUsers = 8, kOurUsers = 30, kRoundsBeside = 20;

// How the mail program reaches the file: its zpeer protocol argument.
struct Protocol {
  const char* name;
  std::string (*argument)();
};
const Protocol kProtocols[] = {
    {"ours", [] { return std::string("ours"); }},
#ifndef _WIN32
    {"dosemu", [] {
       const char* tree = std::getenv("ZEMTRA_DOSEMU2_DIR");
       return std::string("dosemu:") + (tree != nullptr && *tree != 0 ? tree : "/tmp/dosemu2-history");
     }},
    {"dosboxx", [] { return std::string("dosboxx"); }},
#endif
};

struct Case {
  size_t protocol;
  bool once;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(kProtocols[info.param.protocol].name) + (info.param.once ? "OpenedOnce" : "OpenedForEveryWrite");
}

struct Logged {
  std::map<std::pair<uint32_t, uint16_t>, uint32_t> last;  // the record's last value
  size_t lines = 0;
};

Logged ReadLog(const std::string& path) {
  Logged l;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    char what = 0;
    unsigned crc = 0, area = 0, value = 0;
    if (std::sscanf(line.c_str(), "%c %x %x %x", &what, &crc, &area, &value) != 4) continue;
    l.last[{crc, static_cast<uint16_t>(area)}] = value;
    ++l.lines;
  }
  return l;
}

size_t LogLines(const std::string& path) { return ReadLog(path).lines; }

class History : public ::testing::TestWithParam<Case> {};

TEST_P(History, EveryWriteOfTheMailProgramSurvivesRoundsOfCvtzuaAndZuapack) {
  const Case c = GetParam();
  ScratchDir dir;
  std::mt19937 rng(2710 + static_cast<unsigned>(c.protocol) * 2 + c.once);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  // The mail program's records (values 0 at the start), free ones, and
  // what an earlier cvtzua left, shuffled.
  std::vector<std::string> recs;
  Logged want;
  for (int u = 0; u < kMailUsers; ++u)
    for (uint16_t a = 0; a < 4; ++a) {
      recs.push_back(blackbox::AreaRecord(0, mailhist::kMailCrc + u, a));
      want.last[{mailhist::kMailCrc + u, a}] = 0;
    }
  std::vector<std::string> names;
  for (int u = 0; u < kOurUsers; ++u) names.push_back("History user " + std::to_string(u));
  for (int n = 0; n < 150; ++n)
    recs.push_back(pick(0, 2) == 0 ? blackbox::AreaRecord(0xFFFF, 1, 1)
                                   : blackbox::AreaRecord(0, cvtzua::NameCrc(names[pick(0, kOurUsers - 1)]),
                                                          static_cast<uint16_t>(pick(0, 255))));
  std::shuffle(recs.begin(), recs.end(), rng);
  std::string zua;
  for (const auto& r : recs) zua += r;
  dir.Write("ZMUSER.ZUA", zua);
  dir.Write("ZMAREAS.ADX", std::string(64, '\0'));

  const std::string log = dir.path() + "/MAIL.LOG", stop = dir.path() + "/STOP";
  peertest::PeerSession mail({"mailhist", kProtocols[c.protocol].argument(), "ZMUSER.ZUA", std::to_string(kMailUsers),
                              c.once ? "ONCE" : "EACH", log, stop},
                             dir.path());
  ASSERT_NE(mail.Answer(20000), -1) << "the mail program never wrote";

  blackbox::RunOptions opt;
  opt.cwd = dir.path();
  opt.env = {{"ZEMTRA_SHARE", "1"}};
  opt.timeoutSeconds = 60;
  std::vector<std::set<uint16_t>> selected(kOurUsers), flagged(kOurUsers);
  int beside = 0, rounds = 0;
  int packs = 0, packsRefused = 0;  // zuapack's replacements made and refused
  while (beside < kRoundsBeside && rounds < 3 * kRoundsBeside) {
    ++rounds;
    const size_t before = LogLines(log);
    // The sysop changes some selections.
    std::string users;
    for (int u = 0; u < kOurUsers; ++u) {
      if (rounds == 1 || pick(0, 3) == 0) {
        selected[u].clear();
        flagged[u].clear();
        for (int n = pick(0, 30); n > 0; --n) selected[u].insert(static_cast<uint16_t>(pick(0, 255)));
        for (uint16_t a : selected[u])
          if (pick(0, 3) == 0) flagged[u].insert(a);
      }
      users += blackbox::UserRecord300(names[u], {selected[u].begin(), selected[u].end()},
                                       {flagged[u].begin(), flagged[u].end()});
    }
    dir.Write("ZMUSER.DAT", users);
    blackbox::RunOptions run = opt;
    run.env.push_back({"ZEMTRA_CVTZUA_ENGINE", rounds % 2 == 0 ? "peruser" : "indexed"});
    const blackbox::RunResult r = blackbox::Run(blackbox::Bin("cvtzua"), {"ZMUSER.DAT", "-Q"}, run);
    ASSERT_EQ(r.status, 0) << "round " << rounds << ": " << r.out << r.err;
    ASSERT_EQ(r.out.find("NOT UPDATED"), std::string::npos) << r.out;
    // Beside a holder that never lets go, the updates go on without waiting for it.
    if (c.once) {
      EXPECT_EQ(r.err.find("waiting up to"), std::string::npos) << r.err;
    }
    // zuapack replaces the file, which DOS refuses while a program keeps it
    // open: only beside a mail program that lets it go between writes.
    // A mail program that opened the file meanwhile may have written into
    // it during the copy: the replacement is then refused (5, ZMUSER.ZUA
    // as it is, its copy left as ZMUSER.NEW), and the sysop's remedy is to
    // delete the copy and pack again later.
    if (!c.once) {
      const blackbox::RunResult p = blackbox::Run(blackbox::Bin("zuapack"), {}, opt);
      if (p.status == 5 && p.out.find("Runtime error 005 at 000B:") != std::string::npos && dir.Exists("ZMUSER.NEW")) {
        std::filesystem::remove(dir / "ZMUSER.NEW");
        ++packsRefused;
      } else {
        ASSERT_EQ(p.status, 0) << "round " << rounds << ": " << p.out << p.err;
        ++packs;
      }
    }
    if (LogLines(log) > before) ++beside;
  }
  dir.Write("STOP", "");
  EXPECT_NE(mail.Answer(30000), -1) << "the mail program did not end";  // "done N"
  EXPECT_EQ(mail.Stop(), 0) << "the mail program lost a record of its own or failed";
  ASSERT_GE(beside, kRoundsBeside) << "too few rounds beside the mail program's writes: the check proves nothing";
  if (!c.once) {
    EXPECT_GT(packs, 0) << "no round packed (" << packsRefused << " replacements refused): zuapack was not checked";
  }

  const Logged got = ReadLog(log);
  for (const auto& [key, value] : got.last) want.last[key] = value;
  const std::string end = dir.Read("ZMUSER.ZUA");
  ASSERT_EQ(end.size() % 16, 0u);
  std::map<std::pair<uint32_t, uint16_t>, std::vector<uint32_t>> found;
  std::map<uint32_t, std::multiset<std::pair<uint16_t, uint16_t>>> ours;
  for (size_t at = 0; at < end.size(); at += 16) {
    const auto rec = common::DecodeAreaRec(reinterpret_cast<const uint8_t*>(end.data() + at));
    if (rec.status == common::kStatusFree) continue;
    if (rec.nameCrc >= mailhist::kMailCrc && rec.nameCrc < mailhist::kMailCrc + kMailUsers) {
      found[{rec.nameCrc, rec.areaNumber}].push_back(rec.long12);
    } else {
      ours[rec.nameCrc].insert({rec.areaNumber, rec.areaFlags});
    }
  }
  for (const auto& [key, value] : want.last) {
    SCOPED_TRACE("mail record of " + std::to_string(key.first - mailhist::kMailCrc) + ", area " +
                 std::to_string(key.second));
    ASSERT_EQ(found[key].size(), 1u) << "lost or doubled";
    EXPECT_EQ(found[key][0], value) << "a logged write is gone";
  }
  EXPECT_EQ(found.size(), want.last.size()) << "records of the mail program nobody wrote";
  for (int u = 0; u < kOurUsers; ++u) {
    std::multiset<std::pair<uint16_t, uint16_t>> w;
    for (uint16_t a : selected[u]) w.insert({a, flagged[u].count(a) ? 1 : 0});
    EXPECT_EQ(ours[cvtzua::NameCrc(names[u])], w) << names[u];
  }
  std::printf("history (%s, %s): %d rounds, %d beside the mail program's writes, %zu writes logged, %zu mail records\n",
              kProtocols[c.protocol].name, c.once ? "opened once" : "opened for every write", rounds, beside,
              got.lines, want.last.size());
}

std::vector<Case> Cases() {
  std::vector<Case> v;
  for (size_t p = 0; p < std::size(kProtocols); ++p)
    for (const bool once : {true, false}) v.push_back({p, once});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Protocols, History, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
