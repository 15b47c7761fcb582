/*
 * Opens addresses outside the game and tells whether an app is installed, calling Java classes and
 * methods by name through the world's bridge. Web addresses go to `open_url`; another scheme needs
 * a setting that maps it to a package, and that package must be installed before an intent is
 * built. The converters turn a reply of the wrong type into null, 0 or empty text, so each step of
 * a call chain can be tested simply.
 */
#include "engine/android/bridge.h"

#include "engine/core/log.h"
#include "engine/core/platform.h"
#include "engine/core/settings.h"
#include "engine/core/world.h"

namespace engine::android {
JavaBridge* bridge() { return World::exists() ? World::current().subsystem<JavaBridge>() : nullptr; }

JObject as_object(const JValue& v) {
  const JObject* o = std::get_if<JObject>(&v);
  return o ? *o : nullptr;
}
int as_int(const JValue& v) {
  const int* i = std::get_if<int>(&v);
  return i ? *i : 0;
}
std::string as_text(const JValue& v) {
  const std::string* s = std::get_if<std::string>(&v);
  return s ? *s : std::string();
}

// Text is quoted, which sets the word "null" apart from a null value.
std::string describe(const JValue& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (const int* i = std::get_if<int>(&v)) return std::to_string(*i);
  if (const std::string* s = std::get_if<std::string>(&v)) return "\"" + *s + "\"";
  if (JObject o = as_object(v)) return o->class_name();
  return "null";
}

namespace {

/// Control characters or spaces anywhere make an address unusable.
bool clean(std::string_view url) {
  // The cast matters where char is signed: bytes of UTF-8 text above 0x7f would otherwise be
  // negative and be refused as control characters.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  return true;
}

std::string scheme_of(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (char c : url.substr(0, colon))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return {};
  return std::string(url.substr(0, colon));
}

/// Whether a package is installed, by the package manager's list (walked anew each time).
bool installed(JavaBridge& b, std::string_view package) {
  JObject activity = as_object(b.get_static(kPlayerClass, "currentActivity"));
  if (!activity) return false;
  JObject manager = as_object(activity->call("getPackageManager", {}));
  if (!manager) return false;
  JObject list = as_object(manager->call("getInstalledPackages", {0}));
  if (!list) return false;
  // A reply that is not an int reads as 0, so the list then counts as empty.
  int n = as_int(list->call("size", {}));
  for (int i = 0; i < n; ++i) {
    JObject entry = as_object(list->call("get", {i}));
    if (entry && as_text(entry->get("packageName")) == package) return true;
  }
  return false;
}

}  // namespace

bool open_address(std::string_view url) {
  if (!clean(url)) {
    log_warning("refused to open an address with spaces or control characters");
    return false;
  }
  std::string scheme = scheme_of(url);
  if (scheme == "http" || scheme == "https") return open_url(url);
  std::string package = scheme.empty() ? std::string() : settings().get("app_link_" + scheme);
  if (package.empty()) {
    log_warning("refused to open \"" + std::string(url) + "\": its scheme is not one the game opens");
    return false;
  }
  JavaBridge* b = bridge();
  if (!b || !installed(*b, package)) {
    log_warning("cannot open \"" + std::string(url) + "\": the app " + package + " is not installed");
    return false;
  }
  // An app link opens as a view intent of the address, started from the current activity.
  JObject activity = as_object(b->get_static(kPlayerClass, "currentActivity"));
  JObject intent = b->new_object("android.content.Intent", {});
  JObject uri = as_object(b->call_static("android.net.Uri", "parse", {std::string(url)}));
  if (!activity || !intent || !uri) return false;
  intent->call("setAction", {b->get_static("android.content.Intent", "ACTION_VIEW")});
  intent->call("setData", {uri});
  // Limits the intent to the package named in the setting, so another app that handles the same
  // scheme is not started.
  intent->call("setPackage", {package});
  activity->call("startActivity", {intent});
  // Means that the start was requested; the reply of `startActivity` is not examined.
  return true;
}

bool package_installed(std::string_view package) {
  JavaBridge* b = bridge();
  return b && installed(*b, package);
}

}  // namespace engine::android
