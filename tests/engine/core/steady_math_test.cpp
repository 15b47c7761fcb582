#include "engine/core/steady_math.h"

#include <gtest/gtest.h>

namespace {

// Angles where a C library's tanf is one unit in the last place off the nearest float: the
// browser's at the first, the desktop's at the second. The steady function gives the nearest on both.
TEST(SteadyMath, TanIsTheNearestFloatWhereTheLibrariesDisagree) {
  struct Case {
    float angle, nearest;
  };
  for (const Case& c : {Case{-0x1.058d66p-3f, -0x1.06fbd2p-3f}, Case{0x1.943f34p-10f, 0x1.943f4ap-10f}})
    EXPECT_EQ(engine::steady::tan(c.angle), c.nearest) << std::hexfloat << c.angle;
}

}  // namespace
