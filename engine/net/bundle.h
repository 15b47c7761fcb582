#pragma once
// Content bundles: a versioned archive of scene-object templates or of scenes, downloaded by address
// and version through the download cache. A bundle is data only: its entries are descriptions in the
// scene-file format, built by the strict scene loader; nothing in a bundle can run code.
//
// The file is one JSON object with exactly these members:
//   "bundle":  "stopline"                      (what the file is)
//   "format":  1                               (the bundle format version this engine reads)
//   "kind":    "templates" or "scenes"
//   "entries": { "Name": description, ... }    (plain names; a template or a scene file's object)
// scripts/make-bundle packs one from template or scene files.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace engine {

class SceneManager;

/// A bundle's entries as JSON text by name.
struct Bundle {
  enum class Kind { Templates, Scenes };
  Kind kind = Kind::Templates;
  std::map<std::string, std::string, std::less<>> entries;
};

/// The bundle format version this engine reads.
inline constexpr int kBundleFormat = 1;
/// Limits: the file's size, the number of entries, a name's length.
inline constexpr std::size_t kMaxBundleBytes = 8u << 20;
inline constexpr std::size_t kMaxBundleEntries = 256;
inline constexpr std::size_t kMaxBundleName = 64;

/// Reads a bundle's structure strictly (unknown or duplicate members, a wrong format, kind or name are
/// errors). False with `error` (naming the JSON pointer) and `out` left empty when it is not a good bundle.
bool read_bundle(std::string_view bytes, Bundle& out, std::string& error);
/// Builds every entry with the scene loader without keeping anything; false with `error` when one would not
/// load or has the name of a shipped scene (scene bundles) or template (template bundles).
bool check_bundle_entries(const Bundle& bundle, SceneManager& scenes, std::string& error);

}  // namespace engine
