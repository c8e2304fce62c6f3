// common/site.h: the call site that an I/O report names.
// The place in a program that the I/O report names: OOOO of
// "Runtime error NNN at SSSS:OOOO.", one number for each checked call.
// It has a type of its own, so that a site cannot be passed for an error
// number nor an error number for a site.
//
// Each program writes its sites down once, in a list macro of X(name, number)
// lines (common/sites.h, zmucvt6/sites.h, zuapack/sites.h,
// cvtzua/sites.h); the macros below turn such a list into the constants
// and into the array of all of them that a test checks for numbers given twice.
#pragma once

#include <cstdint>

namespace common {

struct Site {
  constexpr explicit Site(uint16_t number) : value(number) {}
  uint16_t value;
};

}  // namespace common

#define ZEMTRA_SITE_CONSTANT(name, number) inline constexpr ::common::Site name{number};
#define ZEMTRA_SITE_ENTRY(name, number) name,
