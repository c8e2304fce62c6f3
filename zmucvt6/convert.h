// zmucvt6/convert.h: the conversion run of zmucvt6.
// Converts a 2.27 user file to the 3.00 layout through ZMUSER.NEW, keeps the
// old file under a backup name and gives the new one its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zmucvt6 {

inline constexpr std::string_view kWorkName = "ZMUSER.NEW";
inline constexpr std::string_view kFirstBackupName = "ZMUSER.OLD";
// Longer arguments are cut to the 75 characters the DOS program keeps of the
// name, so that both open the same file.
inline constexpr size_t kInputNameMax = 75;
// ZMUSER.OL1 .. ZMUSER.OL9 after ZMUSER.OLD; a rename that keeps failing for
// another reason than a name in use must not be retried for ever.
inline constexpr unsigned kMaxBackupRetries = 9;

// Runs the whole program on the command arguments and answers the exit
// status: 0 after a conversion or the usage text, 1 when the work was not
// done. An unexpected I/O failure ends the process with the I/O report.
int RunConvert(const std::vector<std::string>& args);

// The lines on standard error (common/diagnose.h): who speaks and what each
// report site works on.
void SetUpDiagnostics();

}  // namespace zmucvt6
