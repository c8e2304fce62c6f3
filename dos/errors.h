// dos/errors.h: the DOS error numbers every routine of the host layer answers with.
// The shared half: DOS rules in DOS terms; host calls only through dos/backend.h.
// Every routine answers one of these (0 on success); nothing above dos/ sees
// a host error.
#pragma once
#include <cstdint>

namespace dos {

// A DOS error number; 0 is success. It is the number, both ways: DOS's
// numbers and the names below compare, convert and print as plain numbers.
// [[nodiscard]]: an answer that nobody looks at is a fault unless Ignore()
// says it is meant.
class [[nodiscard]] Error {
 public:
  constexpr Error(uint16_t number = 0) : number_(number) {}
  constexpr operator uint16_t() const { return number_; }

 private:
  uint16_t number_;
};

inline constexpr Error kOk = 0;
inline constexpr Error kInvalidFunction = 1;
inline constexpr Error kFileNotFound = 2;
inline constexpr Error kPathNotFound = 3;
inline constexpr Error kTooManyOpenFiles = 4;
inline constexpr Error kAccessDenied = 5;
inline constexpr Error kInvalidHandle = 6;
inline constexpr Error kInvalidAccessCode = 12;
inline constexpr Error kNotSameDevice = 17;
inline constexpr Error kSharingViolation = 32;  // extended error only: the call answers 5
inline constexpr Error kLockViolation = 33;
inline constexpr Error kFileExists = 80;
inline constexpr Error kDiskRead = 100;       // a record read came back short
inline constexpr Error kDiskWrite = 101;      // a write stored fewer bytes than asked
inline constexpr Error kFileNotOpen = 103;
inline constexpr Error kWriteProtected = 150;
inline constexpr Error kDriveNotReady = 152;
inline constexpr Error kGeneralFailure = 162;
inline constexpr Error kSharingBufferOverflow = 167;

// Marks an answer deliberately not looked at; the comment beside it says why.
inline void Ignore(Error) {}

// The extended error of the last open, create, delete or rename (function
// 59h). Where such a call answers 5, this tells a sharing conflict with
// another open (32), which is worth waiting for, from a refusal that lasts
// (5: permissions, the read-only attribute, a directory).
Error ExtendedError();

// The last such call's answer e was a sharing conflict: another program
// holds the file.
inline bool HeldByAnotherOpen(Error e) { return e == kAccessDenied && ExtendedError() == kSharingViolation; }

}  // namespace dos
