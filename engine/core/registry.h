#pragma once
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/core/component_type.h"
#include "engine/core/object.h"

namespace engine {

/// A named object description that can be instantiated (an entry of assets/templates).
struct TemplateRef {
  std::string name;
  explicit operator bool() const { return !name.empty(); }
};

/// A call bound in a scene to an interface event: an operation of a component with a fixed argument.
struct Binding {
  Ref<Component> target;
  const OperationInfo* op = nullptr;
  OpArg arg;
  /// Calls the operation when the target still exists.
  void call() const;
};

/// Converts an operation argument to the parameter type; returns false when it does not fit.
bool arg_to(const OpArg& arg, int& out);
bool arg_to(const OpArg& arg, float& out);
bool arg_to(const OpArg& arg, std::string& out);
bool arg_to(const OpArg& arg, bool& out);
bool arg_to(const OpArg& arg, Ref<SceneObject>& out);
bool arg_to(const OpArg& arg, SceneObject*& out);
/// Calls a registered operation with an argument; logs an error when the argument does not fit.
void call_operation(Component& target, const OperationInfo& op, const OpArg& arg);

namespace detail {

template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type { using elem = T; };
template <class T> struct is_ref : std::false_type {};
template <class T> struct is_ref<Ref<T>> : std::true_type { using target = T; };

template <class T>
constexpr FieldKind scalar_kind() {
  // A wrapper that holds its value first (and is written in place as one) names it as `field_type`.
  if constexpr (requires { typename T::field_type; }) return scalar_kind<typename T::field_type>();
  else if constexpr (std::is_same_v<T, bool>) return FieldKind::Bool;
  else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) return FieldKind::Int;
  else if constexpr (std::is_same_v<T, float>) return FieldKind::Float;
  else if constexpr (std::is_same_v<T, double>) return FieldKind::Double;
  else if constexpr (std::is_same_v<T, std::string>) return FieldKind::String;
  else if constexpr (std::is_same_v<T, Vec2>) return FieldKind::Vec2;
  else if constexpr (std::is_same_v<T, Vec3>) return FieldKind::Vec3;
  else if constexpr (std::is_same_v<T, Color>) return FieldKind::Color;
  else if constexpr (std::is_same_v<T, Quat>) return FieldKind::Quat;
  else if constexpr (std::is_same_v<T, TemplateRef>) return FieldKind::Template;
  else if constexpr (is_ref<T>::value) {
    if constexpr (std::is_same_v<typename is_ref<T>::target, SceneObject>) return FieldKind::Object;
    else return FieldKind::Component;
  } else {
    static_assert(sizeof(T) == 0, "this member type cannot be a registered field");
    return FieldKind::Bool;
  }
}

template <class T>
constexpr FieldKind field_kind() {
  if constexpr (std::is_same_v<T, std::vector<Binding>>) {
    return FieldKind::ListBinding;
  } else if constexpr (is_vector<T>::value) {
    using E = typename is_vector<T>::elem;
    constexpr FieldKind k = scalar_kind<E>();
    if constexpr (k == FieldKind::Bool) return FieldKind::ListBool;
    else if constexpr (k == FieldKind::Int && std::is_same_v<E, int>) return FieldKind::ListInt;
    else if constexpr (k == FieldKind::Float) return FieldKind::ListFloat;
    else if constexpr (k == FieldKind::String) return FieldKind::ListString;
    else if constexpr (k == FieldKind::Vec3) return FieldKind::ListVec3;
    else if constexpr (k == FieldKind::Object) return FieldKind::ListObject;
    else if constexpr (k == FieldKind::Component) return FieldKind::ListComponent;
    else if constexpr (k == FieldKind::Template) return FieldKind::ListTemplate;
    else {
      static_assert(sizeof(E) == 0, "this list type cannot be a registered field");
      return FieldKind::ListBool;
    }
  } else {
    return scalar_kind<T>();
  }
}

template <class T>
struct member_traits;
template <class C, class M>
struct member_traits<M C::*> {
  using Class = C;
  using Member = M;
};

template <class T>
struct method_traits;
template <class C, class R>
struct method_traits<R (C::*)()> {
  using Class = C;
  static constexpr int arity = 0;
  using Arg = void;
};
template <class C, class R, class A>
struct method_traits<R (C::*)(A)> {
  using Class = C;
  static constexpr int arity = 1;
  using Arg = std::remove_cvref_t<A>;
};

template <class A>
constexpr ArgKind arg_kind() {
  if constexpr (std::is_same_v<A, void>) return ArgKind::None;
  else if constexpr (std::is_same_v<A, bool>) return ArgKind::Bool;
  else if constexpr (std::is_same_v<A, int>) return ArgKind::Int;
  else if constexpr (std::is_same_v<A, float>) return ArgKind::Float;
  else if constexpr (std::is_same_v<A, std::string> || std::is_same_v<A, std::string_view>) return ArgKind::String;
  else return ArgKind::Object;
}

template <class T>
Component* cast_to(Component* c) {
  return dynamic_cast<T*>(c);
}

template <class T>
T* ref_target(Object* target) {
  if constexpr (std::is_same_v<T, SceneObject>) return static_cast<SceneObject*>(target);
  else return dynamic_cast<T*>(static_cast<Component*>(target));
}

/// Index that asks `set_ref` to empty a list.
inline constexpr std::size_t kClearList = static_cast<std::size_t>(-1);

template <class Member>
void set_ref(void* member, std::size_t index, Object* target) {
  if constexpr (is_ref<Member>::value) {
    using T = typename is_ref<Member>::target;
    *static_cast<Member*>(member) = Ref<T>(target ? ref_target<T>(target) : nullptr);
  } else {
    using E = typename is_vector<Member>::elem;
    using T = typename is_ref<E>::target;
    auto& list = *static_cast<Member*>(member);
    if (index == kClearList) return list.clear();
    if (list.size() <= index) list.resize(index + 1);
    list[index] = Ref<T>(target ? ref_target<T>(target) : nullptr);
  }
}

}  // namespace detail

/// Fills in a component type's table; used inside STOPLINE_COMPONENT blocks.
template <class T>
class TypeBuilder {
 public:
  explicit TypeBuilder(ComponentType& type) : type_(type) {}

  /// Registers a field; its kind follows from the member's type. The member's initial value is its default.
  template <auto M>
  TypeBuilder& field(const char* name, FieldRule rule = {}) {
    using Traits = detail::member_traits<decltype(M)>;
    using Member = typename Traits::Member;
    FieldInfo info{name, detail::field_kind<Member>(),
                   [](Component& c) -> void* { return &(static_cast<typename Traits::Class&>(c).*M); }};
    info.rule = rule;
    if constexpr (detail::is_ref<Member>::value) {
      using Target = typename detail::is_ref<Member>::target;
      if constexpr (!std::is_same_v<Target, SceneObject>) info.cast = &detail::cast_to<Target>;
      info.set_ref = &detail::set_ref<Member>;
    } else if constexpr (detail::is_vector<Member>::value) {
      using E = typename detail::is_vector<Member>::elem;
      if constexpr (detail::is_ref<E>::value) {
        using Target = typename detail::is_ref<E>::target;
        if constexpr (!std::is_same_v<Target, SceneObject>) info.cast = &detail::cast_to<Target>;
        info.set_ref = &detail::set_ref<Member>;
      }
    }
    if constexpr (std::is_enum_v<Member>) {
      // Each enum used as a field declares its last value next to it, found by argument lookup:
      //   constexpr Mode enum_last(Mode) { return Mode::Own; }
      info.int_size = sizeof(Member);
      info.int_min = 0;
      info.int_max = static_cast<long long>(enum_last(Member{}));
      info.is_enum = true;
    } else if constexpr (std::is_integral_v<Member> && !std::is_same_v<Member, bool>) {
      info.int_size = sizeof(Member);
      info.int_min = static_cast<long long>(std::numeric_limits<Member>::min());
      info.int_max = std::numeric_limits<Member>::max() > static_cast<unsigned long long>(LLONG_MAX)
                         ? LLONG_MAX
                         : static_cast<long long>(std::numeric_limits<Member>::max());
    }
    type_.fields.push_back(std::move(info));
    return *this;
  }

  /// Marks the template list registered last as one the component builds one entry of (FieldInfo::pick).
  TypeBuilder& picks_one(std::size_t (*pick)(std::size_t count)) {
    type_.fields.back().pick = pick;
    return *this;
  }

  /// Registers a public operation with zero or one argument.
  template <auto M>
  TypeBuilder& operation(const char* name) {
    using Traits = detail::method_traits<decltype(M)>;
    OperationInfo info{name, detail::arg_kind<typename Traits::Arg>(), &call_op<M>};
    type_.operations.push_back(std::move(info));
    return *this;
  }
  /// Registers a public operation whose text argument names a scene it loads.
  template <auto M>
  TypeBuilder& scene_operation(const char* name) {
    operation<M>(name);
    type_.operations.back().loads_scene = true;
    return *this;
  }
  /// Names the scenes the type's code loads by name.
  TypeBuilder& loads_scenes(std::initializer_list<const char*> names) {
    type_.scenes.insert(type_.scenes.end(), names.begin(), names.end());
    return *this;
  }

  /// Registers a routine that can be started and stopped by name.
  template <auto M>
  TypeBuilder& routine(const char* name) {
    type_.routines.push_back({name, [](Component& c) -> Routine {
                                using Traits = detail::method_traits<decltype(M)>;
                                return (static_cast<typename Traits::Class&>(c).*M)();
                              }});
    return *this;
  }

  /// Copies the fields, operations and routines of a registered base type.
  template <class Base>
  TypeBuilder& inherit() {
    const ComponentType* base = Registry::instance().find(typeid(Base));
    if (base) {
      type_.fields.insert(type_.fields.begin(), base->fields.begin(), base->fields.end());
      type_.operations.insert(type_.operations.begin(), base->operations.begin(), base->operations.end());
      type_.routines.insert(type_.routines.begin(), base->routines.begin(), base->routines.end());
    }
    return *this;
  }

 private:
  template <auto M>
  static void call_op(Component& c, const OpArg& arg) {
    using Traits = detail::method_traits<decltype(M)>;
    auto& self = static_cast<typename Traits::Class&>(c);
    if constexpr (Traits::arity == 0) {
      (self.*M)();
    } else {
      using A = typename Traits::Arg;
      if constexpr (std::is_same_v<A, std::string_view>) {
        std::string value;
        if (arg_to(arg, value)) (self.*M)(value);
      } else {
        A value{};
        if (arg_to(arg, value)) (self.*M)(value);
      }
    }
  }
  ComponentType& type_;
};

/// Registers a component type once at start-up, with a block that fills in its table:
///   STOPLINE_COMPONENT(Loading) { t.field<&Loading::loadingBar>("loadingBar"); }
#define STOPLINE_COMPONENT(Type) STOPLINE_COMPONENT_NAMED(Type, #Type)
#define STOPLINE_COMPONENT_NAMED(Type, Name)                                                        \
  static void stopline_register_##Type(::engine::TypeBuilder<Type>& t);                             \
  [[maybe_unused]] static const bool stopline_registered_##Type = [] {                              \
    auto& entry = ::engine::Registry::instance().add(::engine::ComponentType{                       \
        Name, std::type_index(typeid(Type)),                                                        \
        []() -> std::unique_ptr<::engine::Component> { return std::make_unique<Type>(); },           \
        &::engine::detail::cast_to<Type>, {}, {}, {}});                                             \
    entry.callbacks = ::engine::detail::callback_mask<Type>();                                      \
    entry.fill = [](::engine::ComponentType& e) {                                                   \
      ::engine::TypeBuilder<Type> builder(e);                                                       \
      stopline_register_##Type(builder);                                                            \
    };                                                                                              \
    return true;                                                                                    \
  }();                                                                                              \
  static void stopline_register_##Type([[maybe_unused]] ::engine::TypeBuilder<Type>& t)

}  // namespace engine
