// cvtzua/builder.h: the cvtzua program: every user of a 3.00 user file into
// ZMUSER.ZUA.
#pragma once

#include <string>
#include <vector>

namespace cvtzua {

// args are the command-line words, args[0] being argument 1. Answers the
// exit status for a run that went to its end: 0, or 1 when the user file
// could not be opened or some user could not be updated. Fatal I/O errors
// end the process from inside.
int RunBuilder(const std::vector<std::string>& args);

// The lines on standard error (common/diagnose.h): who speaks and what each
// report site works on.
void SetUpDiagnostics();

}  // namespace cvtzua
