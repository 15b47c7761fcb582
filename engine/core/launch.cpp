/*
 * Collects reset functions in a function-local list, which therefore exists before the first
 * registration during static initialisation.
 */
#include "engine/core/launch.h"

#include <vector>

namespace engine {

namespace {
std::vector<void (*)()>& resets() {
  static std::vector<void (*)()> list;
  return list;
}
}  // namespace

bool add_launch_reset(void (*reset)()) {
  resets().push_back(reset);
  return true;
}

void reset_launch_values() {
  for (void (*reset)() : resets()) reset();
}

}  // namespace engine
