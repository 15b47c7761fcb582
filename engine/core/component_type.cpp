// The component type table: the names of field and argument kinds, the ranges a field rule allows,
// a type's look-ups by name, and the registry that keeps every type, filling in a type's tables on
// its first use.
#include "engine/core/component_type.h"

#include <cstdio>

namespace engine {

// Each phrase brings its own article, so it can be dropped into a sentence as it stands. The
// switch has no default, which lets compilers warn when a new kind is not handled; the return
// after it covers values outside the enum.
const char* field_kind_name(FieldKind kind) {
  switch (kind) {
    case FieldKind::Bool: return "a boolean";
    case FieldKind::Int: return "an integer";
    case FieldKind::Float: case FieldKind::Double: return "a number";
    case FieldKind::String: return "a text";
    case FieldKind::Vec2: return "an array of 2 numbers";
    case FieldKind::Vec3: return "an array of 3 numbers";
    case FieldKind::Color: return "an array of 4 numbers (r, g, b, a)";
    case FieldKind::Quat: return "an array of 3 Euler angles or 4 quaternion numbers";
    case FieldKind::Object: return "an object reference \"@id\"";
    case FieldKind::Component: return "a component reference \"@id:Type\"";
    case FieldKind::Template: return "a template name";
    case FieldKind::ListBool: return "an array of booleans";
    case FieldKind::ListInt: return "an array of integers";
    case FieldKind::ListFloat: return "an array of numbers";
    case FieldKind::ListString: return "an array of texts";
    case FieldKind::ListVec3: return "an array of 3-number arrays";
    case FieldKind::ListObject: return "an array of object references";
    case FieldKind::ListComponent: return "an array of component references";
    case FieldKind::ListTemplate: return "an array of template names";
    case FieldKind::ListBinding: return "an array of bindings {target, component, call, arg}";
  }
  return "a value";
}

const char* arg_kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::None: return "no argument";
    case ArgKind::Int: return "an integer";
    case ArgKind::Float: return "a number";
    case ArgKind::String: return "a text";
    case ArgKind::Bool: return "a boolean";
    case ArgKind::Object: return "an object reference";
  }
  return "an argument";
}

// The text starts with a space so it can follow a noun directly. Limits 0 and 10 give " from 0 to
// 10", or " above 0 and at most 10" when the minimum itself is excluded; a rule without limits
// gives an empty text.
std::string FieldRule::text() const {
  auto number = [](double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", v);
    return std::string(buffer);
  };
  // An infinite limit means that side is open and is left out of the text.
  const bool low = min > -std::numeric_limits<double>::infinity(), high = max < std::numeric_limits<double>::infinity();
  std::string out;
  if (low && high) out = above_min ? " above " + number(min) + " and at most " + number(max) : " from " + number(min) + " to " + number(max);
  else if (low) out = above_min ? " above " + number(min) : " of " + number(min) + " or more";
  else if (high) out = " of " + number(max) + " or less";
  if (not_zero) out += out.empty() ? " other than 0" : " and other than 0";
  return out;
}

namespace {
void ensure_filled(const ComponentType& type) {
  // The cast is sound because the registry creates its types as non-const objects; they are only
  // handed out as const.
  auto& t = const_cast<ComponentType&>(type);
  if (t.filled || !t.fill) return;
  // Marked before the fill runs, so a fill that looks up its own type gets the partly filled entry
  // back instead of recursing without end.
  t.filled = true;
  t.fill(t);
}
}  // namespace

// Searches in order, so the first of two equal names wins. It doesn't trigger the fill itself; a
// type obtained through Registry::find has had that done.
const FieldInfo* ComponentType::field(std::string_view n) const {
  for (const FieldInfo& f : fields)
    if (f.name == n) return &f;
  return nullptr;
}
const OperationInfo* ComponentType::operation(std::string_view n) const {
  for (const OperationInfo& o : operations)
    if (o.name == n) return &o;
  return nullptr;
}
const RoutineInfo* ComponentType::routine(std::string_view n) const {
  for (const RoutineInfo& r : routines)
    if (r.name == n) return &r;
  return nullptr;
}

Registry& Registry::instance() {
  // Created on first call, so static initialisers in other source files can register types
  // whatever order they run in.
  static Registry r;
  return r;
}

ComponentType& Registry::add(ComponentType type) {
  // The id is the type's index in the list: the third type added gets 2.
  type.id = types_.size();
  // Each type has its own heap allocation, so the returned reference and the pointers in the name
  // map stay valid as the list grows.
  types_.push_back(std::make_unique<ComponentType>(std::move(type)));
  // Every type, old or new, keeps one entry per registered type. Existing entries are preserved
  // and added ones start at -1.
  for (const auto& t : types_) t->is_a.resize(types_.size(), -1);
  // Reads the name from the stored entry, as the parameter has been moved from. With a duplicate
  // name emplace keeps the first type, and the later one can be found by its C++ type only.
  by_name_.emplace(types_.back()->name, types_.back().get());
  return *types_.back();
}

void Registry::fill_all() const {
  for (const auto& t : types_) ensure_filled(*t);
}

const ComponentType* Registry::find(std::string_view name) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return nullptr;
  ensure_filled(*it->second);
  return it->second;
}

const ComponentType* Registry::find(const std::type_info& type) const {
  std::type_index index(type);
  // Matches the exact C++ type; a class derived from a registered one is not found as its base.
  for (const auto& t : types_)
    if (t->type == index) {
      ensure_filled(*t);
      return t.get();
    }
  return nullptr;
}

}  // namespace engine
