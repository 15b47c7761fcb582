#include "engine/core/number_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

TEST(NumberFormat, RoundingHalvesToEvenStopsAtTheEndsOfTheIntRange) {
  struct Case {
    double value;
    int rounded;
  };
  const Case cases[] = {
      {2.5, 2},          {3.5, 4},          {-2.5, -2},        {2.4999, 2},
      // A cash figure counted up near the limit is drawn at the limit, not wrapped (nor undefined).
      {2147483648.0, INT_MAX}, {3e38, INT_MAX}, {-3e38, INT_MIN}, {-2147483648.0, INT_MIN}, {NAN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(engine::round_half_even(c.value), c.rounded) << c.value;
}

}  // namespace
