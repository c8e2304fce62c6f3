// tests/blackbox/diag_lines.h: the plain-words lines on standard error, as the tests expect them.
//
// Written out here rather than by the programs' composer: "PROGRAM: text"
// and CR LF; a fatal report's line names the report it explains.
#pragma once

#include <string>

namespace blackbox {

inline std::string DiagLine(const std::string& program, const std::string& text) {
  return program + ": " + text + "\r\n";
}

// Whether text is exactly one line of program that explains report (the
// report line of standard output, with its CR LF).
inline bool IsFatalDiagLine(const std::string& text, const std::string& program, const std::string& report) {
  if (report.size() < 3) return false;
  const std::string named = "(" + report.substr(0, report.size() - 3) + ")";  // without ".\r\n"
  return text.rfind(program + ": ", 0) == 0 && text.find(named) != std::string::npos &&
         text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0 &&
         text.find('\n') == text.size() - 1;
}

}  // namespace blackbox
