// tests/fuzz/fuzz_test.cpp: a seeded mutation fuzzer over the built programs' input files and command tails.
//
// Each program runs for a fixed time (ZEMTRA_FUZZ_SECONDS, 20 s by default;
// ZEMTRA_FUZZ_RUNS runs instead, for an exact replay) on small boards mutated
// from a few seeds with a fixed seed (ZEMTRA_FUZZ_SEED, 1 by default). The
// inputs depend on the seed alone, never on timing or results, so a seed and
// a run count replay a failure; the failing board is also written out, with
// its tail, and its path printed. A byte of each case picks the state of
// standard output and of standard error (good most often; closed, a pipe whose
// reader goes at once or after the first bytes, /dev/full, a hung-up
// terminal). What is checked holds for any input: no crash, no sanitizer
// report, no hang, an exit status of the README's table, and no lost data;
// with an output that fails, the files are a state a clean run leaves and
// the next clean run leaves what a clean run from there leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/arearec.h"
#include "common/userrec.h"
#include "cvtzua/namecrc.h"
#include "tests/blackbox/harness.h"
#include "tests/sweep/output_states.h"
#include "tests/sweep/promises.h"

namespace {

using blackbox::AreaRecord;
using blackbox::ScratchDir;
using sweep::Files;

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::strtol(v, nullptr, 10);
}

// The statuses of the README's table; anything else (128 + signal among them) is a fault.
const std::set<int> kDocumentedStatus = {0, 1, 2, 3, 4, 5, 17, 33, 100, 101, 103, 150, 152, 162, 167};

class Rng {
 public:
  explicit Rng(uint64_t seed) : gen_(seed) {}
  // Modulo, not a std distribution: the same inputs from a seed on every library.
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(gen_() % n); }
  bool OneIn(size_t n) { return Below(n) == 0; }
  uint8_t Byte() { return static_cast<uint8_t>(gen_()); }

 private:
  std::mt19937_64 gen_;
};

// One run's input: the starting files, the command tail, the environment and
// the states of standard output and standard error.
struct Case {
  Files files;
  std::vector<std::string> tail;
  std::vector<std::pair<std::string, std::string>> env;
  sweep::Output out = sweep::Output::Good;
  sweep::Output err = sweep::Output::Good;
  bool OutputsGood() const { return out == sweep::Output::Good && err == sweep::Output::Good; }
};

// A byte's half as an output state: good eleven times in sixteen, so that
// most runs still reach the code behind their messages.
sweep::Output OutputOf(unsigned nibble) {
  static const sweep::Output kFailing[] = {sweep::Output::Closed, sweep::Output::PipeClosed, sweep::Output::PipeCut,
                                           sweep::Output::Full, sweep::Output::HungUp};
  return nibble < 11 ? sweep::Output::Good : kFailing[nibble - 11];
}

// Offsets of length bytes, counts and status words, where a tweak reaches
// the code that trusts them (the other bytes get plain flips).
struct Layout {
  size_t recordSize = 0;
  std::vector<size_t> fields;  // offsets inside a record
};
const Layout kLayout227{common::kUserRec227Size,
                        {common::kUserName227Offset, common::kText39_227Offset,
                         common::kEntryCount227Offset, common::kEntries227Offset,
                         common::kText643_227Offset}};
const Layout kLayout300{common::kUserRec300Size,
                        {common::kSignature300Offset, common::kSignature300Offset + 1,
                         common::kUserName300Offset, common::kText92_300Offset,
                         common::kEntryCount300Offset, common::kEntries300Offset,
                         common::kText520_300Offset}};
const Layout kLayoutZua{common::kUserAreaRecSize,
                        {common::kAreaStatusOffset, common::kAreaStatusOffset + 1,
                         common::kAreaNumberOffset, common::kAreaFlagsOffset}};

void Mutate(Rng& r, std::string& s, const Layout& layout, const std::vector<std::string>& donors) {
  static const uint8_t kInteresting[] = {0x00, 0x01, 0x23, 0x24, 0x3F, 0x7F, 0x80, 0xFE, 0xFF};
  switch (r.Below(8)) {
    case 0:  // bit flip
      if (!s.empty()) s[r.Below(s.size())] ^= static_cast<char>(1u << r.Below(8));
      break;
    case 1:  // an interesting byte anywhere
      if (!s.empty()) s[r.Below(s.size())] = static_cast<char>(kInteresting[r.Below(sizeof kInteresting)]);
      break;
    case 2:  // truncation, often to a record boundary give or take one
      if (!s.empty()) {
        size_t at = r.Below(s.size() + 1);
        if (r.OneIn(2) && layout.recordSize != 0) {
          at = at / layout.recordSize * layout.recordSize + r.Below(3);
          at = std::min(s.size(), at > 0 ? at - 1 : at);
        }
        s.resize(at);
      }
      break;
    case 3: {  // extension: zeros, random bytes or a repeat of a piece
      const size_t n = r.OneIn(2) && layout.recordSize != 0 ? layout.recordSize : 1 + r.Below(40);
      std::string add;
      const size_t kind = r.Below(3);
      for (size_t i = 0; i < n; ++i) add += kind == 0 ? '\0' : static_cast<char>(r.Byte());
      if (kind == 2 && !s.empty()) add = s.substr(r.Below(s.size()), n);
      s.insert(r.Below(s.size() + 1), add);
      break;
    }
    case 4: {  // splice a piece of another seed in
      const std::string& d = donors[r.Below(donors.size())];
      if (d.empty()) break;
      const size_t from = r.Below(d.size());
      const std::string piece = d.substr(from, 1 + r.Below(std::min<size_t>(d.size() - from, 700)));
      const size_t at = r.Below(s.size() + 1);
      s.replace(at, std::min(piece.size(), s.size() - at), piece);
      break;
    }
    case 5:    // a length field, count or status word of some record
    case 6: {
      if (layout.recordSize == 0 || s.empty()) break;
      const size_t records = (s.size() + layout.recordSize - 1) / layout.recordSize;
      const size_t at = r.Below(records) * layout.recordSize + layout.fields[r.Below(layout.fields.size())];
      if (at < s.size()) s[at] = static_cast<char>(kInteresting[r.Below(sizeof kInteresting)]);
      break;
    }
    case 7:  // a record dropped or doubled
      if (layout.recordSize != 0 && s.size() >= layout.recordSize) {
        const size_t at = r.Below(s.size() / layout.recordSize) * layout.recordSize;
        if (r.OneIn(2)) s.erase(at, layout.recordSize);
        else s.insert(at, s.substr(at, layout.recordSize));
      }
      break;
  }
}

// A word of a command tail: a switch, a name or garbage (never a path
// separator, so nothing outside the scratch directory is named).
std::string OddWord(Rng& r) {
  static const std::string kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-?*_~ !\"$%&'()+,;<=>@[]^`{|}\x80\xE9\xFF";
  std::string w;
  const size_t n = r.OneIn(8) ? 70 + r.Below(200) : r.Below(14);
  for (size_t i = 0; i < n; ++i) w += kChars[r.Below(kChars.size())];
  return w;
}

std::string UserFile227(int users) { return sweep::MakeConverterBoard(false, users).original; }

std::string UserFile300() {
  std::string f;
  f += blackbox::UserRecord300("Alice Able", {1, 2, 3}, {2});
  f += blackbox::UserRecord300("bob baker", {}, {});
  f += blackbox::UserRecord300(std::string(35, 'Z'), {0, 255}, {255});
  return f;
}

std::string Zua() {
  return AreaRecord(0, cvtzua::NameCrc("Alice Able"), 1) + AreaRecord(0, 0x0BADF00D, 7) +
         AreaRecord(0xFFFF, 0x0BADF00D, 8, 5) + AreaRecord(0xFFFE, cvtzua::NameCrc("bob baker"), 4) +
         AreaRecord(0, cvtzua::NameCrc("Alice Able"), 9, 3, 1);
}

std::string Garbage(Rng& r) {
  std::string g;
  for (size_t n = r.Below(1400); n > 0; --n) g += static_cast<char>(r.Byte());
  return g;
}

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Every starting file but those named in `except` left as it was.
void KeepOthers(const Files& start, const Files& end, const std::vector<std::string>& except,
                std::vector<std::string>& broken) {
  for (const auto& [name, bytes] : start) {
    if (std::any_of(except.begin(), except.end(), [&](const std::string& e) { return SameNoCase(e, name); }))
      continue;
    auto it = end.find(name);
    if (it == end.end()) broken.push_back(name + " is gone");
    else if (it->second != bytes) broken.push_back(name + " was changed");
  }
}

// ------------------------------------------------------------- per program

struct Program {
  std::string name;
  std::function<Case(Rng&)> make;
  // What must hold after a run of c that ended with status.
  std::function<std::vector<std::string>(const Case& c, const Files& end, int status)> check;
};

std::vector<std::string> PickTail(Rng& r, const std::vector<std::vector<std::string>>& tails) {
  std::vector<std::string> t = tails[r.Below(tails.size())];
  if (r.OneIn(6)) t.insert(t.begin() + static_cast<long>(r.Below(t.size() + 1)), OddWord(r));
  if (r.OneIn(12) && !t.empty()) t[r.Below(t.size())] = OddWord(r);
  return t;
}

Program Zmucvt6() {
  Program p;
  p.name = "zmucvt6";
  p.make = [](Rng& r) {
    const std::vector<std::string> donors = {UserFile227(3), UserFile300()};
    Case c;
    std::string dat;
    switch (r.Below(6)) {
      case 0: case 1: case 2: dat = UserFile227(1 + static_cast<int>(r.Below(3))); break;
      case 3: dat = UserFile300(); break;
      case 4: dat = Garbage(r); break;
      case 5: dat = ""; break;
    }
    const Layout& layout = r.OneIn(3) ? kLayout300 : kLayout227;
    for (size_t n = r.Below(5); n > 0; --n) Mutate(r, dat, layout, donors);
    c.files["ZMUSER.DAT"] = dat;
    if (r.OneIn(3)) c.files["ZMUSER.OLD"] = r.OneIn(2) ? "an older backup" : UserFile227(1);
    c.tail = PickTail(r, {{"ZMUSER.DAT"}, {"ZMUSER.DAT"}, {"ZMUSER.DAT"}, {"zmuser.dat"}, {},
                          {"ZMUSER.DAT", "ZMUSER.DAT"}, {"?"}, {"--help"}, {"--version"},
                          {"ZMUSER.OLD"}, {"NOFILE.DAT"}, {"ZMUSER.NEW"}, {"."}});
    if (r.OneIn(4)) c.env.push_back({"ZEMTRA_SHARE", "0"});
    return c;
  };
  p.check = [](const Case& c, const Files& end, int status) {
    std::vector<std::string> broken;
    // With an output that fails, a run may end after its conversion: the
    // state is then checked against the clean run's (sweep::Expectations).
    if (status != 0 && c.OutputsGood()) {
      KeepOthers(c.files, end, {}, broken);
    } else {
      // A backup name may now hold what was under another: every starting file's bytes remain.
      for (const auto& [name, bytes] : c.files)
        if (std::none_of(end.begin(), end.end(), [&](const auto& e) { return e.second == bytes; }))
          broken.push_back("the data of " + name + " is nowhere in the directory");
    }
    if (!c.tail.empty() && SameNoCase(c.tail[0], "ZMUSER.DAT")) {
      sweep::ConverterBoard b;
      b.original = c.files.at("ZMUSER.DAT");
      b.converted = sweep::Converted(b.original);
      if (auto old = c.files.find("ZMUSER.OLD"); old != c.files.end()) b.olderBackup = old->second;
      for (auto& s : sweep::ConverterPromises(end, b)) broken.push_back(s);
    }
    return broken;
  };
  return p;
}

// The name checksums of every user of a 3.00 file, whole records only.
std::set<uint32_t> Owners(const std::string& file) {
  std::set<uint32_t> crcs;
  for (size_t at = 0; at + common::kUserRec300Size <= file.size(); at += common::kUserRec300Size) {
    common::UserRec300Bytes rec;
    std::copy_n(file.begin() + static_cast<long>(at), rec.size(), rec.begin());
    crcs.insert(cvtzua::NameCrc(common::UserName300(rec)));
  }
  return crcs;
}

Program Cvtzua() {
  Program p;
  p.name = "cvtzua";
  p.make = [](Rng& r) {
    const std::vector<std::string> donors = {UserFile300(), Zua(), UserFile227(2)};
    Case c;
    std::string dat;
    switch (r.Below(6)) {
      case 0: case 1: case 2: dat = UserFile300(); break;
      case 3: dat = UserFile227(2); break;
      case 4: dat = Garbage(r); break;
      case 5: dat = ""; break;
    }
    const bool mutateDat = r.OneIn(2);
    if (mutateDat)
      for (size_t n = 1 + r.Below(4); n > 0; --n) Mutate(r, dat, kLayout300, donors);
    c.files["ZMUSER.DAT"] = dat;
    if (!r.OneIn(4)) {
      std::string zua = Zua();
      // Past 65535 bytes: the record-by-record path of the per-user engine.
      if (r.OneIn(10))
        for (int i = 0; i < 4100; ++i) zua += AreaRecord(i % 5 == 0 ? 0xFFFF : 0, 0x0BADF00D + i % 7, static_cast<uint16_t>(i % 256));
      for (size_t n = mutateDat ? r.Below(3) : 1 + r.Below(4); n > 0; --n) Mutate(r, zua, kLayoutZua, donors);
      c.files["ZMUSER.ZUA"] = zua;
    }
    c.tail = PickTail(r, {{"ZMUSER.DAT", "-Q"}, {"ZMUSER.DAT", "-Q"}, {"ZMUSER.DAT"}, {"zmuser.dat", "-q"},
                          {"ZMUSER.DAT", "-X"}, {"ZMUSER.DAT", "-Q", "-Q"}, {"ZMUSER.DAT", "/Q"},
                          {}, {"-Q"}, {"?"}, {"--help"}, {"--version"}, {"NOFILE.DAT", "-Q"},
                          {"ZMUSER.ZUA", "-Q"}});
    if (r.OneIn(3)) c.env.push_back({"ZEMTRA_CVTZUA_ENGINE", "peruser"});
    if (r.OneIn(4)) c.env.push_back({"ZEMTRA_SHARE", "0"});
    return c;
  };
  p.check = [](const Case& c, const Files& end, int /*status*/) {
    std::vector<std::string> broken;
    KeepOthers(c.files, end, {"ZMUSER.ZUA"}, broken);
    auto startZua = c.files.find("ZMUSER.ZUA");
    const std::string* endZua = sweep::Find(end, "ZMUSER.ZUA");
    if (startZua == c.files.end()) {
      if (endZua != nullptr && endZua->size() % 16 != 0) broken.push_back("a new ZMUSER.ZUA is not whole records");
      return broken;
    }
    if (endZua == nullptr) {
      broken.push_back("ZMUSER.ZUA is gone");
      return broken;
    }
    const std::string& start = startZua->second;
    if (start.size() % 16 == 0 && endZua->size() % 16 != 0)
      broken.push_back("ZMUSER.ZUA is no longer whole records (" + std::to_string(endZua->size()) + " bytes)");
    if (endZua->size() < start.size() / 16 * 16) broken.push_back("ZMUSER.ZUA lost records");
    // Records of other owners in use stay where they were, whatever the
    // tail named as the user file (every candidate's users count as owners).
    std::set<uint32_t> ours = Owners(c.files.at("ZMUSER.DAT"));
    for (const auto& w : c.tail)
      for (const auto& [name, bytes] : c.files)
        if (SameNoCase(w, name)) ours.merge(Owners(bytes));
    for (size_t at = 0; at + 16 <= start.size(); at += 16) {
      auto rec = common::DecodeAreaRec(reinterpret_cast<const uint8_t*>(start.data() + at));
      if (rec.status != common::kStatusFree && ours.count(rec.nameCrc) == 0 &&
          endZua->compare(at, 16, start, at, 16) != 0) {
        broken.push_back("another owner's record changed at " + std::to_string(at));
        break;
      }
    }
    return broken;
  };
  return p;
}

Program Zuapack() {
  Program p;
  p.name = "zuapack";
  p.make = [](Rng& r) {
    const std::vector<std::string> donors = {sweep::MakePackerBoard().original, Zua()};
    Case c;
    std::string zua;
    switch (r.Below(6)) {
      case 0: case 1: zua = sweep::MakePackerBoard().original; break;
      case 2: zua = Zua(); break;
      case 3: zua = AreaRecord(0xFFFF, 1, 1) + AreaRecord(0xFFFF, 2, 2); break;
      case 4: zua = Garbage(r); break;
      case 5: zua = ""; break;
    }
    for (size_t n = r.Below(5); n > 0; --n) Mutate(r, zua, kLayoutZua, donors);
    if (!r.OneIn(8)) c.files["ZMUSER.ZUA"] = zua;
    if (!r.OneIn(8)) c.files["ZMAREAS.ADX"] = r.OneIn(2) ? "" : Garbage(r);
    if (r.OneIn(6)) c.files["ZMUSER.DAT"] = UserFile300();
    c.tail = PickTail(r, {{}, {}, {}, {"?"}, {"--help"}, {"--version"}, {"X"}, {"ZMUSER.ZUA"}});
    if (r.OneIn(4)) c.env.push_back({"ZEMTRA_SHARE", "0"});
    return c;
  };
  p.check = [](const Case& c, const Files& end, int status) {
    std::vector<std::string> broken;
    KeepOthers(c.files, end, status == 0 ? std::vector<std::string>{"ZMUSER.ZUA"} : std::vector<std::string>{},
               broken);
    auto startZua = c.files.find("ZMUSER.ZUA");
    if (startZua == c.files.end()) {
      if (sweep::Find(end, "ZMUSER.ZUA") != nullptr) broken.push_back("a ZMUSER.ZUA appeared");
      return broken;
    }
    sweep::PackerBoard b;
    b.original = startZua->second;
    for (size_t at = 0; at + 16 <= b.original.size(); at += 16)
      if (!common::AreaIsFree(reinterpret_cast<const uint8_t*>(b.original.data() + at)))
        b.packed += b.original.substr(at, 16);
    for (auto& s : sweep::PackerPromises(end, b)) broken.push_back(s);
    return broken;
  };
  return p;
}

// Writes the starting files and the tail of a failing case where it can be looked at.
std::string SaveCase(const Case& c, const std::string& program, uint64_t seed, long run) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(blackbox::TempDir()) /
                       ("zemtra-fuzz-" + program + "-" + std::to_string(seed) + "-" + std::to_string(run));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir / "board", ec);
  for (const auto& [name, bytes] : c.files) std::ofstream(dir / "board" / name, std::ios::binary) << bytes;
  std::ofstream tail(dir / "tail", std::ios::binary);
  for (const auto& [k, v] : c.env) tail << "env " << k << "=" << v << "\n";
  tail << "stdout " << sweep::OutputName(c.out) << "\nstderr " << sweep::OutputName(c.err) << "\n";
  for (const auto& w : c.tail) tail << "arg " << w << "\n";
  return dir.string();
}

// The run of c as sweep::Expectations sees it: cvtzua's user file, when the
// tail names one of the case's files, gives the states between its users.
sweep::BoardRun BoardRunOf(const std::string& program, const Case& c) {
  sweep::BoardRun b;
  b.program = program;
  b.args = c.tail;
  b.env = c.env;
  b.files = c.files;
  if (program == "cvtzua" && !c.tail.empty() && !SameNoCase(c.tail[0], "ZMUSER.ZUA"))
    for (const auto& [name, bytes] : c.files)
      if (SameNoCase(name, c.tail[0])) b.userFile = name;
  return b;
}

void Fuzz(const Program& p) {
  const uint64_t seed = static_cast<uint64_t>(EnvNumber("ZEMTRA_FUZZ_SEED", 1));
  const long seconds = EnvNumber("ZEMTRA_FUZZ_SECONDS", 20);
  const long runsWanted = EnvNumber("ZEMTRA_FUZZ_RUNS", 0);
  // Each program its own stream, so that one's seeds replay without the others.
  Rng r(seed * 0x9E3779B97F4A7C15ull + std::hash<std::string>{}(p.name) % 1000003);
  // The output states from a stream of their own: the boards of a seed stay
  // those of the runs without them.
  Rng outputs(~seed * 0xBF58476D1CE4E5B9ull + std::hash<std::string>{}(p.name) % 1000003);
  const auto begin = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
  long runs = 0, failingOutputs = 0;
  std::map<int, long> statuses;
  for (; runsWanted > 0 ? runs < runsWanted : elapsed() < static_cast<double>(seconds); ++runs) {
    Case c = p.make(r);
    const uint8_t pick = outputs.Byte();
    c.out = OutputOf(pick & 0x0F);
    c.err = OutputOf(pick >> 4);
    ScratchDir d;
    for (const auto& [name, bytes] : c.files) d.Write(name, bytes);
    sweep::OutputRunOptions opt;
    opt.cwd = d.path();
    opt.env = c.env;
    opt.out = c.out;
    opt.err = c.err;
    opt.timeoutSeconds = 10;
    const sweep::OutputRun res = sweep::RunWithOutputs(blackbox::Bin(p.name), c.tail, opt);
    ++statuses[res.signal != 0 ? 128 + res.signal : res.status];
    const Files end = sweep::Snapshot(d);
    std::vector<std::string> broken;
    if (c.OutputsGood()) {
      if (res.timedOut) broken.push_back("no end within 10 s");
      if (res.signal != 0) broken.push_back("ended by signal " + std::to_string(res.signal));
      else if (!kDocumentedStatus.count(res.status)) broken.push_back("exit status " + std::to_string(res.status));
      if (!res.sanitizer.empty()) broken.push_back("a sanitizer report:\n" + res.sanitizer);
    } else {
      ++failingOutputs;
      sweep::Expectations x(BoardRunOf(p.name, c));
      broken = x.Check(res, c.out, c.err, end);
    }
    if (!res.timedOut)
      for (auto& s : p.check(c, end, res.status)) broken.push_back(s);
    if (!broken.empty()) {
      std::string what;
      for (const auto& s : broken) what += "  " + s + "\n";
      ADD_FAILURE() << p.name << " run " << runs << " (ZEMTRA_FUZZ_SEED=" << seed
                    << " ZEMTRA_FUZZ_RUNS=" << runs + 1 << " replays it), standard output "
                    << sweep::OutputName(c.out) << ", standard error " << sweep::OutputName(c.err) << ", status "
                    << res.status << ":\n"
                    << what << "  its board and tail: " << SaveCase(c, p.name, seed, runs)
                    << "\n  standard output:\n" << res.out;
      ++runs;
      break;
    }
  }
  std::string counts;
  for (const auto& [s, n] : statuses) counts += " " + std::to_string(s) + ":" + std::to_string(n);
  std::printf("%s: %ld cases in %.1f s (%.1f/s), seed %llu, %ld with an output that fails; statuses%s\n",
              p.name.c_str(), runs, elapsed(), static_cast<double>(runs) / std::max(elapsed(), 0.001),
              static_cast<unsigned long long>(seed), failingOutputs, counts.c_str());
  std::fflush(stdout);
}

TEST(Fuzz, Zmucvt6) { Fuzz(Zmucvt6()); }
TEST(Fuzz, Cvtzua) { Fuzz(Cvtzua()); }
TEST(Fuzz, Zuapack) { Fuzz(Zuapack()); }

}  // namespace
