// tests/fault_gate.h: the gate of the tests that need the fault seam.
//
// The one gate for tests that need the fault seam of a ZEMTRA_FAULTS build
// (injected faults, call counts, the record of a run): without the seam they
// report skipped, not failed. The programs the black-box tests run come from
// the same build, so the same answer holds for them.
#pragma once

#include <gtest/gtest.h>

#include "dos/faults.h"

// Skips the rest of the current test when the build has no fault seam.
#define REQUIRE_FAULT_SEAM()                                               \
  do {                                                                     \
    if (!dos::faults::kFaultSeam) GTEST_SKIP() << "needs the fault seam (-DZEMTRA_FAULTS=ON)"; \
  } while (0)

// Skips it as well when the flushes to disk are taken out (ZEMTRA_NO_FLUSH),
// for tests of what a flush does or how its failure is reported.
#define REQUIRE_FLUSHES()                                                           \
  do {                                                                              \
    REQUIRE_FAULT_SEAM();                                                           \
    if (dos::faults::kFlushesTakenOut) GTEST_SKIP() << "the flushes are taken out (ZEMTRA_NO_FLUSH)"; \
  } while (0)
