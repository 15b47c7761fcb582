#pragma once
// Saves in a web page: the data and cache folders live in the browser's IndexedDB (mounted by the
// page before the game starts); these copy the files there.

namespace engine {

/// Copies the saved files to the browser's storage when the preferences changed since the last
/// copy (called after every frame; costs nothing while nothing changes).
void keep_browser_storage();
/// Copies the saved files to the browser's storage now.
void sync_browser_storage();

}  // namespace engine
