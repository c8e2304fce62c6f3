// common/diagnose.cpp: composing and writing the plain-words lines on standard error.
#include "common/diagnose.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "dos/ascii.h"
#include "dos/console.h"
#include "dos/file.h"
#include "dos/host.h"
#include "dos/retry.h"

namespace common::diag {

namespace {

using Clock = std::chrono::steady_clock;

// The longest wait for another program, as every wait counts it (dos/retry.h).
constexpr unsigned kWaitSeconds = dos::kRetryTries * dos::kRetryDelayMs / 1000;
// Counted from a wait's first pause. A shorter wait leaves no trace on standard error, so brief
// collisions with another program stay silent.
constexpr auto kNoticeAfter = std::chrono::seconds(2);
// Pauses closer than this belong to one wait (the retries are 10 ms apart).
constexpr auto kSameWait = std::chrono::seconds(1);

// One entry per file. A new wait resets start but not told, so a file is announced at most once in
// a run.
struct Wait {
  Clock::time_point start;
  Clock::time_point last;
  bool told = false;
};

// When held is true the open ended on a sharing conflict, and the texts built from this entry
// ignore err.
struct GaveUp {
  dos::Error err;
  bool held;
};

struct State {
  std::string program;
  SiteDescriber describe;
  std::string ending;
  // Asked once, by the first line written; its answer then lives in hold until WriteHeld clears
  // it.
  bool (*holds)() = nullptr;
  bool hold = false;
  std::vector<std::string> held;
  std::map<std::string, Wait> waits;     // by the file's name in upper case
  std::map<std::string, GaveUp> gaveUp;  // likewise
  std::string shortened;                 // likewise
  unsigned long pauses = 0;
  std::map<std::string, bool> created;   // likewise
};



// Built on first use, so callers need no set-up order between source files.
State& S() {
  static State s;
  return s;
}

std::atomic<BreakDescriber> g_breakDescriber{nullptr};

// Inside the signal handler: the program's name was set before the describer.
size_t BreakLine(const char* cause, char* buf, size_t size) {
  // Loaded once into a local, so the null test and the call see the same pointer even if the
  // describer is changed in between.
  const BreakDescriber describe = g_breakDescriber.load();
  BreakText text(buf, size);
  text << S().program << ": ";
  if (describe != nullptr) describe(text, cause);
  text << "\r\n";
  return text.size();
}

void Write(const std::string& text) {
  State& s = S();
  // Without a program name the module stays mute: lines are dropped here, not kept for later.
  if (s.program.empty()) return;
  std::string line = s.program + ": " + text;
  // The exchange clears the pointer before the call, so the question is put only once, even if the
  // callback itself writes a line.
  if (s.holds != nullptr) s.hold = std::exchange(s.holds, nullptr)();
  if (s.hold) {
    s.held.push_back(std::move(line));
    return;
  }
  // A line that cannot be written changes nothing about the run.
  dos::Ignore(dos::StderrWriteLine(line));
}

// Lines come out in the order they were written. Clearing hold lets later lines go straight to
// standard error.
void WriteHeld() {
  State& s = S();
  for (const std::string& line : s.held) dos::Ignore(dos::StderrWriteLine(line));
  s.held.clear();
  s.hold = false;
}

std::string OpWords(IoOp op) {
  switch (op) {
    case IoOp::Open: return "open failed";
    case IoOp::Create: return "create failed";
    case IoOp::Read: return "read failed";
    case IoOp::Write: return "write failed";
    case IoOp::Seek: return "seek failed";
    case IoOp::Size: return "size query failed";
    case IoOp::EndTest: return "end-of-file test failed";
    case IoOp::Close: return "close failed";
    case IoOp::Delete: return "delete failed";
    case IoOp::Rename: return "rename failed";
    case IoOp::Attributes: return "attribute query failed";
    case IoOp::Lock: return "record lock failed";
    case IoOp::Console: return "writing a message failed";
    case IoOp::Commit: return "writing out to the disk failed";
  }
  return "failed";
}

// Recording and looking up must both go through this, so that zmuser.zua and ZMUSER.ZUA meet in
// one entry. Only case is evened out: the same file under another path is another key.
std::string Key(std::string_view file) { return dos::UpperAscii(file); }

}  // namespace

void SetProgram(std::string_view name) { S().program = name; }

BreakText& BreakText::operator<<(std::string_view text) {
  // Room for the line end is kept: a line cut short still ends.
  const size_t room = size_ >= 2 + used_ ? size_ - 2 - used_ : 0;
  // The line end is known by its content and may use the two reserved bytes. With a 10-byte
  // buffer, a 12-character text is cut to 8 and the line end fills the last 2.
  const bool end = text == "\r\n";
  const size_t n = end ? std::min(text.size(), size_ - used_) : std::min(text.size(), room);
  for (size_t i = 0; i < n; ++i) buf_[used_ + i] = text[i];
  used_ += n;
  return *this;
}

BreakText& BreakText::operator<<(unsigned long n) {
  // Filled from the right without allocating, since this can run inside the signal handler. 305
  // stores 5, 0, 3 from the end backwards; the do-while makes 0 print as one digit. 24 places hold
  // the 20 digits of a 64-bit number.
  char digits[24];
  size_t k = sizeof digits;
  do digits[--k] = static_cast<char>('0' + n % 10);
  while ((n /= 10) != 0);
  return *this << std::string_view(digits + k, sizeof digits - k);
}

void SetBreakDescriber(BreakDescriber describe) {
  // Stored before BreakLine is installed, so the handler finds the describer in place. On removal
  // BreakLine may briefly see null, which it handles.
  g_breakDescriber = describe;
  dos::SetBreakLine(describe != nullptr ? BreakLine : nullptr);
}

void Created(std::string_view file) { S().created[Key(file)] = true; }

bool WasCreated(std::string_view file) { return S().created.count(Key(file)) != 0; }

std::string MadeHere(std::string_view name, std::string_view given) {
  // A name without a directory is in the current one: nothing to ask.
  if (given.find_first_of("/\\:") == std::string_view::npos) return std::string(name);
  const std::string here = dos::DirectoryOf(name);
  const std::string there = dos::DirectoryOf(given);
  // The directory is added only when it is known and differs from that of the given path.
  // DirectoryOf's answer goes straight before the name, with no separator added.
  if (here.empty() || here == there) return std::string(name);
  return here + std::string(name);
}

void SetSiteDescriber(SiteDescriber describe) { S().describe = std::move(describe); }

void SetEnding(std::string text) { S().ending = std::move(text); }

void HoldWhen(bool (*holds)()) { S().holds = holds; }

// The ending passes through Write like any other line, so when lines are being held it lands
// behind them and WriteHeld releases them all in order. A second call finds no ending to write.
void WriteEnding() {
  State& s = S();
  std::string ending = std::move(s.ending);
  s.ending.clear();
  if (!ending.empty()) Write(ending);
  WriteHeld();
}

OpenRefusal ClassifyOpen(dos::Error err) {
  if (err == dos::kFileNotFound || err == dos::kPathNotFound) return OpenRefusal::NotFound;
  // Must come before the plain access-denied test: a sharing conflict can carry the same code 5.
  if (dos::HeldByAnotherOpen(err)) return OpenRefusal::Held;
  if (err == dos::kAccessDenied) return OpenRefusal::Denied;
  return OpenRefusal::Other;
}

std::string Meaning(dos::Error err) {
  switch (err) {
    case dos::kFileNotFound: return "the file is gone, removed or renamed by another program";
    case dos::kPathNotFound: return "path not found: a directory is missing or the name is too long";
    case dos::kTooManyOpenFiles: return "too many open files";
    case dos::kAccessDenied: return "access denied: read-only, held by another program, or not a plain file";
    case dos::kFileNotOpen: return "the file is not open";
    case dos::kNotSameDevice: return "it is on another file system";
    case dos::kLockViolation: return "another program kept a record locked for " + std::to_string(kWaitSeconds) + " s";
    case dos::kDiskRead: return "a record came back short: the file is damaged";
    case dos::kDiskWrite: return "the disk is full";
    case dos::kWriteProtected: return "the file system is read-only";
    case dos::kDriveNotReady: return "the drive is not ready";
    case dos::kGeneralFailure: return "an I/O error";
    case dos::kSharingBufferOverflow: return "no file locks to be had";
    default: return "DOS error " + std::to_string(err);
  }
}

std::string Remedy(dos::Error err) {
  switch (err) {
    case dos::kFileNotFound: return "find what removes it";
    case dos::kPathNotFound: return "check the name and the current directory";
    case dos::kTooManyOpenFiles: return "raise the limit of open files with ulimit -n";
    case dos::kAccessDenied: return "make it writable with chmod u+w, or stop the program that holds it";
    case dos::kNotSameDevice: return "work in the file's own directory";
    case dos::kLockViolation: return "wait until the other program is idle";
    case dos::kDiskRead: return "restore the file from the backup";
    case dos::kDiskWrite: return "make room on the disk";
    case dos::kWriteProtected: return "remount the file system read-write";
    case dos::kDriveNotReady: return "reconnect the drive";
    case dos::kSharingBufferOverflow:
      return "fix the lock service, or set ZEMTRA_SHARE=0 while no other program uses the files";
    default: return "check the disk, see dmesg";
  }
}

std::string Count(unsigned long n, std::string_view one, std::string_view many) {
  // Only 1 takes the singular, so 0 reads as many.
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// A later give-up on the same file replaces the earlier one. Fatal reads the entry when an
// operation on the unopened file fails.
void OpenGaveUp(std::string_view file, dos::Error err, bool held) { S().gaveUp[Key(file)] = GaveUp{err, held}; }

// An empty answer means no give-up was recorded; Fatal then falls back to the general wording.
// Keep the order of cases the same as in RemedyNotOpen, or reason and advice will not match.
std::string WhyNotOpen(std::string_view file) {
  const auto& m = S().gaveUp;
  const auto it = m.find(Key(file));
  if (it == m.end()) return "";
  if (it->second.held) return "in use by another program for " + std::to_string(kWaitSeconds) + " s";
  if (ClassifyOpen(it->second.err) == OpenRefusal::Denied) return "read-only, or not a plain file";
  return Meaning(it->second.err);
}

std::string RemedyNotOpen(std::string_view file) {
  const auto& m = S().gaveUp;
  const auto it = m.find(Key(file));
  if (it == m.end()) return "";
  if (it->second.held) return "stop the other program";
  if (ClassifyOpen(it->second.err) == OpenRefusal::Denied) return "make it writable with chmod u+w " + std::string(file);
  return Remedy(it->second.err);
}

std::string RefusingDirectory(dos::Error err, std::string_view made, std::string_view of) {
  if (err != dos::kAccessDenied || dos::HeldByAnotherOpen(err)) return {};
  uint8_t attr = 0;
  // Only a missing file points to the directory; if the file exists, the refusal may lie with the
  // file itself.
  if (dos::GetAttributes(made, attr) != dos::kFileNotFound) return {};
  std::string dir = dos::DirectoryOf(of);
  if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\') && dir[dir.size() - 2] != ':') dir.pop_back();
  return dir;
}

std::string DirectoryRemedy(const std::string& dir) {
  return "let this user write to the directory (chmod u+w " + dir + " as its owner), or run " + S().program +
         " as a user who may";
}

void FileShortened(std::string_view file) { S().shortened = Key(file); }

// Composes one line: file, what failed, the runtime error in brackets, then the state and what to
// do. It only reports; ending the run is left to the caller.
void Fatal(dos::Error err, IoOp op, Site site) {
  State& s = S();
  s.ending.clear();  // the report is how this run ends
  if (s.program.empty()) return;
  SiteView view;
  if (s.describe) view = s.describe(site, op);
  if (view.file.empty() && op == IoOp::Console) view.file = "standard output";

  // Not open is only the after-effect of an open that gave up earlier, so the reason recorded then
  // is reported instead.
  const std::string why = err == dos::kFileNotOpen ? WhyNotOpen(view.file) : std::string();
  std::string what = why.empty() ? OpWords(op) + ": " + Meaning(err) : "could not be opened: " + why;
  std::string remedy = why.empty() ? Remedy(err) : RemedyNotOpen(view.file);
  if (op == IoOp::Console && err == dos::kGeneralFailure)
    remedy = "make sure the output can be written: a closed pipe cannot";
  if (op == IoOp::Create && !view.file.empty()) {
    // Nothing under the name: the directory refused the new file.
    const std::string dir = RefusingDirectory(err, view.file, view.file);
    if (!dir.empty()) {
      const size_t sep = view.file.find_last_of("/\\");
      what = "the directory may not be written, " + view.file.substr(sep == std::string::npos ? 0 : sep + 1) +
             " cannot be created in it";
      remedy = DirectoryRemedy(dir);
      // Changed last, because the text above still needs the file's own name; the line now begins
      // with the directory.
      view.file = dir;
    }
  }
  // A short read normally means a damaged file. If this file was noted as shortened, the blame and
  // the advice go to the other program instead of the backup.
  if (err == dos::kDiskRead && !s.shortened.empty() && s.shortened == Key(view.file)) {
    what = OpWords(op) + ": another program shortened " + s.shortened + " while " + s.program + " ran";
    remedy = "stop the program that changes it without file sharing";
  }

  char report[48];
  // Error 5 prints as 005 and site 0x0303 as 0303. Even with full 32-bit values the text takes 45
  // characters and its terminator, within the 48.
  std::snprintf(report, sizeof report, "Runtime error %03u at %04X:%04X", static_cast<unsigned>(err),
                static_cast<unsigned>(op), static_cast<unsigned>(site.value));
  std::string line = view.file.empty() ? std::string() : view.file + ": ";
  line += what + " (" + report + ")";
  // Without remedyFirst the remedy is left out and only the step remains. With both, they join as
  // "make room on the disk, then" and the step.
  std::string todo = view.remedyFirst ? remedy : std::string();
  if (!view.step.empty()) todo += todo.empty() ? view.step : ", then " + view.step;
  if (!view.state.empty()) line += "; " + view.state + (todo.empty() ? "" : ": " + todo);
  else if (!todo.empty()) line += "; " + todo;
  Write(line);
  // Releases the report at once, behind any lines held before it.
  WriteHeld();
}

void Waiting(std::string_view file, std::string_view what) {
  State& s = S();
  ++s.pauses;
  const Clock::time_point now = Clock::now();
  // A file not seen before gets a zero last, which the next test takes as the start of a wait.
  Wait& w = s.waits[Key(file)];
  // Pauses 10 ms apart keep the old start, so the notice comes about 2 s in. A gap of 1.5 s starts
  // the count again.
  if (w.last == Clock::time_point{} || now - w.last > kSameWait) w.start = now;
  w.last = now;
  if (w.told || now - w.start < kNoticeAfter) return;
  w.told = true;
  Write(std::string(file) + ": " + std::string(what) + "; waiting up to " + std::to_string(kWaitSeconds) +
        " s for it");
}

// Counts the pauses for all files together, including those that led to no notice.
unsigned long WaitPauses() { return S().pauses; }

}  // namespace common::diag
