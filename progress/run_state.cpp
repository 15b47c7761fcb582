/*
 * Defines the run-wide statics and returns them to their launch values, through the launch reset
 * hook or a direct call to reset().
 */
#include "progress/run_state.h"

#include "engine/core/launch.h"

std::int32_t GlobalConstant::CarIndex = 0;
std::int32_t GlobalConstant::hits = 0;
std::int32_t GlobalConstant::failReason = 0;
bool GlobalConstant::isPressed = false;
bool GlobalConstant::iscamera = false;
bool GlobalConstant::sitInBus = false;
std::int32_t GlobalConstant::tempPassangerSit = 0;

STOPLINE_LAUNCH_RESET(GlobalConstant) { GlobalConstant::reset(); }

// A field added to the struct needs a line here too, or its old value survives a reset.
void GlobalConstant::reset() {
  CarIndex = 0;
  hits = 0;
  failReason = 0;
  isPressed = false;
  iscamera = false;
  sitInBus = false;
  tempPassangerSit = 0;
}

#include "engine/vehicle/vehicle.h"

namespace {
// The minimap package takes the chosen vehicle from the run state.
[[maybe_unused]] const bool minimap_follows_choice = [] {
  // CarIndex is read at each call, so a later choice needs no new registration.
  engine::MiniMap::index_source = [] { return static_cast<int>(GlobalConstant::CarIndex); };
  return true;
}();
}  // namespace
