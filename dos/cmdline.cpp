// dos/cmdline.cpp: the DOS command tail split into words.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
#include "dos/cmdline.h"

#include "dos/backend.h"

namespace dos {

std::vector<std::string> SplitCommandTail(std::string_view tail) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) <= 0x20) ++i;
    size_t start = i;
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) > 0x20) ++i;
    if (i > start) words.emplace_back(tail.substr(start, i - start));
  }
  return words;
}

std::vector<std::string> CommandArgs(int argc, char** argv) {
  return SplitCommandTail(backend::CommandTail(argc, argv));
}

}  // namespace dos
