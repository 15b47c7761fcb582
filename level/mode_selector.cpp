#include "level/mode_selector.h"

#include <string>

#include "engine/core/log.h"
#include "progress/game_data.h"

void ModeSelector::awake() {
  int mode = GameData::Instance().getMode();
  if (mode < 0 || static_cast<std::size_t>(mode) >= roots.size() || !roots[static_cast<std::size_t>(mode)]) {
    engine::log_warning("no content for play mode " + std::to_string(mode) + ": playing the bus levels");
    mode = 0;
  }
  for (std::size_t i = 0; i < roots.size(); ++i)
    if (roots[i]) roots[i]->set_active(static_cast<int>(i) == mode);
}

STOPLINE_COMPONENT(ModeSelector) { t.field<&ModeSelector::roots>("roots"); }
