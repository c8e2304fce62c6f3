// tests/crash/crash_model.h: the power-cut model of the crash-state test.
//
// What a power cut can leave on disk, replayed from the record of a run.
//
// The record (ZEMTRA_RECORD, see dos/seam.cpp) lists every operation a run
// made on regular files and directory entries. Replayed over the files of the
// starting directory, it gives at every point between two operations the
// states a power cut could leave, under the model of the crash-consistency
// study of application update protocols (Pillai et al., OSDI 2014):
// - a file's data is on disk as of its last flush, with none, some or all of
//   the writes since; here: none, each prefix in whole pieces as written
//   (all of them the last), and all but any one;
// - directory operations (create, rename, link, unlink) reach the disk in
//   the order they were made, and those since the directory's last flush may
//   be missing from the tail.
// The run's directory is the one directory of the model: names are as the
// run used them, relative to it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace crash {

struct Op {
  enum class Type { Open, Write, Truncate, Flush, DirFlush, Rename, Link, Unlink, Close };
  Type type = Type::Open;
  int fd = -1;
  unsigned flags = 0;     // Open
  int64_t offset = 0;     // Write: where; Truncate: the new length
  std::string bytes;      // Write
  std::string path, to;   // Open, DirFlush, Unlink: path; Rename, Link: path -> to
};

// The operations of a record; a line that cannot be read is an error.
bool ParseRecord(const std::string& text, std::vector<Op>& ops, std::string& error);
std::string Describe(const Op& op);

using Files = std::map<std::string, std::string>;  // name -> bytes

struct State {
  std::string what;  // which directory operations and writes it holds
  Files files;
};

class Disk {
 public:
  explicit Disk(const Files& start);

  // What the run did next.
  void Apply(const Op& op);
  // The files as the run sees them.
  Files Live() const;
  // Every state a power cut could leave at this point, each once.
  std::vector<State> PowerCutStates() const;

 private:
  struct Change {
    bool truncate = false;
    int64_t at = 0;  // write offset, or the length of a truncate
    std::string bytes;
  };
  struct Inode {
    std::string durable;          // as of the last flush
    std::string live;             // as the run sees it
    std::vector<Change> pending;  // since the last flush, in order
  };
  struct DirOp {
    enum class Type { Link, Unlink, Rename } type;
    std::string name, to;
    int inode = -1;  // Link
  };

  static void ApplyChange(std::string& content, const Change& c);
  static void ApplyDirOp(std::map<std::string, int>& names, const DirOp& d);
  // The contents a power cut could leave of one file.
  std::vector<std::pair<std::string, std::string>> Variants(const Inode& in) const;

  std::vector<Inode> inodes_;
  std::map<std::string, int> live_;     // names as the run sees them
  std::map<std::string, int> durable_;  // names as of the last directory flush
  std::vector<DirOp> pendingDir_;       // since, in order
  std::map<int, int> fds_;              // open descriptors of model files
};

}  // namespace crash
