// tests/crash/crash_model.cpp: the power-cut model: a record replayed, and the states a cut
// can leave.
#include "tests/crash/crash_model.h"

#include <fcntl.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace crash {

namespace {

// Lower-case digits only: "4a" gives the byte 0x4A, while "4A" or an odd length is refused. After
// a refusal out may hold the bytes decoded so far, so callers must look at the result first.
bool FromHex(const std::string& hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  out.reserve(hex.size() / 2);
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi << 4 | lo);
  }
  return true;
}

// Names relative to the run's directory, as the model keeps them.
std::string Local(const std::string& path) {
  // "./a" and "././a" both become "a", so one file has one key in the name maps; "./" is left
  // empty and becomes ".", the name Apply's DirFlush case tests for.
  std::string p = path;
  while (p.compare(0, 2, "./") == 0) p.erase(0, 2);
  return p.empty() ? "." : p;
}

}  // namespace

// Operations are appended to ops, which is not cleared first. The first bad line ends the parse,
// and the operations before it stay in ops. A blank line counts as bad, since its empty word
// matches no operation.
bool ParseRecord(const std::string& text, std::vector<Op>& ops, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    std::istringstream l(line);
    std::string word, a, b;
    l >> word;
    Op op{};
    bool ok = true;
    if (word == "open") {
      op.type = Op::Type::Open;
      // The descriptor is read as decimal before std::hex takes effect; only the flags are
      // hexadecimal.
      l >> op.fd >> std::hex >> op.flags >> a;
      ok = FromHex(a, op.path);
    } else if (word == "write") {
      op.type = Op::Type::Write;
      l >> op.fd >> op.offset >> a;
      ok = FromHex(a, op.bytes);
    } else if (word == "truncate") {
      op.type = Op::Type::Truncate;
      l >> op.fd >> op.offset;
    } else if (word == "flush") {
      op.type = Op::Type::Flush;
      l >> op.fd;
    } else if (word == "close") {
      op.type = Op::Type::Close;
      l >> op.fd;
    } else if (word == "dirflush" || word == "unlink") {
      op.type = word == "dirflush" ? Op::Type::DirFlush : Op::Type::Unlink;
      l >> a;
      ok = FromHex(a, op.path);
    } else if (word == "rename" || word == "link") {
      op.type = word == "rename" ? Op::Type::Rename : Op::Type::Link;
      l >> a >> b;
      ok = FromHex(a, op.path) && FromHex(b, op.to);
    } else {
      ok = false;
    }
    // FromHex reports bad digits through ok; a missing or non-numeric field shows only as a failed
    // stream. An empty hex field is therefore refused too, even though FromHex would accept an
    // empty string.
    if (!ok || l.fail()) {
      error = "record line " + std::to_string(n) + " cannot be read: " + line.substr(0, 80);
      return false;
    }
    ops.push_back(std::move(op));
  }
  return true;
}

std::string Describe(const Op& op) {
  switch (op.type) {
    case Op::Type::Open: return "open " + op.path + ((op.flags & O_CREAT) ? " (create)" : "");
    case Op::Type::Write:
      return "write " + std::to_string(op.bytes.size()) + " bytes at " + std::to_string(op.offset) +
             " (fd " + std::to_string(op.fd) + ")";
    case Op::Type::Truncate: return "truncate to " + std::to_string(op.offset);
    case Op::Type::Flush: return "flush fd " + std::to_string(op.fd);
    case Op::Type::DirFlush: return "flush directory " + op.path;
    case Op::Type::Rename: return "rename " + op.path + " to " + op.to;
    case Op::Type::Link: return "link " + op.path + " to " + op.to;
    case Op::Type::Unlink: return "unlink " + op.path;
    case Op::Type::Close: return "close fd " + std::to_string(op.fd);
  }
  return "?";
}

// The starting files count as fully on disk: live and durable bytes agree, nothing is pending, and
// both name maps point at the same inode indexes.
Disk::Disk(const Files& start) {
  for (const auto& [name, bytes] : start) {
    inodes_.push_back(Inode{bytes, bytes, {}});
    live_[name] = static_cast<int>(inodes_.size()) - 1;
  }
  durable_ = live_;
}

// Truncating to a greater length extends with zero bytes. A write past the end fills the gap in
// the same way: "X" at offset 4 of "ab" gives "ab", two zero bytes, then "X".
void Disk::ApplyChange(std::string& content, const Change& c) {
  if (c.truncate) {
    content.resize(static_cast<size_t>(c.at), '\0');
    return;
  }
  const size_t at = static_cast<size_t>(c.at);
  if (content.size() < at + c.bytes.size()) content.resize(at + c.bytes.size(), '\0');
  content.replace(at, c.bytes.size(), c.bytes);
}

void Disk::ApplyDirOp(std::map<std::string, int>& names, const DirOp& d) {
  switch (d.type) {
    case DirOp::Type::Link: names[d.name] = d.inode; break;
    case DirOp::Type::Unlink: names.erase(d.name); break;
    case DirOp::Type::Rename: {
      auto it = names.find(d.name);
      // A rename of a name the map lacks changes nothing, so Apply can queue one without checking
      // first.
      if (it == names.end()) break;
      // The index must be copied before the erase, which invalidates the iterator. Erasing first
      // also keeps a rename of a name onto itself from losing the file.
      const int inode = it->second;
      names.erase(it);
      names[d.to] = inode;  // whatever the name held before is gone
      break;
    }
  }
}

// Each change takes effect in the live view at once and is also queued, on its inode or in
// pendingDir_, until a flush makes it durable. Inodes are never removed from the vector, so the
// indexes held by names, descriptors and queued operations stay valid, even after an unlink.
void Disk::Apply(const Op& op) {
  auto inodeOf = [&](int fd) -> Inode* {
    auto it = fds_.find(fd);
    return it == fds_.end() ? nullptr : &inodes_[static_cast<size_t>(it->second)];
  };
  switch (op.type) {
    case Op::Type::Open: {
      const std::string name = Local(op.path);
      auto it = live_.find(name);
      int inode;
      if (it != live_.end()) {
        inode = it->second;
      } else if ((op.flags & O_CREAT) != 0) {
        inodes_.push_back(Inode{});
        inode = static_cast<int>(inodes_.size()) - 1;
        const DirOp d{DirOp::Type::Link, name, "", inode};
        ApplyDirOp(live_, d);
        pendingDir_.push_back(d);
      } else {
        // The descriptor is not entered in fds_, so later writes, truncates and flushes through it
        // find no inode and are ignored.
        return;  // outside the run's directory
      }
      fds_[op.fd] = inode;
      // The emptying is queued like a write, so a cut before the next flush can still leave the
      // old bytes.
      if ((op.flags & O_TRUNC) != 0) {
        Change c{true, 0, ""};
        ApplyChange(inodes_[static_cast<size_t>(inode)].live, c);
        inodes_[static_cast<size_t>(inode)].pending.push_back(c);
      }
      break;
    }
    case Op::Type::Write:
    case Op::Type::Truncate:
      if (Inode* in = inodeOf(op.fd)) {
        Change c{op.type == Op::Type::Truncate, op.offset, op.bytes};
        ApplyChange(in->live, c);
        in->pending.push_back(std::move(c));
      }
      break;
    case Op::Type::Flush:
      if (Inode* in = inodeOf(op.fd)) {
        // Only the contents become durable here. A newly created file's name still waits in
        // pendingDir_ for a directory flush.
        in->durable = in->live;
        in->pending.clear();
      }
      break;
    case Op::Type::DirFlush:
      if (Local(op.path) == ".") {
        durable_ = live_;
        pendingDir_.clear();
      }
      break;
    case Op::Type::Rename:
    case Op::Type::Link:
    case Op::Type::Unlink: {
      DirOp d{op.type == Op::Type::Rename ? DirOp::Type::Rename
              : op.type == Op::Type::Link ? DirOp::Type::Link
                                          : DirOp::Type::Unlink,
              Local(op.path), Local(op.to), -1};
      // The source is resolved to its inode now and name becomes the new name, because
      // ApplyDirOp's Link case reads only name and inode.
      if (d.type == DirOp::Type::Link) {
        auto it = live_.find(d.name);
        if (it == live_.end()) return;
        d.inode = it->second;
        d.name = d.to;
      }
      ApplyDirOp(live_, d);
      pendingDir_.push_back(d);
      break;
    }
    case Op::Type::Close: fds_.erase(op.fd); break;
  }
}

Files Disk::Live() const {
  Files f;
  for (const auto& [name, inode] : live_) f[name] = inodes_[static_cast<size_t>(inode)].live;
  return f;
}

// Each pair is a possible content and its description, which is empty when nothing is pending.
// Three pending changes give six variants: none, the first one, the first two, all, all but the
// first, and all but the second.
std::vector<std::pair<std::string, std::string>> Disk::Variants(const Inode& in) const {
  std::vector<std::pair<std::string, std::string>> v;
  const size_t n = in.pending.size();
  std::string content = in.durable;
  v.push_back({content, n == 0 ? "" : "none of " + std::to_string(n) + " writes"});
  for (size_t k = 1; k <= n; ++k) {
    ApplyChange(content, in.pending[k - 1]);
    v.push_back({content, k == n ? "all writes" : "first " + std::to_string(k) + " of " + std::to_string(n) + " writes"});
  }
  // Leaving out the last change is not tried, as it equals the prefix of n - 1 changes above.
  for (size_t skip = 0; n > 2 && skip + 1 < n; ++skip) {
    std::string c = in.durable;
    for (size_t k = 0; k < n; ++k)
      if (k != skip) ApplyChange(c, in.pending[k]);
    v.push_back({c, "all writes but write " + std::to_string(skip + 1)});
  }
  return v;
}

std::vector<State> Disk::PowerCutStates() const {
  std::vector<State> states;
  std::set<Files> seen;
  std::map<std::string, int> names = durable_;
  // Directory operations survive only as a prefix in their order, p = 0 being the names at the
  // last directory flush. File contents vary independently of p.
  for (size_t p = 0; p <= pendingDir_.size(); ++p) {
    if (p > 0) ApplyDirOp(names, pendingDir_[p - 1]);
    const std::string dirPart = std::to_string(p) + " of " + std::to_string(pendingDir_.size()) +
                                " directory operations since the last directory flush";
    // Every combination of the files' variants; names that share a file share its variant.
    std::map<int, std::vector<std::string>> byInode;
    for (const auto& [name, inode] : names) byInode[inode].push_back(name);
    std::vector<std::pair<const std::vector<std::string>*, std::vector<std::pair<std::string, std::string>>>> choices;
    for (const auto& [inode, its] : byInode)
      choices.push_back({&its, Variants(inodes_[static_cast<size_t>(inode)])});
    std::vector<size_t> pick(choices.size(), 0);
    for (;;) {
      State s;
      s.what = dirPart;
      for (size_t i = 0; i < choices.size(); ++i) {
        const auto& [content, how] = choices[i].second[pick[i]];
        for (const std::string& name : *choices[i].first) {
          s.files[name] = content;
          if (!how.empty()) s.what += "; " + name + ": " + how;
        }
      }
      // Different choices can give the same files; only the first is kept, with its description.
      if (seen.insert(s.files).second) states.push_back(std::move(s));
      // Counts through pick like an odometer, first file fastest. With 2 and 3 variants it goes
      // 00, 10, 01, 11, 02, 12, then every position wraps and the loop ends. With no files, one
      // empty state is made.
      size_t i = 0;
      while (i < pick.size() && ++pick[i] == choices[i].second.size()) pick[i++] = 0;
      if (i == pick.size()) break;
    }
  }
  return states;
}

}  // namespace crash
