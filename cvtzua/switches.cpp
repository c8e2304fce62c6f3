// Command-line switch lookup.
#include "cvtzua/switches.h"

#include "cvtzua/namecrc.h"

namespace cvtzua {
namespace {

constexpr uint8_t kWholeArgument = 80;

}  // namespace

bool SwitchPresent(const std::vector<std::string>& args, std::string_view sw,
                   uint8_t length, uint8_t& position) {
  position = 0;
  const size_t cut = length == 0 ? kWholeArgument : length;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string word = UpperString(args[i]).substr(0, cut);
    if (word == sw) {
      // A byte, as the routine has always given it: a DOS command tail holds
      // at most 64 words. Here the count could pass 255 and wrap; nothing
      // here uses the position beyond the first few.
      position = static_cast<uint8_t>(i + 1);
      return true;
    }
  }
  return false;
}

}  // namespace cvtzua
