// dos/posix/names.cpp: DOS names on a file system that tells case apart.
// The Linux backend (folder dos/posix/): Linux calls (OFD locks, inotify, /proc, renameat2), behind dos/backend.h.
// "\" separates directories like "/", and each component is looked up in
// its directory without regard to case.
#include <cerrno>
#include <vector>

#include "dos/ascii.h"
#include "dos/backend.h"
#include "dos/posix/errors.h"
#include "dos/posix/syscalls.h"

namespace dos::backend {

using posix::ErrnoToDos;
namespace sys = posix::sys;

namespace {

std::string Join(const std::string& base, std::string_view comp) {
  if (base.empty()) return std::string(comp);
  if (base.back() == '/') return base + std::string(comp);
  return base + "/" + std::string(comp);
}

// Finds comp in directory base: the exact name, else the first name in byte
// order that equals it without regard to case. A directory that cannot be
// read is an error, never "missing": a create would then truncate a file
// that exists under another case.
Error FindComponent(const std::string& base, std::string_view comp, std::string& found,
                    bool& present) {
  present = false;
  struct stat st;
  std::string exact = Join(base, comp);
  if (sys::Lstat(exact.c_str(), &st) == 0) {
    found = std::string(comp);
    present = true;
    return kOk;
  }
  if (errno == ENAMETOOLONG || errno == ENOTDIR || errno == ELOOP) return kPathNotFound;
  if (errno != ENOENT) return ErrnoToDos(errno);
  DIR* d = sys::OpenDir(base.empty() ? "." : base.c_str());
  if (d == nullptr) return errno == ENOENT || errno == ENOTDIR ? kPathNotFound : ErrnoToDos(errno);
  errno = 0;
  while (dirent* e = sys::ReadDir(d)) {
    std::string_view n(e->d_name);
    if (EqualNoCase(n, comp) && (!present || n < std::string_view(found))) {
      found = std::string(n);
      present = true;
    }
  }
  const int err = errno;
  sys::CloseDir(d);  // a failed close loses nothing: the names are read
  return err != 0 ? ErrnoToDos(err) : kOk;
}

}  // namespace

Error ResolveName(std::string_view name, std::string& hostPath, bool& exists) {
  exists = false;
  if (name.empty()) return kFileNotFound;
  std::string n(name);
  for (char& c : n)
    if (c == '\\') c = '/';
  std::vector<std::string_view> comps;
  std::string_view rest(n);
  std::string path = rest.front() == '/' ? "/" : "";
  size_t start = 0;
  while (start <= rest.size()) {
    size_t slash = rest.find('/', start);
    if (slash == std::string_view::npos) slash = rest.size();
    comps.push_back(rest.substr(start, slash - start));
    start = slash + 1;
  }
  for (size_t i = 0; i < comps.size(); ++i) {
    std::string_view comp = comps[i];
    bool last = i + 1 == comps.size();
    if (comp.empty()) {
      if (last && i > 0) {
        // "DIR\" names the directory itself; "FILE\" names nothing.
        struct stat st;
        if (sys::Stat(path.empty() ? "." : path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
          return kPathNotFound;
      }
      if (last) exists = true;
      continue;
    }
    if (comp == "." || comp == "..") {
      path = Join(path, comp);
      if (last) exists = true;
      continue;
    }
    std::string found;
    bool present;
    if (Error e = FindComponent(path, comp, found, present)) return e;
    if (!present) {
      if (!last) return kPathNotFound;
      path = Join(path, UpperAscii(comp));
      break;
    }
    path = Join(path, found);
    if (last) exists = true;
  }
  hostPath = path;
  return kOk;
}

}  // namespace dos::backend
