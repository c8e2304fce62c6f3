// tests/crash/crash_states_main.cpp: zcrashstates, the power-cut states of a recorded
// run written out as directories to look at by hand.
//
//   zcrashstates START_DIR RECORD OUT_DIR
//
// START_DIR holds the files as they were before the run (a copy), RECORD is
// the file a run wrote with ZEMTRA_RECORD. For every point between two
// operations and every state a power cut could leave there (crash_model.h),
// OUT_DIR/NNN-MMM/ receives the files of that state and OUT_DIR/NNN-MMM.txt
// says what it holds. Exit status 0, or 2 when an argument cannot be used.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/crash/crash_model.h"

namespace {

bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  bytes = s.str();
  return true;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

bool ReadDirectory(const std::string& dir, crash::Files& files) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool ok = true;
  while (dirent* e = readdir(d)) {
    const std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ok = ok && ReadFile(path, files[e->d_name]);
  }
  closedir(d);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zcrashstates START_DIR RECORD OUT_DIR\n");
    return 2;
  }
  crash::Files start;
  std::string record, error;
  std::vector<crash::Op> ops;
  if (!ReadDirectory(argv[1], start) || !ReadFile(argv[2], record) ||
      !crash::ParseRecord(record, ops, error)) {
    std::fprintf(stderr, "zcrashstates: %s\n", error.empty() ? "cannot read the arguments" : error.c_str());
    return 2;
  }
  const std::string out = argv[3];
  if (mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "zcrashstates: cannot make %s\n", out.c_str());
    return 2;
  }
  crash::Disk disk(start);
  size_t written = 0;
  for (size_t point = 0; point <= ops.size(); ++point) {
    if (point > 0) disk.Apply(ops[point - 1]);
    const std::string after = point == 0 ? "the start" : crash::Describe(ops[point - 1]);
    const std::vector<crash::State> states = disk.PowerCutStates();
    for (size_t i = 0; i < states.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%03zu-%03zu", point, i);
      const std::string dir = out + "/" + name;
      bool ok = mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
      for (const auto& [file, bytes] : states[i].files) ok = ok && WriteFile(dir + "/" + file, bytes);
      ok = ok && WriteFile(dir + ".txt", "power cut after " + after + "\n" + states[i].what + "\n");
      if (!ok) {
        std::fprintf(stderr, "zcrashstates: cannot write %s\n", dir.c_str());
        return 2;
      }
      ++written;
    }
  }
  std::printf("%zu operations, %zu states written to %s\n", ops.size(), written, out.c_str());
  return 0;
}
