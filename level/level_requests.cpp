/*
 * Keeps one shared slot, built on first use, for the controller.
 */
#include "level/level_requests.h"

Published<LevelRequests>& level_requests() {
  static Published<LevelRequests> published;
  return published;
}
