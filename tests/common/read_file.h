// tests/common/read_file.h: reading a whole file, for every test binary (the
// unit tests link no harness).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace testfiles {

// Every byte of the file; "" when it cannot be read. Path is whatever
// std::ifstream opens: a std::filesystem::path keeps a wide Windows name.
template <typename Path>
std::string ReadFileBytes(const Path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testfiles
