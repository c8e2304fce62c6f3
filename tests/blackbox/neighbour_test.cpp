// tests/blackbox/neighbour_test.cpp: the programs beside programs that take no part in sharing.
//
// The programs beside a program that takes no part in file sharing at all
// and holds the user file or ZMUSER.ZUA open: `sleep 30 < ZMUSER.DAT`, an
// editor, a backup, or a DOS program in DOSBox (which has no SHARE: its DOS
// program's open is a plain open on the host, kept for as long as the DOS
// program holds the file). Such an open counts as another program holding
// the file: zmucvt6 waits before it renames the input away, zuapack refuses
// to replace ZMUSER.ZUA, each as when one of our own holds the file in
// compatibility mode. A holder with write access keeps their compatibility
// opens out as well, as one of ours in a sharing mode does: zmucvt6 leaves
// the input alone, zuapack waits before it starts. With ZEMTRA_SHARE=0 both
// go ahead under the holder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dos/share.h"
#include "tests/blackbox/diag_lines.h"
#include "tests/blackbox/harness.h"
#include "tests/blackbox/io_report.h"
#include "tests/blackbox/zuapack_texts.h"
#include "tests/sweep/peer_session.h"

namespace {

using blackbox::Bin;
using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;
using Clock = std::chrono::steady_clock;

constexpr auto kPlainHold = std::chrono::milliseconds(1500);
constexpr int kDosHoldSeconds = 2;  // HOLD.COM counts whole seconds

struct Inode {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Inode&) const = default;
};

Inode InodeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

// Whether process pid has the file at path open, as /proc shows it: the rig
// is only worth something while the holder really holds the file on the host.
bool HasOpen(pid_t pid, const std::string& path) {
  const Inode want = InodeOf(path);
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fds.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    struct stat st;
    if (e->d_name[0] != '.' && ::stat((fds + "/" + e->d_name).c_str(), &st) == 0 &&
        Inode{st.st_dev, st.st_ino} == want)
      found = true;
  }
  ::closedir(d);
  return found;
}

// Number of lines in text ("" has none).
size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Another program holding a file, started on construction.
class Holder {
 public:
  virtual ~Holder() = default;
  // Empty once the holder has the file open, else what went wrong.
  const std::string& failure() const { return failure_; }
  pid_t pid() const { return pid_; }
  // True while the holder certainly still has the file open.
  virtual bool Holding() = 0;
  // Waits for the holder's end; true when it let go of the file by itself.
  virtual bool Wait() = 0;
  // Ends the holder now, where its end shows nothing more.
  void Stop() {
    if (pid_ > 0 && Reap(false) < 0) ::kill(pid_, SIGKILL);
    Reap(true);
  }

 protected:
  // The exit status of pid_ once it has ended (-1 while it runs).
  int Reap(bool block) {
    if (pid_ > 0 && status_ < 0) {
      int st = 0;
      if (::waitpid(pid_, &st, block ? 0 : WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    }
    return status_;
  }
  bool WaitUntil(Clock::time_point until) {
    while (Reap(false) < 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (Reap(false) >= 0) return true;
    ::kill(pid_, SIGKILL);
    Reap(true);
    return false;
  }

  std::string failure_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// A plain process with the file as its standard input, as the shell's
// `sleep 1.5 < FILE` (read only) or `sleep 1.5 <> FILE` (read/write) has it.
class PlainHolder : public Holder {
 public:
  PlainHolder(const std::string& path, int flags) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      failure_ = "pipe";
      return;
    }
    const std::string seconds = std::to_string(kPlainHold.count() / 1000.0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(path.c_str(), flags);
      if (fd < 0 || ::dup2(fd, 0) != 0) {
        const int err = errno;
        (void)!::write(ready[1], &err, sizeof err);
        ::_exit(127);
      }
      ::execlp("sleep", "sleep", seconds.c_str(), static_cast<char*>(nullptr));
      const int err = errno;
      (void)!::write(ready[1], &err, sizeof err);
      ::_exit(127);
    }
    ::close(ready[1]);
    // The pipe closes at the exec, after the open: nothing comes through then.
    int err = 0;
    const ssize_t n = pid_ > 0 ? ::read(ready[0], &err, sizeof err) : -1;
    ::close(ready[0]);
    if (n != 0) failure_ = std::string("cannot start the holder: ") + std::strerror(err);
  }
  ~PlainHolder() override { Stop(); }
  bool Holding() override { return Reap(false) < 0; }
  bool Wait() override { return failure_.empty() && WaitUntil(Clock::now() + std::chrono::seconds(30)) && status_ == 0; }
};

// Why the DOSBox tests cannot run here, or "" when they can.
std::string WhyNoDosbox() {
  if (std::string(ZEMTRA_HOLD_COM).empty()) return "nasm was not found when the build was configured: no HOLD.COM";
  if (::access(ZEMTRA_HOLD_COM, R_OK) != 0) return std::string(ZEMTRA_HOLD_COM) + " is missing";
  if (std::string(ZEMTRA_DOSBOX).empty()) return "dosbox was not found when the build was configured";
  if (::access(ZEMTRA_DOSBOX, X_OK) != 0) return std::string(ZEMTRA_DOSBOX) + " cannot be run";
  return "";
}

// HOLD.COM in DOSBox, headless: the board directory is drive E:, HOLD.COM
// and its two markers are on C:, a scratch directory of its own.
class DosboxHolder : public Holder {
 public:
  // dosName: the file's 8.3 name in the board directory.
  DosboxHolder(const std::string& board, const std::string& dosName) {
    c_.Write("HOLD.COM", blackbox::ReadFileBytes(ZEMTRA_HOLD_COM));
    c_.Mkdir("home");
    // No sound devices; full speed (HOLD.COM waits by the BIOS clock).
    c_.Write("dosbox.conf",
             "[sdl]\noutput=surface\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
             "[midi]\nmpu401=none\nmididevice=none\n[sblaster]\nsbtype=none\n"
             "[gus]\ngus=false\n[speaker]\npcspeaker=false\ntandy=off\n");
    const std::vector<std::string> args = {
        ZEMTRA_DOSBOX, "-conf", c_ / "dosbox.conf", "-c", "mount c \"" + c_.path() + "\"",
        "-c", "mount e \"" + board + "\"", "-c", "c:",
        "-c", "HOLD.COM " + std::to_string(kDosHoldSeconds) + " E:\\" + dosName, "-c", "exit"};
    // No display, no sound device; DOSBox keeps its own files in HOME.
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + c_ / "home"};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      if (var.rfind("SDL_VIDEODRIVER=", 0) != 0 && var.rfind("SDL_AUDIODRIVER=", 0) != 0 && var.rfind("HOME=", 0) != 0)
        env.push_back(var);
    }
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const std::string log = c_ / "dosbox.log";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = ::open("/dev/null", O_RDONLY);
      if (out < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(127);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (!c_.Exists("HELD.FLG")) {
      if (Reap(false) >= 0 || Clock::now() > until) {
        WaitUntil(Clock::now());
        failure_ = "HOLD.COM did not hold " + dosName + " in DOSBox:\n" + blackbox::ReadFileBytes(log);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~DosboxHolder() override { Stop(); }
  bool Holding() override { return !c_.Exists("DONE.FLG") && Reap(false) < 0; }
  bool Wait() override {
    return failure_.empty() && WaitUntil(Clock::now() + std::chrono::seconds(30)) && status_ == 0 &&
           c_.Exists("DONE.FLG");
  }

 private:
  ScratchDir c_;
};

enum class Kind { ReadOnly, ReadWrite, Dosbox };

struct HolderCase {
  const char* name;
  Kind kind;
  unsigned peerMode;  // the compatibility-mode open of ours that stands for it
  bool writes;        // it has the file open with write access
};

void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }

const HolderCase kHolders[] = {
    {"SleepReadingTheFile", Kind::ReadOnly, 0x00, false},
    {"SleepWithTheFileReadWrite", Kind::ReadWrite, 0x02, true},
    {"DosProgramInDosbox", Kind::Dosbox, 0x02, true},  // HOLD.COM opens read/write, deny none
};

class Neighbour : public ::testing::TestWithParam<HolderCase> {
 protected:
  void SetUp() override {
    if (GetParam().kind == Kind::Dosbox) {
      const std::string why = WhyNoDosbox();
      if (!why.empty()) GTEST_SKIP() << why;
    }
  }

  std::unique_ptr<Holder> Hold(const ScratchDir& board, const std::string& name) {
    std::unique_ptr<Holder> h;
    switch (GetParam().kind) {
      case Kind::ReadOnly: h = std::make_unique<PlainHolder>(board / name, O_RDONLY); break;
      case Kind::ReadWrite: h = std::make_unique<PlainHolder>(board / name, O_RDWR); break;
      case Kind::Dosbox: h = std::make_unique<DosboxHolder>(board.path(), name); break;
    }
    if (h->failure().empty()) {
      EXPECT_TRUE(HasOpen(h->pid(), board / name)) << "the holder has no open of " << name << " on the host";
    }
    return h;
  }
};

RunOptions In(const ScratchDir& d, const char* share) {
  RunOptions opt;
  opt.cwd = d.path();
  opt.env = {{"ZEMTRA_SHARE", share}, {"LC_ALL", "C"}};
  return opt;
}

// A 2.27 board from gensample, and what an unheld zmucvt6 makes of it.
struct Board227 {
  ScratchDir dir;
  std::string original, converted;
  RunResult want;
  Board227() {
    ScratchDir ref;
    EXPECT_EQ(blackbox::Run(Bin("gensample"), {ref.path(), "20"}, {}).status, 0);
    original = ref.Read("ZMUSER.DAT");
    dir.Write("ZMUSER.DAT", original);
    want = blackbox::Run(Bin("zmucvt6"), {"ZMUSER.DAT"}, In(ref, "1"));
    EXPECT_EQ(want.status, 0) << want.out;
    converted = ref.Read("ZMUSER.DAT");
  }
};

// zmucvt6 run while the holder has ZMUSER.DAT open, the names watched all
// the while: renamedUnderHolder is set when ZMUSER.DAT was seen moved away
// while the holder still had it.
struct WatchedRun {
  RunResult r;
  bool renamedUnderHolder = false;
  bool holderOutlastedRun = false;
  double seconds = 0;
};

WatchedRun ConvertBeside(const ScratchDir& dir, Holder& holder, const char* share) {
  WatchedRun w;
  const Inode input = InodeOf(dir / "ZMUSER.DAT");
  std::atomic<bool> done{false};
  const auto start = Clock::now();
  std::thread run([&] {
    w.r = blackbox::Run(Bin("zmucvt6"), {"ZMUSER.DAT"}, In(dir, share));
    done = true;
  });
  while (!done) {
    const bool moved = !(InodeOf(dir / "ZMUSER.DAT") == input) || dir.Exists("ZMUSER.OLD");
    // Holding after the look: the holder had the file when it was moved.
    if (moved && holder.Holding()) w.renamedUnderHolder = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.join();
  w.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  w.holderOutlastedRun = holder.Holding();
  return w;
}

// A reader lets go after a while: zmucvt6 has waited for it and then
// converts exactly as without it. Today's fault: the input renamed away at
// once under the holder. A writer keeps zmucvt6's open out, as one of our
// programs in a sharing mode with write access does: nothing is converted,
// nothing renamed (the DOS program's writes would be lost with the old file).
TEST_P(Neighbour, Zmucvt6NeverRenamesTheInputUnderTheHolder) {
  if (!dos::ShareInstalled()) GTEST_SKIP() << "no file sharing on this host";
  Board227 b;
  const Inode input = InodeOf(b.dir / "ZMUSER.DAT");
  if (GetParam().writes) {
    RunResult want;
    {
      peertest::PeerSession peer(b.dir.path());
      ASSERT_EQ(peer.Ask(peertest::OpenCommand(1, "ZMUSER.DAT", 0x42)), 0);
      want = blackbox::Run(Bin("zmucvt6"), {"ZMUSER.DAT"}, In(b.dir, "1"));
      EXPECT_EQ(peer.Stop(), 0);
    }
    EXPECT_EQ(want.status, 1);
    const auto holder = Hold(b.dir, "ZMUSER.DAT");
    ASSERT_EQ(holder->failure(), "");
    const RunResult r = blackbox::Run(Bin("zmucvt6"), {"ZMUSER.DAT"}, In(b.dir, "1"));
    ASSERT_TRUE(holder->Holding()) << "the holder let go before zmucvt6 ended: nothing was shown";
    holder->Stop();
    EXPECT_EQ(r.status, want.status);
    EXPECT_EQ(r.out, want.out);
    const std::string command = GetParam().kind == Kind::Dosbox ? "dosbox" : "sleep";
    EXPECT_EQ(r.err, "note: ZMUSER.DAT is open for writing in process " + std::to_string(holder->pid()) + " (" +
                         command + "), which takes part in no sharing; it counts as a program that holds the file\n" +
                         want.err);
    EXPECT_TRUE(InodeOf(b.dir / "ZMUSER.DAT") == input);
    EXPECT_TRUE(b.dir.Read("ZMUSER.DAT") == b.original);
    EXPECT_EQ(b.dir.List(), (std::vector<std::string>{"ZMUSER.DAT"}));
    return;
  }
  const auto holder = Hold(b.dir, "ZMUSER.DAT");
  ASSERT_EQ(holder->failure(), "");
  const WatchedRun w = ConvertBeside(b.dir, *holder, "1");
  EXPECT_TRUE(holder->Wait());
  EXPECT_FALSE(w.renamedUnderHolder) << "ZMUSER.DAT was renamed while " << GetParam().name << " had it open";
  EXPECT_FALSE(w.holderOutlastedRun) << "zmucvt6 ended before the holder let go";
  EXPECT_GE(w.seconds, GetParam().kind == Kind::Dosbox ? kDosHoldSeconds - 0.3 : 1.2);
  EXPECT_EQ(w.r.status, 0);
  EXPECT_EQ(w.r.out, b.want.out);
  // One line names the holder, once, however long the wait.
  const std::string command = GetParam().kind == Kind::Dosbox ? "dosbox" : "sleep";
  const std::string note = "note: ZMUSER.DAT is open in process " + std::to_string(holder->pid()) + " (" +
                           command + "); it is not renamed while that program has it open\n";
  // A wait of 2 seconds is told once more, in plain words; the ending line last.
  const std::string notice =
      blackbox::DiagLine("zmucvt6", "ZMUSER.DAT: in use by another program; waiting up to 30 s for it");
  if (w.seconds > 2.5) {
    EXPECT_EQ(w.r.err, note + notice + b.want.err);
  } else if (w.seconds < 1.8) {
    EXPECT_EQ(w.r.err, note + b.want.err);
  } else {
    EXPECT_TRUE(w.r.err == note + b.want.err || w.r.err == note + notice + b.want.err) << w.r.err;
  }
  EXPECT_EQ(b.want.err, blackbox::DiagLine("zmucvt6", "ZMUSER.DAT: converted 20 users; the 2.27 file is ZMUSER.OLD"));
  EXPECT_TRUE(InodeOf(b.dir / "ZMUSER.OLD") == input) << "ZMUSER.OLD is not the original file";
  EXPECT_TRUE(b.dir.Read("ZMUSER.OLD") == b.original);
  EXPECT_TRUE(b.dir.Read("ZMUSER.DAT") == b.converted);
  EXPECT_FALSE(b.dir.Exists("ZMUSER.NEW"));
}

// A board's ZMUSER.ZUA with free records to pack away, and its packed form.
struct BoardZua {
  ScratchDir dir;
  std::string in, packed;
  BoardZua() {
    for (int i = 0; i < 40; ++i) {
      const std::string r = blackbox::AreaRecord(i % 3 == 1 ? 0xFFFF : 0, 0x1000u + static_cast<uint32_t>(i),
                                                 static_cast<uint16_t>(i));
      in += r;
      if (i % 3 != 1) packed += r;
    }
    Reset();
  }
  void Reset() const {
    std::error_code ec;
    std::filesystem::remove(dir / "ZMUSER.NEW", ec);
    dir.Write("ZMUSER.ZUA", in);
    dir.Write("ZMAREAS.ADX", "");
  }
};

// A writer keeps zuapack's open out, as one of our programs in a sharing
// mode does: zuapack waits for it, and once it has let go packs exactly as
// on a file nobody holds.
TEST_P(Neighbour, ZuapackWaitsForAWriterBeforeItStarts) {
  if (!dos::ShareInstalled()) GTEST_SKIP() << "no file sharing on this host";
  if (!GetParam().writes) GTEST_SKIP() << "a reader is met at the replacement (ZuapackNeverReplacesTheFileUnderTheHolder)";
  BoardZua b;
  const RunResult want = [&] {
    BoardZua alone;
    return blackbox::Run(Bin("zuapack"), {}, In(alone.dir, "1"));
  }();
  const auto holder = Hold(b.dir, "ZMUSER.ZUA");
  ASSERT_EQ(holder->failure(), "");
  const RunResult r = blackbox::Run(Bin("zuapack"), {}, In(b.dir, "1"));
  EXPECT_TRUE(holder->Wait());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, want.out);
  const std::string command = GetParam().kind == Kind::Dosbox ? "dosbox" : "sleep";
  const std::string note = "note: ZMUSER.ZUA is open for writing in process " + std::to_string(holder->pid()) + " (" +
                           command + "), which takes part in no sharing; it counts as a program that holds the file\n";
  // The note first; a wait of 2 seconds is told once more before the ending line.
  EXPECT_EQ(r.err.compare(0, note.size(), note), 0) << r.err;
  const std::string ending = want.err.substr(std::string(blackbox::kZuapackProgress).size());
  ASSERT_GE(r.err.size(), ending.size());
  EXPECT_EQ(r.err.compare(r.err.size() - ending.size(), ending.size(), ending), 0) << r.err;
  EXPECT_LE(Lines(r.err), Lines(want.err) + 2) << r.err;
  EXPECT_TRUE(b.dir.Read("ZMUSER.ZUA") == b.packed);
  EXPECT_FALSE(b.dir.Exists("ZMUSER.NEW"));
}

// While the holder has ZMUSER.ZUA open, zuapack refuses the replacement
// exactly as when one of our own programs holds it in compatibility mode:
// the report on standard output, ZMUSER.ZUA the same file with the same
// bytes, the complete copy left in ZMUSER.NEW. Today's fault: ZMUSER.ZUA
// replaced under the holder, exit status 0. (A writer is met before that.)
TEST_P(Neighbour, ZuapackNeverReplacesTheFileUnderTheHolder) {
  if (!dos::ShareInstalled()) GTEST_SKIP() << "no file sharing on this host";
  if (GetParam().writes) GTEST_SKIP() << "a writer is met at the open (ZuapackWaitsForAWriterBeforeItStarts)";
  BoardZua b;
  // The same hold by our own peer, in the matching compatibility mode.
  RunResult want;
  {
    peertest::PeerSession peer(b.dir.path());
    ASSERT_EQ(peer.Ask(peertest::OpenCommand(1, "ZMUSER.ZUA", GetParam().peerMode)), 0);
    want = blackbox::Run(Bin("zuapack"), {}, In(b.dir, "1"));
    EXPECT_EQ(peer.Stop(), 0);
  }
  EXPECT_EQ(want.status, 5);
  EXPECT_EQ(want.out, blackbox::IoReportLine(5, common::IoOp::Rename, zuapack::site::kRename));
  EXPECT_EQ(want.err, blackbox::kZuapackProgress +
                          blackbox::DiagLine("zuapack",
                                             "ZMUSER.ZUA: rename failed: access denied: read-only, held by another "
                                             "program, or not a plain file (Runtime error 005 at 000B:030A); "
                                             "ZMUSER.ZUA is unchanged and ZMUSER.NEW holds its packed copy: make it "
                                             "writable with chmod u+w, or stop the program that holds it, then "
                                             "delete ZMUSER.NEW and run zuapack again"));
  EXPECT_TRUE(b.dir.Read("ZMUSER.ZUA") == b.in);

  b.Reset();
  const Inode zua = InodeOf(b.dir / "ZMUSER.ZUA");
  const auto holder = Hold(b.dir, "ZMUSER.ZUA");
  ASSERT_EQ(holder->failure(), "");
  const RunResult r = blackbox::Run(Bin("zuapack"), {}, In(b.dir, "1"));
  ASSERT_TRUE(holder->Holding()) << "the holder let go before zuapack ended: nothing was shown";
  holder->Stop();
  EXPECT_TRUE(InodeOf(b.dir / "ZMUSER.ZUA") == zua) << "ZMUSER.ZUA was replaced while " << GetParam().name << " had it open";
  EXPECT_EQ(r.status, want.status);
  EXPECT_EQ(r.out, want.out);
  // The progress line, at most a line naming the holder, and the report's line.
  const std::string progress = blackbox::kZuapackProgress;
  const std::string explained = want.err.substr(progress.size());
  EXPECT_EQ(r.err.compare(0, progress.size(), progress), 0) << r.err;
  ASSERT_GE(r.err.size(), explained.size());
  EXPECT_EQ(r.err.compare(r.err.size() - explained.size(), explained.size(), explained), 0) << r.err;
  EXPECT_LE(Lines(r.err), Lines(want.err) + 1) << r.err;
  EXPECT_TRUE(b.dir.Read("ZMUSER.ZUA") == b.in);
  EXPECT_TRUE(b.dir.Read("ZMUSER.NEW") == b.packed);
}

// With ZEMTRA_SHARE=0 nobody's open counts: both rename at once, while the
// holder still has the file.
TEST_P(Neighbour, WithoutSharingTheRenamesGoAheadUnderTheHolder) {
  {
    SCOPED_TRACE("zmucvt6");
    Board227 b;
    const Inode input = InodeOf(b.dir / "ZMUSER.DAT");
    const auto holder = Hold(b.dir, "ZMUSER.DAT");
    ASSERT_EQ(holder->failure(), "");
    const WatchedRun w = ConvertBeside(b.dir, *holder, "0");
    holder->Stop();
    EXPECT_TRUE(w.holderOutlastedRun) << "zmucvt6 waited for the holder";
    EXPECT_EQ(w.r.status, 0);
    EXPECT_EQ(w.r.out, b.want.out);
    EXPECT_EQ(w.r.err, b.want.err);
    EXPECT_TRUE(InodeOf(b.dir / "ZMUSER.OLD") == input);
    EXPECT_TRUE(b.dir.Read("ZMUSER.DAT") == b.converted);
  }
  {
    SCOPED_TRACE("zuapack");
    BoardZua b;
    const auto holder = Hold(b.dir, "ZMUSER.ZUA");
    ASSERT_EQ(holder->failure(), "");
    const RunResult r = blackbox::Run(Bin("zuapack"), {}, In(b.dir, "0"));
    EXPECT_TRUE(holder->Holding()) << "zuapack waited for the holder";
    holder->Stop();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, blackbox::kZuapackProgress +
                         blackbox::DiagLine("zuapack", "ZMUSER.ZUA: dropped " +
                                                           std::to_string((b.in.size() - b.packed.size()) / 16) +
                                                           " free records, kept " + std::to_string(b.packed.size() / 16)));
    EXPECT_TRUE(b.dir.Read("ZMUSER.ZUA") == b.packed);
    EXPECT_FALSE(b.dir.Exists("ZMUSER.NEW"));
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, Neighbour, ::testing::ValuesIn(kHolders),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
