#pragma once
// What the engine knows about each component type, and the table of them: the kinds of field a
// scene may set, the operations and routines callable by name, and the registry that finds a type
// by name or by C++ type. Plain data about components, below the objects that use it (a component
// asks its type for a routine or an operation, a type test looks up its answers here); the
// registration of types (TypeBuilder, STOPLINE_COMPONENT) is in engine/core/registry.h.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/core/ref.h"
#include "engine/core/routine.h"

namespace engine {

class SceneObject;
class Component;

/// The kinds of value a registered field can hold; the scene loader converts JSON by kind.
enum class FieldKind {
  Bool, Int, Float, Double, String, Vec2, Vec3, Color, Quat, Object, Component, Template,
  ListBool, ListInt, ListFloat, ListString, ListVec3, ListObject, ListComponent, ListTemplate,
  ListBinding,  // calls bound to an interface event: {target, component, call, arg}
};

const char* field_kind_name(FieldKind kind);

/// Argument of an operation called by name (interface buttons, animation events, invoke).
using OpArg = std::variant<std::monostate, int, float, std::string, bool, Ref<SceneObject>>;
enum class ArgKind { None, Int, Float, String, Bool, Object };
const char* arg_kind_name(ArgKind kind);

/// What a scene may give a field beyond its kind: for numbers (each number of a vector or list),
/// the values that do not break the component (a mass above 0, a size above 0, a duration of 0 or
/// more); for texts, that it names a scene the component loads (a check looks that it exists).
struct FieldRule {
  double min = -std::numeric_limits<double>::infinity();
  double max = std::numeric_limits<double>::infinity();
  bool above_min = false;   // min itself is refused
  bool not_zero = false;
  bool scene_name = false;

  static FieldRule positive(double most = std::numeric_limits<double>::infinity()) {
    return {.min = 0, .max = most, .above_min = true};
  }
  static FieldRule at_least(double least) { return {.min = least}; }
  static FieldRule between(double least, double most) { return {.min = least, .max = most}; }
  static FieldRule nonzero() { return {.not_zero = true}; }
  static FieldRule scene() { return {.scene_name = true}; }

  /// True when a scene may give `value` (always finite).
  bool allows(double value) const {
    return value == value && value - value == 0 && (above_min ? value > min : value >= min) && value <= max &&
           !(not_zero && value == 0);
  }
  /// How the allowed numbers are said after the kind ("an integer" ...): " above 0", " from 0 to 10",
  /// " other than 0", " of 0 or more"; empty when any finite number will do.
  std::string text() const;
};

/// One registered field: its name, how to reach the member, and what it holds.
struct FieldInfo {
  std::string name;
  FieldKind kind;
  void* (*member)(Component&);
  /// For component references: casts a component to the field's type, null when it does not fit.
  Component* (*cast)(Component*) = nullptr;
  /// For integer and enum fields: the value size in bytes and the values a scene may give.
  int int_size = 4;
  long long int_min = INT32_MIN, int_max = INT32_MAX;
  bool is_enum = false;
  /// For references and lists of references: sets entry `index` (lists grow to fit) to `target`.
  void (*set_ref)(void* member, std::size_t index, Object* target) = nullptr;
  /// For a list of templates of which the component builds one when it wakes: the index of that entry
  /// among `count`, as things stand now (main thread). A scene load reads and checks that entry only
  /// and merely looks for the others, which are read when they are instantiated.
  std::size_t (*pick)(std::size_t count) = nullptr;
  /// The values a scene may give (numbers and texts).
  FieldRule rule{};
};

/// One registered public operation with zero or one argument.
struct OperationInfo {
  std::string name;
  ArgKind arg = ArgKind::None;
  void (*call)(Component&, const OpArg&);
  /// The text argument names a scene that the operation loads.
  bool loads_scene = false;
};

/// One registered named routine.
struct RoutineInfo {
  std::string name;
  Routine (*make)(Component&);
};

/// Everything the engine knows about a component type: how to make it, its fields, operations and routines.
struct ComponentType {
  std::string name;
  std::type_index type;
  std::unique_ptr<Component> (*make)();
  /// Returns the argument cast to this type, or null.
  Component* (*cast)(Component*);
  std::vector<FieldInfo> fields;
  std::vector<OperationInfo> operations;
  std::vector<RoutineInfo> routines;
  /// The scenes its code loads by name (a check looks that each exists wherever the type is used).
  std::vector<std::string> scenes{};
  /// Fills the tables on first use, so that base types can be registered in any order.
  void (*fill)(ComponentType&) = nullptr;
  bool filled = false;
  /// The per-frame callbacks the type overrides (see detail::callback_mask).
  std::uint8_t callbacks = 0x7F;
  /// Place in the registry.
  std::size_t id = 0;
  /// By the id of another registered type: 1 when this type is it or derives from it, 0 when not,
  /// -1 while not known yet (see detail::is_type). Sized as types are added, never during play.
  mutable std::vector<std::int8_t> is_a{};

  const FieldInfo* field(std::string_view n) const;
  const OperationInfo* operation(std::string_view n) const;
  const RoutineInfo* routine(std::string_view n) const;
  /// True when `c` is of this type or derives from it.
  bool matches(Component* c) const { return cast(c) != nullptr; }
};

/// The table of every registered component type.
class Registry {
 public:
  static Registry& instance();
  ComponentType& add(ComponentType type);
  const ComponentType* find(std::string_view name) const;
  const ComponentType* find(const std::type_info& type) const;
  const std::vector<std::unique_ptr<ComponentType>>& types() const { return types_; }
  /// Fills in every type's fields, operations and routines now, so that no first use during play builds them.
  void fill_all() const;

 private:
  std::vector<std::unique_ptr<ComponentType>> types_;
  std::unordered_map<std::string_view, const ComponentType*> by_name_;  // the first type of each name
};

}  // namespace engine
