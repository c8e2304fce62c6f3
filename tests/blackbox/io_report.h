// tests/blackbox/io_report.h: the I/O report line the tests expect.
//
// The I/O report line as the tests expect it, written out here on its own
// rather than by the programs' formatter: "Runtime error NNN at SSSS:OOOO."
// and CR LF, the site named by the program's own list of sites.
#pragma once

#include <cstdio>
#include <regex>
#include <string>

#include "cvtzua/sites.h"
#include "zuapack/sites.h"
#include "common/ioreport.h"
#include "common/sites.h"
#include "zmucvt6/sites.h"

namespace blackbox {

inline std::string IoReportLine(unsigned err, common::IoOp op, common::Site site) {
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %03u at %04X:%04X.\r\n", err,
                static_cast<unsigned>(op), static_cast<unsigned>(site.value));
  return line;
}

// Whether text is one whole report line, of any error and site; err gets its number.
inline bool IsIoReportLine(const std::string& text, int* err = nullptr) {
  static const std::regex kLine(R"(Runtime error (\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n)");
  std::smatch m;
  if (!std::regex_match(text, m, kLine)) return false;
  if (err != nullptr) *err = std::stoi(m[1].str());
  return true;
}

}  // namespace blackbox
