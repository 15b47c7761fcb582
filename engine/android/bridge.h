#pragma once
// The Java bridge: Android classes and objects reached by name, as Android code reaches them.
// On the desktop a simulated Android environment (simulated.h) stands behind it.
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine::android {

class JavaObject;
/// A Java object as the bridge hands it out (null: Java's null).
using JObject = std::shared_ptr<JavaObject>;
/// A value passed to or returned from Java: nothing (void or null), a boolean, an int, a text or an object.
using JValue = std::variant<std::monostate, bool, int, std::string, JObject>;

/// The engine's Java player class, whose static "currentActivity" is the running activity.
inline constexpr std::string_view kPlayerClass = "org.stopline.engine.StoplinePlayer";

/// A Java object: methods called and fields read by name.
class JavaObject {
 public:
  explicit JavaObject(std::string class_name) : class_name_(std::move(class_name)) {}
  virtual ~JavaObject() = default;
  /// The object's Java class name.
  const std::string& class_name() const { return class_name_; }
  /// Calls a method by name; an unknown method returns nothing.
  virtual JValue call(std::string_view method, const std::vector<JValue>& args) = 0;
  /// Reads a field by name; an unknown field reads as nothing.
  virtual JValue get(std::string_view field) const = 0;

 private:
  std::string class_name_;
};

/// What the game reaches Android through.
class JavaBridge {
 public:
  virtual ~JavaBridge() = default;
  /// A new object of a class by its constructor with these arguments (null when there is no such class).
  virtual JObject new_object(std::string_view class_name, const std::vector<JValue>& args) = 0;
  /// A static field of a class.
  virtual JValue get_static(std::string_view class_name, std::string_view field) = 0;
  /// A static method of a class.
  virtual JValue call_static(std::string_view class_name, std::string_view method, const std::vector<JValue>& args) = 0;
};

/// The bridge among the running world's subsystems, or null when there is none (no Android at all).
JavaBridge* bridge();

/// The value as an object (null when it is not one).
JObject as_object(const JValue& v);
/// The value as an int (0 when it is not one).
int as_int(const JValue& v);
/// The value as a text (empty when it is not one).
std::string as_text(const JValue& v);
/// A readable form of a value for call records: "null", true, 3, "text", ClassName.
std::string describe(const JValue& v);

/// Whether an app with this package name is installed: the current activity's package manager's
/// list of installed packages (flags 0), walked entry by entry comparing each "packageName".
bool package_installed(std::string_view package);

/// Opens an address: http and https go to the platform's page opener; an app link (a scheme that a
/// setting "app_link_<scheme>" ties to a package) opens in that app only when the package is
/// installed. Any other scheme, and any address with control characters or spaces, is refused.
/// Returns false when nothing was opened.
bool open_address(std::string_view url);

}  // namespace engine::android
