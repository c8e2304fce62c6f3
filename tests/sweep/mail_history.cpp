// tests/sweep/mail_history.cpp: zpeer's mail program that logs every value it writes.
//
//   zpeer mailhist PROTOCOL FILE USERS ONCE|EACH LOG STOP
// The mail program of a board: its USERS users (checksums kMailCrc + 0 ..
// USERS-1) each own records told apart by area number. Until the file STOP
// exists it rewrites one of those records (a new Long12) or appends a new
// one, each under a lock of that record, read again under the lock, and
// appends "W CRC AREA VALUE" or "A CRC AREA VALUE" (hex) to LOG once the
// write is done. ONCE: the file is opened once for the whole run (a node
// always logged in); EACH: opened for every write and closed again. It says
// "writing" after its first write and at the end "done N", N the writes. A
// record of its own that it cannot find any more prints "LOST CRC AREA",
// exit 3. PROTOCOL is how it reaches the file: "ours" (the programs' own
// host layer), "dosemu:ROOT" (as a DOS program in dosemu2, its sharing tree
// in ROOT) or "dosboxx" (as a DOS program in DOSBox-X); another protocol is
// one more MailFiles.
#include "tests/sweep/mail_history.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/arearec.h"
#include "dos/delay.h"
#include "dos/file.h"
#include "tests/sweep/patiently.h"
#ifndef _WIN32
#include "tests/sweep/dosboxx_peer.h"
#include "tests/sweep/emulator_peer.h"
#endif

namespace mailhist {
namespace {

constexpr uint32_t kRec = 16;

// One way of reaching the file: open, lock, read, write, size, close.
// Every answer is a DOS error number.
class MailFiles {
 public:
  virtual ~MailFiles() = default;
  virtual int Open() = 0;  // read/write deny-none
  virtual void Close() = 0;
  virtual int Lock(bool lock, uint64_t offset, uint32_t length) = 0;
  virtual int Read(uint64_t offset, uint8_t* buf, size_t length, size_t& got) = 0;
  virtual int Write(uint64_t offset, const uint8_t* buf, size_t length) = 0;
  virtual uint64_t Size() = 0;
};

class OurFiles : public MailFiles {
 public:
  explicit OurFiles(std::string name) : name_(std::move(name)) {}
  int Open() override { return dos::Open(f_, name_, dos::kModeReadWriteDenyNone, 1); }
  void Close() override { dos::Ignore(dos::Close(f_)); }
  int Lock(bool lock, uint64_t offset, uint32_t length) override {
    return dos::LockRegion(f_, lock ? dos::kLockAction : dos::kUnlockAction, static_cast<uint32_t>(offset), length);
  }
  int Read(uint64_t offset, uint8_t* buf, size_t length, size_t& got) override {
    if (const dos::Error e = dos::Seek(f_, offset)) return e;
    return dos::ReadBlock(f_, buf, length, got);
  }
  int Write(uint64_t offset, const uint8_t* buf, size_t length) override {
    if (const dos::Error e = dos::Seek(f_, offset)) return e;
    size_t put = 0;
    const dos::Error e = dos::WriteBlock(f_, buf, length, put);
    if (e == dos::kOk && put != length) return dos::kDiskWrite;
    return e;
  }
  uint64_t Size() override {
    uint64_t n = 0;
    return dos::SizeInBytes(f_, n) == dos::kOk ? n : 0;
  }

 private:
  std::string name_;
  dos::File f_;
};

#ifndef _WIN32
// A DOS program's read: at most 64 KB a call, so a longer one is a run of
// calls, each of which may see the file as it is then.
template <typename Call>
int ReadInDosCalls(uint64_t offset, uint8_t* buf, size_t length, size_t& got, Call call) {
  got = 0;
  while (got < length) {
    const auto want = static_cast<unsigned>(std::min<size_t>(length - got, 0xFFF0));
    unsigned n = 0;
    if (const int e = call(offset + got, buf + got, want, n)) return e;
    got += n;
    if (n < want) break;
  }
  return 0;
}

class EmulatorFiles : public MailFiles {
 public:
  explicit EmulatorFiles(std::string name) : name_(std::move(name)) {}
  int Open() override { return emupeer::OpenFile(f_, name_.c_str(), 0x42); }
  void Close() override {
    emupeer::CloseFile(f_);
    f_ = nullptr;
  }
  int Lock(bool lock, uint64_t offset, uint32_t length) override {
    return emupeer::LockFile(f_, lock, offset, length);
  }
  int Read(uint64_t offset, uint8_t* buf, size_t length, size_t& got) override {
    return ReadInDosCalls(offset, buf, length, got, [&](uint64_t at, uint8_t* into, unsigned want, unsigned& n) {
      int read = 0;
      const int e = emupeer::ReadAt(f_, at, into, static_cast<int>(want), read);
      n = static_cast<unsigned>(read);
      return e;
    });
  }
  int Write(uint64_t offset, const uint8_t* buf, size_t length) override {
    return emupeer::WriteAt(f_, offset, buf, static_cast<int>(length));
  }
  uint64_t Size() override { return emupeer::SizeOf(f_); }

 private:
  std::string name_;
  emupeer::EmuFile* f_ = nullptr;
};

// A DOS program in DOSBox-X (share=true). Its close drops every lock the
// process has on the file, which leaves this program nothing to lose: it
// holds one handle at a time and no lock across a close.
class DosboxxFiles : public MailFiles {
 public:
  explicit DosboxxFiles(std::string name) : name_(std::move(name)) {}
  int Open() override { return dbxpeer::OpenFile(fd_, name_.c_str(), 0x42); }
  void Close() override {
    dbxpeer::CloseFile(fd_);
    fd_ = -1;
  }
  int Lock(bool lock, uint64_t offset, uint32_t length) override {
    return dbxpeer::LockFile(fd_, lock, static_cast<unsigned long>(offset), length);
  }
  int Read(uint64_t offset, uint8_t* buf, size_t length, size_t& got) override {
    return ReadInDosCalls(offset, buf, length, got, [&](uint64_t at, uint8_t* into, unsigned want, unsigned& n) {
      return dbxpeer::ReadAt(fd_, static_cast<unsigned long>(at), into, want, n);
    });
  }
  int Write(uint64_t offset, const uint8_t* buf, size_t length) override {
    return dbxpeer::WriteAt(fd_, static_cast<unsigned long>(offset), buf, static_cast<unsigned>(length));
  }
  uint64_t Size() override { return dbxpeer::SizeOf(fd_); }

 private:
  std::string name_;
  int fd_ = -1;
};
#endif

bool Exists(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f != nullptr) std::fclose(f);
  return f != nullptr;
}

uint16_t AreaOf(const uint8_t* rec) { return common::GetWord(rec + common::kAreaNumberOffset); }

struct Key {
  uint32_t crc;
  uint16_t area;
  bool operator<(const Key& o) const { return crc != o.crc ? crc < o.crc : area < o.area; }
};

class Mail {
 public:
  Mail(MailFiles& files, uint32_t users, bool once, std::FILE* log)
      : files_(files), users_(users), once_(once), log_(log) {}

  int Run(const std::string& stop) {
    if (once_ && !OpenPatiently()) return 4;
    if (const int e = FindOwn()) return e;
    for (unsigned long n = 0; !Exists(stop); ++n) {
      if (!once_ && !OpenPatiently()) return 4;
      const int e = own_.empty() || rng_() % 5 == 0 ? Append() : Rewrite();
      if (!once_) files_.Close();
      if (e != 0) return e;
      if (writes_ == 1) {
        std::puts("writing");
        std::fflush(stdout);
      }
      dos::Delay(1);
    }
    if (once_) files_.Close();
    std::printf("done %lu\n", writes_);
    return 0;
  }

 private:
  bool OpenPatiently() {
    return peertest::Patiently([&] { return files_.Open() == 0; });
  }

  bool Mine(const uint8_t* rec) const {
    const uint32_t crc = common::AreaNameCrcOf(rec);
    return !common::AreaIsFree(rec) && crc >= kMailCrc && crc < kMailCrc + users_;
  }

  // The whole file as it is: small files, a mail program's scan. dosemu2
  // refuses a read, or cuts it short, at another program's lock.
  int ReadAll(std::vector<uint8_t>& bytes) {
    const bool read = peertest::Patiently([&] {
      const auto size = static_cast<size_t>(files_.Size());
      bytes.resize(size);
      size_t got = 0;
      return files_.Read(0, bytes.data(), size, got) == 0 && got == size;
    });
    bytes.resize(bytes.size() - bytes.size() % kRec);
    return read ? 0 : 5;
  }

  int FindOwn() {
    if (!once_ && !OpenPatiently()) return 4;
    std::vector<uint8_t> bytes;
    const int e = ReadAll(bytes);
    if (!once_) files_.Close();
    if (e != 0) return 5;
    for (size_t at = 0; at < bytes.size(); at += kRec)
      if (Mine(&bytes[at])) {
        own_.push_back({common::AreaNameCrcOf(&bytes[at]), AreaOf(&bytes[at])});
        nextArea_[own_.back().crc] = std::max<unsigned>(nextArea_[own_.back().crc], own_.back().area + 1u);
      }
    return 0;
  }

  void Log(char what, const Key& k, uint32_t value) {
    std::fprintf(log_, "%c %08X %04X %08X\n", what, k.crc, k.area, value);
    std::fflush(log_);
    ++writes_;
  }

  int Rewrite() {
    const Key k = own_[rng_() % own_.size()];
    for (int again = 0; again < 1000; ++again) {
      std::vector<uint8_t> bytes;
      if (ReadAll(bytes) != 0) return 5;
      uint64_t at = UINT64_MAX;
      for (size_t i = 0; i < bytes.size(); i += kRec)
        if (Mine(&bytes[i]) && common::AreaNameCrcOf(&bytes[i]) == k.crc && AreaOf(&bytes[i]) == k.area)
          at = i;
      if (at == UINT64_MAX) {
        std::printf("LOST %08X %04X\n", k.crc, k.area);
        return 3;
      }
      if (!peertest::Patiently([&] { return files_.Lock(true, at, kRec) == 0; })) return 6;
      uint8_t rec[kRec];
      size_t got = 0;
      const bool still = files_.Read(at, rec, kRec, got) == 0 && got == kRec && Mine(rec) &&
                         common::AreaNameCrcOf(rec) == k.crc && AreaOf(rec) == k.area;
      int e = 0;
      uint32_t value = 0;
      if (still) {
        value = ++serial_;
        common::PutLong(rec + common::kAreaLong12Offset, value);
        e = files_.Write(at, rec, kRec);
      }
      files_.Lock(false, at, kRec);
      if (e != 0) return 7;
      if (still) {
        Log('W', k, value);
        return 0;
      }
      // Moved meanwhile (a pack): found again.
    }
    return 8;
  }

  int Append() {
    const uint32_t crc = kMailCrc + static_cast<uint32_t>(rng_() % users_);
    unsigned& next = nextArea_[crc];
    if (next > 255) return own_.empty() ? 0 : Rewrite();
    const Key k{crc, static_cast<uint16_t>(next)};
    for (;;) {
      const uint64_t end = files_.Size() / kRec * kRec;
      if (!peertest::Patiently([&] { return files_.Lock(true, end, kRec) == 0; })) return 6;
      uint8_t rec[kRec];
      size_t got = 0;
      if (files_.Read(end, rec, kRec, got) != 0) return 5;
      if (got != 0) {  // somebody appended first
        files_.Lock(false, end, kRec);
        continue;
      }
      const uint32_t value = ++serial_;
      common::EncodeAreaRec({common::kStatusInUse, crc, k.area, 0, 0, value}, rec);
      const int e = files_.Write(end, rec, kRec);
      files_.Lock(false, end, kRec);
      if (e != 0) return 7;
      ++next;
      own_.push_back(k);
      Log('A', k, value);
      return 0;
    }
  }

  MailFiles& files_;
  const uint32_t users_;
  const bool once_;
  std::FILE* log_;
  std::mt19937 rng_{4711};
  std::vector<Key> own_;
  std::map<uint32_t, unsigned> nextArea_;
  uint32_t serial_ = 0;
  unsigned long writes_ = 0;
};

}  // namespace

int Run(const char* protocol, const char* file, const char* users, const char* mode, const char* log,
        const char* stop) {
  const std::string p = protocol;
  std::unique_ptr<MailFiles> files;
  if (p == "ours") files = std::make_unique<OurFiles>(file);
#ifndef _WIN32
  if (p.rfind("dosemu:", 0) == 0) {
    if (!emupeer::UseRoot(p.c_str() + 7)) return 1;
    files = std::make_unique<EmulatorFiles>(file);
  }
  if (p == "dosboxx") {
    dbxpeer::NameAsDosbox();
    files = std::make_unique<DosboxxFiles>(file);
  }
#endif
  if (!files) {
    std::fprintf(stderr, "zpeer mailhist: no protocol %s\n", protocol);
    return 2;
  }
  std::FILE* out = std::fopen(log, "ab");
  if (out == nullptr) return 1;
  Mail mail(*files, static_cast<uint32_t>(std::strtoul(users, nullptr, 10)), std::strcmp(mode, "ONCE") == 0, out);
  const int e = mail.Run(stop);
  std::fclose(out);
  return e;
}

}  // namespace mailhist
