#include "tests/blackbox/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace blackbox {

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Everything written to a scratch file, read from its start.
std::string SlurpFd(int fd) {
  std::string s;
  char buf[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  return s;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0755);
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") RemoveTree(path + "/" + n);
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

}  // namespace

std::string Bin(const std::string& name) { return std::string(ZEMTRA_BIN_DIR) + "/" + name; }

std::string TempDir() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

int TempFile(const std::string& prefix) {
  std::string tmpl = TempDir() + "/" + prefix + "-XXXXXX";
  const int fd = ::mkstemp(tmpl.data());
  if (fd >= 0) ::unlink(tmpl.c_str());
  return fd;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& opt) {
  int outFd = TempFile("zbb-out"), errFd = TempFile("zbb-err");
  if (outFd < 0 || errFd < 0) throw std::runtime_error("mkstemp");
  int inPipe[2] = {-1, -1};
  bool usePipe = opt.stdinFile.empty() && !opt.stdinData.empty();
  if (usePipe && ::pipe(inPipe) != 0) throw std::runtime_error("pipe");

  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal
    if (!opt.cwd.empty() && ::chdir(opt.cwd.c_str()) != 0) ::_exit(250);
    int in;
    if (usePipe) {
      ::close(inPipe[1]);
      in = inPipe[0];
    } else if (!opt.stdinFile.empty()) {
      in = ::open(opt.stdinFile.c_str(), O_RDONLY);
    } else {
      in = ::open("/dev/null", O_RDONLY);
    }
    if (in < 0) ::_exit(251);
    ::dup2(in, 0);
    if (!opt.stdoutFile.empty()) {
      int o = ::open(opt.stdoutFile.c_str(), O_WRONLY);
      if (o < 0) ::_exit(253);
      ::dup2(o, 1);
    } else {
      ::dup2(outFd, 1);
    }
    ::dup2(errFd, 2);
    if (opt.closeStdin) ::close(0);
    if (opt.closeStdout) ::close(1);
    for (const auto& [k, v] : opt.env) ::setenv(k.c_str(), v.c_str(), 1);
    if (opt.fileSizeLimit >= 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl {static_cast<rlim_t>(opt.fileSizeLimit), static_cast<rlim_t>(opt.fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &rl);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(252);
  }
  if (usePipe) {
    ::close(inPipe[0]);
    // The child may stop reading early; a broken pipe is not our failure.
    auto old = ::signal(SIGPIPE, SIG_IGN);
    const char* p = opt.stdinData.data();
    size_t left = opt.stdinData.size();
    while (left > 0) {
      ssize_t w = ::write(inPipe[1], p, left);
      if (w <= 0) break;
      p += w;
      left -= static_cast<size_t>(w);
    }
    ::close(inPipe[1]);
    ::signal(SIGPIPE, old);
  }
  RunResult r;
  const auto started = std::chrono::steady_clock::now();
  auto deadline = started + std::chrono::seconds(opt.timeoutSeconds);
  bool signalled = opt.signal == 0;
  int st = 0;
  for (;;) {
    if (!signalled && std::chrono::steady_clock::now() >= started + std::chrono::microseconds(opt.signalAfterUs)) {
      ::kill(pid, opt.signal);
      signalled = true;
    }
    pid_t w = ::waitpid(pid, &st, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      r.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(signalled ? 2000 : 100));
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = SlurpFd(outFd);
  r.err = SlurpFd(errFd);
  ::close(outFd);
  ::close(errFd);
  return r;
}

std::vector<TracedCall> TraceCalls(const std::string& program, const std::vector<std::string>& args,
                                   RunOptions opt) {
  std::string path = TempDir() + "/zemtra-trace-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp");
  ::close(fd);
  opt.env.emplace_back("ZEMTRA_FAULT_TRACE", path);
  Run(program, args, opt);
  std::vector<TracedCall> calls;
  std::istringstream in(Slurp(path));
  ::unlink(path.c_str());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    TracedCall c{};
    words >> c.kind >> c.n;
    std::getline(words >> std::ws, c.name);
    calls.push_back(c);
  }
  return calls;
}

std::string FaultAt(const std::vector<TracedCall>& calls, const std::string& kind,
                    const std::string& suffix, unsigned occurrence, const std::string& action) {
  auto upper = [](std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  };
  const std::string want = upper(suffix);
  for (const TracedCall& c : calls) {
    if (c.kind != kind) continue;
    const std::string name = upper(c.name);
    if (!want.empty() && (name.size() < want.size() ||
                          name.compare(name.size() - want.size(), want.size(), want) != 0))
      continue;
    if (--occurrence == 0) return kind + ":" + std::to_string(c.n) + ":" + action;
  }
  return "";
}

ScratchDir::ScratchDir() {
  std::string tmpl = TempDir() + "/zemtra-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = buf.data();
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

void ScratchDir::Write(const std::string& name, const std::string& bytes, mode_t mode) const {
  std::string p = *this / name;
  ::chmod(p.c_str(), 0644);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  ::chmod(p.c_str(), mode);
}

std::string ScratchDir::Read(const std::string& name) const {
  std::string p = *this / name;
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) {
    ADD_FAILURE() << "missing file " << name;
    return {};
  }
  return Slurp(p);
}

bool ScratchDir::Exists(const std::string& name) const {
  struct stat st;
  return ::lstat((*this / name).c_str(), &st) == 0;
}

void ScratchDir::Mkdir(const std::string& name) const { ::mkdir((*this / name).c_str(), 0755); }

std::vector<std::string> ScratchDir::List(const std::string& sub) const {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(sub.empty() ? path_.c_str() : (*this / sub).c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void PutLe16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

void PutLe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string AreaRecord(uint16_t status, uint32_t crc, uint16_t area, uint16_t word8,
                       uint16_t flags, uint32_t long12) {
  std::string r(16, '\0');
  PutLe16(r, 0, status);
  PutLe32(r, 2, crc);
  PutLe16(r, 6, area);
  PutLe16(r, 8, word8);
  PutLe16(r, 10, flags);
  PutLe32(r, 12, long12);
  return r;
}

std::string UserRecord300(const std::string& name, const std::vector<int>& selected,
                          const std::vector<int>& flagged) {
  constexpr size_t kSize = 616, kNameAt = 6, kSelectedAt = 130, kFlaggedAt = 162;
  std::string r(kSize, '\0');
  r[0] = r[1] = '\x3F';
  r[kNameAt] = static_cast<char>(name.size());
  r.replace(kNameAt + 1, name.size(), name);
  for (int a : selected) r[kSelectedAt + a / 8] = static_cast<char>(r[kSelectedAt + a / 8] | (1 << (a % 8)));
  for (int a : flagged) r[kFlaggedAt + a / 8] = static_cast<char>(r[kFlaggedAt + a / 8] | (1 << (a % 8)));
  return r;
}

std::string LastLine(const std::string& out) {
  std::string s = out;
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) s.resize(s.size() - 2);
  size_t nl = s.rfind("\r\n");
  return nl == std::string::npos ? s : s.substr(nl + 2);
}

}  // namespace blackbox
