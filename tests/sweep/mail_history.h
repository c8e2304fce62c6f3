// tests/sweep/mail_history.h: zpeer mailhist, a mail program that logs every value it writes.
#pragma once

namespace mailhist {

// The mail program's ID range: its users' name checksums start here.
inline constexpr unsigned kMailCrc = 0x4D000000;

// zpeer mailhist PROTOCOL FILE USERS ONCE|EACH LOG STOP (mail_history.cpp).
int Run(const char* protocol, const char* file, const char* users, const char* mode, const char* log,
        const char* stop);

}  // namespace mailhist
