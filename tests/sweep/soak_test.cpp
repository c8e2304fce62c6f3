// tests/sweep/soak_test.cpp: the concurrency soak.
//
// Several cvtzua processes at once over one ZMUSER.ZUA, each with its own
// users, while peers hold deny-write opens and record locks for short random
// times. At the end every user has exactly the records its sets ask for and
// no record of anyone else is lost, changed or doubled.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cvtzua/namecrc.h"
#include "common/arearec.h"
#include "common/userrec.h"
#include "tests/blackbox/harness.h"

namespace {

using blackbox::ScratchDir;

// Runs several cvtzua processes against one shared area file while zpeer processes keep taking
// deny-write opens and record locks on it. Soak makes random users and starting records, gives
// each process a user file of its own, and starts one thread for each builder and for each peer.
// Results are read only after all threads are joined. The final file is then compared with the
// start for foreign owners and with the users' sets for the rest, and the counts are printed.
struct SoakUser {
  std::string name;
  std::set<uint16_t> selected, flagged;
};

std::string Rec(uint16_t status, uint32_t crc, uint16_t area) {
  return blackbox::AreaRecord(status, crc, area);
}

std::string UserRecord(const SoakUser& u) {
  return blackbox::UserRecord300(u.name, {u.selected.begin(), u.selected.end()},
                                 {u.flagged.begin(), u.flagged.end()});
}

// Sums the values of lines with the same name, so "lock 3" and "lock 4" give 7. A file that cannot
// be opened gives an empty map.
std::map<std::string, unsigned long> ReadCounts(const std::string& path) {
  std::map<std::string, unsigned long> c;
  std::ifstream in(path);
  std::string k;
  unsigned long n;
  while (in >> k >> n) c[k] += n;
  return c;
}

void Soak(bool large) {
  constexpr int kProcesses = 4, kUsersEach = 40, kRounds = 3;
  constexpr uint32_t kForeign = 0x0BADF00D;
  // The seeds are fixed, so the same library build makes the same users and records each time;
  // only the interleaving of the processes varies.
  std::mt19937 rng(large ? 20261222 : 19941001);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  ScratchDir dir;
  std::vector<std::vector<SoakUser>> users(kProcesses);
  std::vector<std::string> records;  // ZMUSER.ZUA at the start, one entry a record
  for (int p = 0; p < kProcesses; ++p)
    for (int u = 0; u < kUsersEach; ++u) {
      SoakUser su{"Soak user " + std::to_string(p) + "-" + std::to_string(u), {}, {}};
      // Up to 40 draws go into a set, so a repeated area counts once and a user may end with
      // fewer, or with none.
      for (int n = pick(0, 40); n > 0; --n) su.selected.insert(static_cast<uint16_t>(pick(0, 255)));
      for (uint16_t a : su.selected)
        if (pick(0, 3) == 0) su.flagged.insert(a);
      // The leftovers are drawn without looking at the selection, so they can be unwanted or
      // doubled, and the builder has to replace them.
      for (int n = pick(0, 8); n > 0; --n)  // what an earlier run left
        records.push_back(Rec(0, cvtzua::NameCrc(su.name), static_cast<uint16_t>(pick(0, 255))));
      users[p].push_back(su);
    }
  // The large start adds 4200 records, 67200 bytes, and so passes 65535 whatever the users add.
  // About one in five is free, and the rest belong to foreign owners whose records must survive.
  for (int n = large ? 4200 : 300; n > 0; --n)
    records.push_back(pick(0, 4) == 0 ? Rec(0xFFFF, static_cast<uint32_t>(pick(1, 1000)), 1)
                                      : Rec(0, kForeign + static_cast<uint32_t>(pick(0, 50)),
                                            static_cast<uint16_t>(pick(0, 255))));
  // Shuffling scatters each user's old records among those of the other processes, so the builders
  // work in the same stretches of the file.
  std::shuffle(records.begin(), records.end(), rng);
  std::string start;
  for (const auto& r : records) start += r;
  dir.Write("ZMUSER.ZUA", start);
  for (int p = 0; p < kProcesses; ++p) {
    std::string file;
    for (const auto& u : users[p]) file += UserRecord(u);
    dir.Write("USERS" + std::to_string(p) + ".DAT", file);
  }

  // Each process runs its users kRounds times: the later rounds find the
  // records in place and must leave them so, however the others interleave.
  std::vector<std::vector<blackbox::RunResult>> results(kProcesses);
  // Tells the peers when to stop: each builder thread takes one off after its last round, and a
  // peer starts no new run once it reads zero.
  std::atomic<int> running{kProcesses};
  std::vector<std::thread> builders;
  // p is captured by value because the loop goes on while the thread runs. Each thread appends
  // only to its own results[p], and the outer vector keeps its size, so no lock is needed.
  for (int p = 0; p < kProcesses; ++p)
    builders.emplace_back([&, p] {
      blackbox::RunOptions opt;
      opt.cwd = dir.path();
      opt.env = {{"ZEMTRA_SHARE", "1"}, {"ZEMTRA_FAULT_COUNTS", dir.path() + ".counts"}};
      opt.timeoutSeconds = 240;
      for (int round = 0; round < kRounds; ++round)
        results[p].push_back(
            blackbox::Run(blackbox::Bin("cvtzua"), {"USERS" + std::to_string(p) + ".DAT", "-Q"}, opt));
      --running;
    });
  std::atomic<unsigned long> holds{0}, refusals{0}, peerRuns{0};
  std::vector<std::thread> peers;
  // Counts the records at the start, so every lock a peer asks for lies on one of these and never
  // on a record appended later.
  const unsigned recs = static_cast<unsigned>(start.size() / 16);
  for (int q = 0; q < 2; ++q)
    peers.emplace_back([&, q] {
      // Each peer has its own generator, as one shared by both threads would need a lock.
      std::mt19937 peerRng(7 + q);
      for (int n = 0; running > 0 && n < 400; ++n) {
        blackbox::RunOptions opt;
        opt.cwd = dir.path();
        opt.env = {{"ZEMTRA_SHARE", "1"}};
        opt.timeoutSeconds = 10;
        // The hold lasts between 2 and 21 milliseconds.
        const std::string ms = std::to_string(2 + peerRng() % 20);
        auto r = peerRng() % 2 == 0
                     ? blackbox::Run(blackbox::Bin("zpeer"), {"denywrite", "ZMUSER.ZUA", ms}, opt)
                     : blackbox::Run(blackbox::Bin("zpeer"),
                                     {"lock", "ZMUSER.ZUA", std::to_string(peerRng() % recs), ms}, opt);
        ++peerRuns;
        // Output that begins with "held" counts as a hold; anything else, a timeout included, is
        // counted as a refusal.
        if (r.out.rfind("held", 0) == 0) ++holds;
        else ++refusals;
      }
    });
  // The builders are joined first: once they are done running is zero, and the peers leave after
  // the run they are in.
  for (auto& t : builders) t.join();
  for (auto& t : peers) t.join();

  for (int p = 0; p < kProcesses; ++p)
    for (const auto& r : results[p]) {
      EXPECT_EQ(r.status, 0) << "process " << p << ": " << r.out;
      EXPECT_FALSE(r.timedOut);
    }
  const std::string end = dir.Read("ZMUSER.ZUA");
  // These are assertions, which leave the function, because the loops below step by 16 and compare
  // the end at offsets taken from the start.
  ASSERT_EQ(end.size() % 16, 0u);
  ASSERT_GE(end.size(), start.size());
  std::set<uint32_t> ours;
  for (const auto& g : users)
    for (const auto& u : g) ours.insert(cvtzua::NameCrc(u.name));
  unsigned long foreignKept = 0;
  for (size_t at = 0; at < start.size(); at += 16) {
    auto rec = common::DecodeAreaRec(reinterpret_cast<const uint8_t*>(start.data() + at));
    // Only records in use by owners outside the soak are held to their bytes and place; free ones
    // may have been taken by a builder.
    if (rec.status != common::kStatusFree && ours.count(rec.nameCrc) == 0) {
      ASSERT_EQ(end.substr(at, 16), start.substr(at, 16)) << "foreign record changed at " << at;
      ++foreignKept;
    }
  }
  // A multiset for each owner, so an area written twice by competing processes shows up as a
  // difference.
  std::map<uint32_t, std::multiset<std::pair<uint16_t, uint16_t>>> got;
  for (size_t at = 0; at < end.size(); at += 16) {
    auto rec = common::DecodeAreaRec(reinterpret_cast<const uint8_t*>(end.data() + at));
    if (rec.status != common::kStatusFree && ours.count(rec.nameCrc))
      got[rec.nameCrc].insert({rec.areaNumber, rec.areaFlags});
  }
  for (const auto& g : users)
    for (const auto& u : g) {
      std::multiset<std::pair<uint16_t, uint16_t>> want;
      for (uint16_t a : u.selected) want.insert({a, u.flagged.count(a) ? 1 : 0});
      // A user without records gets an empty set from the map, which is right when nothing was
      // selected.
      EXPECT_EQ(got[cvtzua::NameCrc(u.name)], want) << u.name;
    }
  // A name that was never counted reads as 0 in the summary below. The numbers are printed for
  // information and not tested.
  auto counts = ReadCounts(dir.path() + ".counts");
  std::printf("soak (%s start): %d processes x %d rounds, %d users, %zu records at start, %zu at "
              "the end, %lu foreign kept; peers: %lu runs, %lu held, %lu refused; builders: %lu "
              "lock calls, %lu opens refused by sharing, %lu locks refused\n",
              large ? "large" : "small", kProcesses, kRounds, kProcesses * kUsersEach,
              start.size() / 16, end.size() / 16, foreignKept, peerRuns.load(), holds.load(),
              refusals.load(), counts["lock"],
              counts["share-refused"], counts["lock-refused"]);
  std::remove((dir.path() + ".counts").c_str());
}

TEST(Soak, BuildersAndPeersOnSmallFile) { Soak(false); }
TEST(Soak, BuildersAndPeersOnLargeFile) { Soak(true); }

}  // namespace
