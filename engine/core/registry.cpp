/*
 * Runs component operations picked at run time with an argument held in a variant. A Binding goes
 * through call_operation, which checks the argument against the declared kind; the registered call
 * then unpacks it with the arg_to overload for the parameter type.
 */
#include "engine/core/registry.h"

#include "engine/core/log.h"

namespace engine {

bool arg_to(const OpArg& arg, int& out) {
  // The comma operator assigns first, then yields true; on a mismatch `out` keeps its old value.
  if (auto* v = std::get_if<int>(&arg)) return out = *v, true;
  return false;
}
bool arg_to(const OpArg& arg, float& out) {
  if (auto* v = std::get_if<float>(&arg)) return out = *v, true;
  if (auto* v = std::get_if<int>(&arg)) return out = static_cast<float>(*v), true;
  return false;
}
bool arg_to(const OpArg& arg, std::string& out) {
  if (auto* v = std::get_if<std::string>(&arg)) return out = *v, true;
  return false;
}
bool arg_to(const OpArg& arg, bool& out) {
  if (auto* v = std::get_if<bool>(&arg)) return out = *v, true;
  return false;
}
bool arg_to(const OpArg& arg, Ref<SceneObject>& out) {
  if (auto* v = std::get_if<Ref<SceneObject>>(&arg)) return out = *v, true;
  return false;
}
bool arg_to(const OpArg& arg, SceneObject*& out) {
  // A reference to a destroyed object still fits and gives null, so the operation runs with a null
  // pointer.
  if (auto* v = std::get_if<Ref<SceneObject>>(&arg)) return out = v->get(), true;
  return false;
}

void call_operation(Component& target, const OperationInfo& op, const OpArg& arg) {
  bool fits = true;
  switch (op.arg) {
    case ArgKind::None: fits = true; break;
    case ArgKind::Int: fits = std::holds_alternative<int>(arg); break;
    // Must match the float arg_to, which also takes an int: 3 arrives as 3.0f.
    case ArgKind::Float: fits = std::holds_alternative<float>(arg) || std::holds_alternative<int>(arg); break;
    case ArgKind::String: fits = std::holds_alternative<std::string>(arg); break;
    case ArgKind::Bool: fits = std::holds_alternative<bool>(arg); break;
    case ArgKind::Object: fits = std::holds_alternative<Ref<SceneObject>>(arg); break;
  }
  // TypeBuilder's call_op skips a mismatch silently, so it has to be logged here.
  if (!fits) {
    log_error("operation \"" + op.name + "\" takes " + arg_kind_name(op.arg));
    return;
  }
  op.call(target, arg);
}

void Binding::call() const {
  if (Component* c = target.get(); c && op) call_operation(*c, *op, arg);
}

}  // namespace engine
