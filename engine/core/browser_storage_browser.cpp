#include "engine/core/browser_storage.h"

#include <emscripten.h>

#include <cstdint>

#include "engine/core/prefs.h"

namespace engine {
namespace {
std::uint64_t synced_revision = 0;
}

void keep_browser_storage() {
  if (Prefs::revision() != synced_revision) sync_browser_storage();
}

void sync_browser_storage() {
  synced_revision = Prefs::revision();
  // The page's copy: one at a time, another queued when asked for while one runs; nothing when this
  // tab plays without saving (the game is open in another tab).
  EM_ASM({ if (Module.syncStorage) Module.syncStorage(); });
}

}  // namespace engine
