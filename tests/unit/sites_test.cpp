// tests/unit/sites_test.cpp: the sites of the I/O report, one call of one program each.
//
// Every site of the I/O report names one call of one program: no number is
// given twice, and each lies in its program's range.
#include <map>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "cvtzua/sites.h"
#include "zuapack/sites.h"
#include "common/ioreport.h"
#include "common/sites.h"
#include "zmucvt6/sites.h"

namespace {

// An error number and a site do not stand in for each other.
static_assert(!std::is_convertible_v<dos::Error, common::Site>);
static_assert(!std::is_convertible_v<common::Site, dos::Error>);

TEST(IoReportSites, EveryNumberNamesOneCallOfOneProgram) {
  struct Program {
    const char* name;
    const common::Site* sites;
    size_t count;
    uint16_t range;  // the high byte of its sites
  } const programs[] = {
      {"shared routines", common::site::kAll, std::size(common::site::kAll), 0x0100},
      {"zmucvt6", zmucvt6::site::kAll, std::size(zmucvt6::site::kAll), 0x0200},
      {"zuapack", zuapack::site::kAll, std::size(zuapack::site::kAll), 0x0300},
      {"cvtzua", cvtzua::site::kAll, std::size(cvtzua::site::kAll), 0x0400},
  };
  std::map<uint16_t, std::string> seen;
  for (const Program& p : programs) {
    for (size_t i = 0; i < p.count; ++i) {
      const uint16_t n = p.sites[i].value;
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04X", n);
      EXPECT_EQ(n & 0xFF00, p.range) << p.name << " site " << hex << " outside its range";
      const auto [it, fresh] = seen.emplace(n, p.name);
      EXPECT_TRUE(fresh) << "site " << hex << " given twice: " << it->second << " and " << p.name;
    }
  }
}

}  // namespace
