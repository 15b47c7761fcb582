/*
 * Turns the bytes of a bundle into a Bundle in two stages. read_bundle checks the size, the JSON
 * shape and the names, and keeps each entry as JSON text; check_bundle_entries then has the scene
 * manager try each text and refuses names whose file already exists. Both stop at the first
 * problem, with its text in `error`. The second stage builds file paths from the names without
 * checking them again, so a bundle has to pass read_bundle first.
 */
#include "engine/net/bundle.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "engine/core/json_read.h"
#include "engine/core/scene_manager.h"

namespace engine {

using json = nlohmann::json;


bool read_bundle(std::string_view bytes, Bundle& out, std::string& error) {
  out = Bundle{};
  auto fail = [&](const std::string& pointer, const std::string& what) {
    error = "bundle: " + pointer + ": " + what;
    return false;
  };
  // The size is tested before parsing, so an oversized input costs no JSON tree. Exactly 8388608
  // bytes still pass.
  if (bytes.size() > kMaxBundleBytes) return fail("", "larger than " + std::to_string(kMaxBundleBytes) + " bytes");
  json root;
  std::string parse_error;
  if (!read_json(bytes, "bundle", root, parse_error)) {
    error = "bundle: not a bundle (" + parse_error + ")";
    return false;
  }
  if (!root.is_object()) return fail("", "must be an object");
  for (const auto& [key, value] : root.items())
    if (key != "bundle" && key != "format" && key != "kind" && key != "entries") return fail("/" + key, "unknown member");
  // `contains` comes first because operator[] on a non-const json object inserts a null member for
  // a missing key.
  if (!root.contains("bundle") || root["bundle"] != "stopline") return fail("/bundle", "must be \"stopline\"");
  if (!root.contains("format") || !root["format"].is_number_integer()) return fail("/format", "must be an integer");
  if (root["format"] != kBundleFormat)
    return fail("/format", "format " + root["format"].dump() + " is not " + std::to_string(kBundleFormat));
  // Filled aside and moved to `out` only at the end: a bad third entry leaves `out` as the empty
  // bundle set at the top, not with two entries.
  Bundle bundle;
  if (root.contains("kind") && root["kind"] == "templates") bundle.kind = Bundle::Kind::Templates;
  else if (root.contains("kind") && root["kind"] == "scenes") bundle.kind = Bundle::Kind::Scenes;
  else return fail("/kind", "must be \"templates\" or \"scenes\"");
  if (!root.contains("entries") || !root["entries"].is_object()) return fail("/entries", "must be an object");
  const json& entries = root["entries"];
  if (entries.size() > kMaxBundleEntries) return fail("/entries", "more than " + std::to_string(kMaxBundleEntries) + " entries");
  for (const auto& [name, description] : entries.items()) {
    // The name later becomes part of a file path, hence the extra refusal of "..". The limit
    // counts bytes: 64 pass, 65 do not.
    if (name.empty() || name.size() > kMaxBundleName || !is_plain_name(name) || name.find("..") != std::string::npos)
      return fail("/entries/" + name, "not a plain name");
    if (!description.is_object()) return fail("/entries/" + name, "must be an object");
    bundle.entries.emplace(name, description.dump());
  }
  out = std::move(bundle);
  return true;
}

bool check_bundle_entries(const Bundle& bundle, SceneManager& scenes, std::string& error) {
  const bool templates = bundle.kind == Bundle::Kind::Templates;
  for (const auto& [name, text] : bundle.entries) {
    std::string file = "bundle: /entries/" + name;
    // What the game ships stays what it is: a bundle adds, it never replaces.
    std::error_code ec;
    const std::filesystem::path shipped = templates ? std::filesystem::path(scenes.template_file(name)) : scenes.scene_path(name);
    if (std::filesystem::exists(shipped, ec)) {
      error = file + ": would replace the shipped " + (templates ? "template" : "scene") + " \"" + name +
              "\"; a bundle may only add new names";
      return false;
    }
    bool ok = bundle.kind == Bundle::Kind::Templates ? scenes.check_template_text(text, file, error)
                                                     : scenes.check_scene(text, file, error);
    if (!ok) return false;
  }
  return true;
}

}  // namespace engine
