#include "engine/core/input.h"

#include "engine/core/launch.h"

namespace engine {

Input& input() {
  static Input i;
  return i;
}

}  // namespace engine

STOPLINE_LAUNCH_RESET(Input) { engine::input() = engine::Input{}; }
