#include "engine/core/input.h"

namespace engine {

Input& input() {
  static Input i;
  return i;
}

}  // namespace engine
