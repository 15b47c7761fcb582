// Reading and checking object descriptions: the keys an object, a component, a field value, a
// binding or an operation's argument may have and the values they take, each wrong one reported
// with its file and JSON pointer. References and bindings read here are queued for the build to
// resolve once every id of their scope is known.
#include "engine/core/scene_manager.h"

#include "engine/core/scene_build_internal.h"

namespace engine {

// Turns parsed scene JSON into object headers and component field values, stopping at the first
// value that doesn't fit. The document is taken over and its outer shape checked first; each
// description's keys are then sorted into slots, from which the header is read, while component
// values are written straight into members according to their field kind. Every failure goes
// through fail_in, which leaves the message in error and returns false for callers to pass on.
// Object and component references and bindings are only queued, with raw pointers to members, list
// elements and argument JSON, so those must stay where they are until resolved.
bool SceneBuild::begin_scene(json root) {
  root_ = std::move(root);
  Scope& scope = scopes_.back();
  if (!root_.is_object()) return fail_in(scope, "", "a scene file must hold an object with \"objects\"");
  for (auto& [key, value] : root_.items())
    if (key != "objects") return fail_in(scope, key, "unknown key " + in_quotes(key));
  if (!root_.contains("objects") || !root_["objects"].is_array()) return fail_in(scope, "objects", "must be an array");
  total = root_["objects"].size();
  return true;
}

bool SceneBuild::fail_in(Scope& scope, std::string_view key, const std::string& message) {
  std::string pointer = scope.pointer();
  if (!key.empty()) append_pointer(pointer, key);
  const std::string file = scope.of_template ? scenes_.template_file(scope.file) : scope.file;
  error = file + ": " + (pointer.empty() ? std::string("/") : pointer) + ": " + message;
  return false;
}

bool SceneBuild::fail_in(Scope& scope, std::size_t index, const std::string& message) {
  return fail_in(scope, std::string_view(std::to_string(index)), message);
}

// Needs j to be an object, since the pointer taken from it is used unchecked. The slots point into
// j and are good only as long as it is; a key not given leaves its slot null.
bool SceneBuild::read_keys(const json& j, Keys& keys, Scope& scope) {
  keys.fill(nullptr);
  std::array<std::size_t, kKeyCount> at{};  // where in the object's order each key given is
  std::size_t n = 0;
  const std::string* unknown = nullptr;     // the first key of no description
  for (const auto& [key, value] : *j.get_ptr<const json::object_t*>()) {
    const int k = key_of(key);
    if (k == kKeyCount) {
      unknown = &key;
      // Later slots stay null after this break, which is harmless because an unknown key makes the
      // method return false below.
      break;
    }
    keys[k] = &value;
    at[k] = n++;
  }
  // The keys the other kind of description has.
  static constexpr Key kObjectOnly[] = {kComponents, kChildren};
  static constexpr Key kInstanceOnly[] = {kTemplate, kOverrides};
  // The template key decides the kind: an instance may not have components or children, and a
  // plain object may not have overrides.
  std::span<const Key> wrong = keys[kTemplate] ? std::span<const Key>(kObjectOnly) : std::span<const Key>(kInstanceOnly);
  std::string_view first = unknown ? std::string_view(*unknown) : std::string_view();
  // n is the position of the unknown key, as it was not counted; the largest size_t stands for no
  // wrong key at all.
  std::size_t first_at = unknown ? n : std::numeric_limits<std::size_t>::max();
  // The earliest wrong key wins. With children at 0, template at 1 and an unknown key at 2,
  // first_at goes from 2 to 0 and children is reported.
  for (Key k : wrong)
    if (keys[k] && at[k] < first_at) {
      first = kKeyNames[k];
      first_at = at[k];
    }
  if (first_at == std::numeric_limits<std::size_t>::max()) return true;
  return fail_in(scope, first, "unknown key " + in_quotes(first));
}

// A key not given leaves what o already holds. Values are written as they are read, so after a
// failure the earlier ones have been changed.
bool SceneBuild::read_header(const Keys& keys, SceneObject& o, Scope& scope) {
  if (const json* v = keys[kName]) {
    if (!v->is_string()) return fail_in(scope, "name", "must be a text");
    o.name_ = v->get_ref<const std::string&>();
  }
  if (const json* v = keys[kTag]) {
    if (!v->is_string()) return fail_in(scope, "tag", "must be a text");
    o.tag_ = v->get_ref<const std::string&>();
  }
  if (const json* v = keys[kLayer]) {
    // A number written as 3.0 is refused too, as JSON reads it as a float.
    if (!v->is_number_integer() || *v < 0 || *v > 31) return fail_in(scope, "layer", "must be an integer from 0 to 31");
    o.layer_ = *v;
  }
  if (const json* v = keys[kActive]) {
    if (!v->is_boolean()) return fail_in(scope, "active", "must be a boolean");
    o.active_self_ = *v;
  }
  Transform& t = o.transform_;
  // The vector is filled through a pointer to x, which relies on x, y and z lying next to each
  // other as floats.
  if (keys[kPosition] && !read_vec(*keys[kPosition], 3, &t.local_position_.x))
    return fail_in(scope, "position", "must be an array of 3 numbers");
  if (keys[kScale] && !read_vec(*keys[kScale], 3, &t.local_scale_.x))
    return fail_in(scope, "scale", "must be an array of 3 numbers");
  if (const json* v = keys[kEuler]) {
    Vec3 e;
    if (!read_vec(*v, 3, &e.x)) return fail_in(scope, "euler", "must be an array of 3 angles in degrees");
    t.local_rotation_ = euler_to_quat(e);
  }
  // Comes after euler, so rotation wins when both are given.
  if (keys[kRotation] && !read_quat(*keys[kRotation], t.local_rotation_))
    return fail_in(scope, "rotation", "must be a quaternion [x, y, z, w]");
  return true;
}

bool SceneBuild::read_float(const json& v, float& out) {
  double d;
  if (const auto* f = v.get_ptr<const json::number_float_t*>()) d = *f;
  else if (const auto* i = v.get_ptr<const json::number_integer_t*>()) d = static_cast<double>(*i);
  else if (const auto* u = v.get_ptr<const json::number_unsigned_t*>()) d = static_cast<double>(*u);
  else return false;
  // Checked before the cast, because converting a double beyond the float range is undefined; 1e39
  // is refused here.
  if (!std::isfinite(d) || std::abs(d) > std::numeric_limits<float>::max()) return false;
  out = static_cast<float>(d);
  return true;
}

// The length must match exactly. When an element is wrong, those before it have already been
// written to out.
bool SceneBuild::read_vec(const json& v, std::size_t n, float* out) {
  const auto* list = v.get_ptr<const json::array_t*>();
  if (!list || list->size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!read_float((*list)[i], out[i])) return false;
  return true;
}

// The array's length picks the form: four numbers are x, y, z, w and three are Euler angles in
// degrees. q is written only on success.
bool SceneBuild::read_quat(const json& v, Quat& q) {
  float f[4];
  if (read_vec(v, 4, f)) {
    // The constructor takes w first, while the file has it last.
    Quat raw(f[3], f[0], f[1], f[2]);
    float length = glm::length(raw);
    // A length near zero has no direction to normalize. [0, 0, 0, 2] has length 2 and becomes the
    // identity, [0, 0, 0, 1].
    if (!std::isfinite(length) || length < 1e-6f) return false;
    q = raw / length;
    return true;
  }
  Vec3 e;
  if (read_vec(v, 3, &e.x)) {
    q = euler_to_quat(e);
    return true;
  }
  return false;
}

bool SceneBuild::write_int(const FieldInfo& f, void* member, const json& v) {
  if (!v.is_number_integer()) return false;
  // Compared while still unsigned: 18446744073709551615 would turn into -1 as a long long and
  // could then pass the range check.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(f.int_max)) return false;
  long long value = v.get<long long>();
  if (value < f.int_min || value > f.int_max) return false;
  // Copies exactly as many bytes as the member has, so its neighbours are untouched. Signed types
  // serve unsigned members as well: 200 in one byte becomes -56, whose bits are those of an
  // unsigned 200.
  switch (f.int_size) {
    case 1: { auto x = static_cast<std::int8_t>(value); std::memcpy(member, &x, 1); break; }
    case 2: { auto x = static_cast<std::int16_t>(value); std::memcpy(member, &x, 2); break; }
    case 8: { auto x = static_cast<std::int64_t>(value); std::memcpy(member, &x, 8); break; }
    default: { auto x = static_cast<std::int32_t>(value); std::memcpy(member, &x, 4); }
  }
  return true;
}

// Splits at the first colon: in "@door:Hinge" it is at 5, so four characters from 1 give "door"
// and the rest gives "Hinge". Without a colon, or with nothing after it, type is empty. An empty
// id is refused.
bool SceneBuild::parse_ref(const json& v, std::string& id, std::string& type) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() < 2 || s[0] != '@') return false;
  auto colon = s.find(':');
  id.assign(s, 1, colon == std::string::npos ? std::string::npos : colon - 1);
  if (colon == std::string::npos) type.clear();
  else type.assign(s, colon + 1);
  return !id.empty();
}

// Null queues nothing and leaves the member as it is, so list callers must write their null
// entries themselves.
bool SceneBuild::queue_ref(Component& c, const FieldInfo& f, void* member, std::size_t index, const json& v,
                           Scope& scope, bool component) {
  if (v.is_null()) return true;
  std::string id, type;
  // The two are equal exactly when the form is wrong: a component reference without a type, or an
  // object reference with one.
  if (!parse_ref(v, id, type) || component == type.empty())
    return fail_in(scope, "", std::string("must be ") + (component ? "\"@id:Type\"" : "\"@id\"") + " or null");
  if (scope.refs.empty()) scope.refs.reserve(kRefsReserve);
  // The place is stored with the entry because scope will have moved on by the time the reference
  // is resolved.
  scope.refs.push_back(PendingRef{&c, &f, member, index, std::move(id), std::move(type), scope.keep_place()});
  if (f.set_ref) f.set_ref(member, index, nullptr);  // lists take their length now
  return true;
}

// Tests existence only and doesn't read the template. The name must be plain before it becomes a
// path, so one like "../x" never reaches the disk; a file system error counts as no such template.
bool SceneBuild::find_template(const json& v, Scope& scope, TemplateRef& out) {
  if (!v.is_string()) return fail_in(scope, "", "must be a template name");
  std::string name = v;
  std::error_code ec;
  const bool exists = scenes_.templates_->cache.contains(name) ||
                      (is_plain_name(name) && std::filesystem::is_regular_file(scenes_.template_file(name), ec));
  if (!exists) return fail_in(scope, "", "no template " + in_quotes(name));
  out.name = name;
  return true;
}

// Unlike find_template, also requires the template to pass its own check, and puts the problem
// found there into this scope's message.
bool SceneBuild::check_template(const json& v, Scope& scope, TemplateRef& out) {
  if (!v.is_string()) return fail_in(scope, "", "must be a template name");
  std::string name = v;
  if (!scenes_.find_template(name)) return fail_in(scope, "", "no template " + in_quotes(name));
  std::string problem;
  if (!scenes_.check_template(name, problem)) return fail_in(scope, "", "template " + in_quotes(name) + " is broken: " + problem);
  out.name = name;
  return true;
}

bool SceneBuild::set_field(Component& c, const std::string& name, const json& v, Scope& scope) {
  const FieldInfo* f = c.type()->field(name);
  if (!f) return fail_in(scope, "", "unknown field " + in_quotes(name) + " of " + c.type()->name);
  // The casts below trust f->kind to match the member's real type.
  void* m = f->member(c);
  // Always false, so "read || wrong()" gives true on success and reports otherwise.
  auto wrong = [&] { return fail_in(scope, "", std::string("must be ") + field_kind_name(f->kind) + range_text(*f)); };
  switch (f->kind) {
    case FieldKind::Bool:
      if (!v.is_boolean()) return wrong();
      *static_cast<bool*>(m) = v;
      return true;
    case FieldKind::Int: return write_int(*f, m, v) || wrong();
    case FieldKind::Float: return read_float(v, *static_cast<float*>(m)) || wrong();
    case FieldKind::Double:
      if (!v.is_number()) return wrong();
      *static_cast<double*>(m) = v.get<double>();
      return true;
    case FieldKind::String:
      if (!v.is_string()) return wrong();
      *static_cast<std::string*>(m) = v;
      return true;
    case FieldKind::Vec2: return read_vec(v, 2, &static_cast<Vec2*>(m)->x) || wrong();
    case FieldKind::Vec3: return read_vec(v, 3, &static_cast<Vec3*>(m)->x) || wrong();
    case FieldKind::Color: return read_vec(v, 4, &static_cast<Color*>(m)->x) || wrong();
    case FieldKind::Quat: return read_quat(v, *static_cast<Quat*>(m)) || wrong();
    case FieldKind::Object: return queue_ref(c, *f, m, 0, v, scope, false);
    case FieldKind::Component: return queue_ref(c, *f, m, 0, v, scope, true);
    case FieldKind::Template:
      if (v.is_null()) return true;
      return check_template(v, scope, *static_cast<TemplateRef*>(m));
    case FieldKind::ListObject:
    case FieldKind::ListComponent: {
      if (!v.is_array()) return wrong();
      // Emptied first, so that entries from an earlier value don't outlast a shorter list.
      f->set_ref(m, detail::kClearList, nullptr);
      for (std::size_t i = 0; i < v.size(); ++i) {
        At item_at(scope, i);
        // Keeps the position of a null: ["@a", null, "@b"] gives three entries with the middle one
        // empty.
        if (v[i].is_null()) f->set_ref(m, i, nullptr);
        if (!queue_ref(c, *f, m, i, v[i], scope, f->kind == FieldKind::ListComponent)) return false;
      }
      return true;
    }
    case FieldKind::ListTemplate: {
      if (!v.is_array()) return wrong();
      auto& list = *static_cast<std::vector<TemplateRef>*>(m);
      list.assign(v.size(), TemplateRef{});
      // Of a list the component builds one entry of, only that one is checked now; the others need
      // only exist, and are read and checked should they be instantiated.
      const std::size_t picked = f->pick && !v.empty() ? f->pick(v.size()) : v.size();
      for (std::size_t i = 0; i < v.size(); ++i) {
        At item_at(scope, i);
        // With four entries and a pick of 2, entry 2 is checked and 0, 1 and 3 are only looked
        // for; a field without pick has them all checked.
        const bool ok = !f->pick || i == picked ? check_template(v[i], scope, list[i]) : find_template(v[i], scope, list[i]);
        if (!ok) return false;
      }
      return true;
    }
    // The comma drops the assigned value; otherwise an entry of false would count as a failed
    // read.
    case FieldKind::ListBool: return read_list<bool>(v, m, [](const json& e, bool& x) {
        return e.is_boolean() && (x = e.get<bool>(), true); }) || wrong();
    case FieldKind::ListInt: return read_list<int>(v, m, [](const json& e, int& x) {
        if (!e.is_number_integer() || (e.is_number_unsigned() && e.get<std::uint64_t>() > INT32_MAX)) return false;
        long long n = e.get<long long>();
        return n >= INT32_MIN && n <= INT32_MAX && (x = static_cast<int>(n), true); }) || wrong();
    case FieldKind::ListFloat: return read_list<float>(v, m, read_float) || wrong();
    case FieldKind::ListString: return read_list<std::string>(v, m, [](const json& e, std::string& x) {
        return e.is_string() && (x = e.get<std::string>(), true); }) || wrong();
    case FieldKind::ListVec3: {
      if (!v.is_array()) return wrong();
      auto& list = *static_cast<std::vector<Vec3>*>(m);
      // Takes its full length first, so each element can be read in place.
      list.assign(v.size(), Vec3(0));
      for (std::size_t i = 0; i < v.size(); ++i)
        if (!read_vec(v[i], 3, &list[i].x)) return fail_in(scope, i, "must be an array of 3 numbers");
      return true;
    }
    case FieldKind::ListBinding: return read_bindings(v, m, scope);
  }
  return wrong();
}

// Only enum fields name their range; limits 0 and 3 give " from 0 to 3".
std::string SceneBuild::range_text(const FieldInfo& f) {
  if (f.kind != FieldKind::Int || !f.is_enum) return "";
  return " from " + std::to_string(f.int_min) + " to " + std::to_string(f.int_max);
}

// Checks the shape of each binding only. Whether the target exists and has such a component and
// operation is left to the time the queue is worked through.
bool SceneBuild::read_bindings(const json& v, void* m, Scope& scope) {
  if (!v.is_array()) return fail_in(scope, "", "must be an array of bindings");
  auto& list = *static_cast<std::vector<Binding>*>(m);
  // Sized before the loop, since growing the list later would move the elements the queue points
  // to.
  list.assign(v.size(), Binding{});
  for (std::size_t i = 0; i < v.size(); ++i) {
    const json& b = v[i];
    At item_at(scope, i);
    if (!b.is_object()) return fail_in(scope, "", "a binding must be {target, component, call, arg}");
    for (auto& [key, value] : b.items())
      if (key != "target" && key != "component" && key != "call" && key != "arg")
        return fail_in(scope, key, "unknown key " + in_quotes(key));
    std::string id, type;
    // A typed reference such as "@door:Hinge" is refused, because the component has its own key.
    if (!b.contains("target") || !parse_ref(b["target"], id, type) || !type.empty())
      return fail_in(scope, "target", "must be \"@id\"");
    if (!b.contains("component") || !b["component"].is_string())
      return fail_in(scope, "component", "must name a component type");
    if (!b.contains("call") || !b["call"].is_string()) return fail_in(scope, "call", "must name an operation");
    // A missing arg is queued as a null pointer, distinct from a JSON null, which read_arg treats
    // differently.
    scope.bindings.push_back(PendingBinding{&list[i], id, b["component"], b["call"],
                                            b.contains("arg") ? &b["arg"] : nullptr, scope.keep_place()});
  }
  return true;
}

// Looks objects up in scope.ids at once instead of queueing them, so every id of the scope must be
// registered before the call.
bool SceneBuild::read_arg(const OperationInfo& op, const json* arg, Scope& scope, OpArg& out) {
  if (op.arg == ArgKind::None) {
    // An explicit null counts as no argument.
    if (arg && !arg->is_null()) return fail_in(scope, "arg", "operation " + in_quotes(op.name) + " takes no argument");
    return true;
  }
  // Even an object argument must be written out; to pass no object the file says null, which gives
  // an empty Ref.
  if (!arg) return fail_in(scope, "arg", "operation " + in_quotes(op.name) + " takes " + arg_kind_name(op.arg));
  const json& a = *arg;
  std::string id, type;
  switch (op.arg) {
    case ArgKind::Int:
      if (a.is_number_integer() && !(a.is_number_unsigned() && a.get<std::uint64_t>() > INT32_MAX) &&
          a.get<long long>() >= INT32_MIN && a.get<long long>() <= INT32_MAX)
        return out = static_cast<int>(a.get<long long>()), true;
      break;
    case ArgKind::Float: {
      float f = 0;
      if (read_float(a, f)) return out = f, true;
      break;
    }
    case ArgKind::String: if (a.is_string()) return out = a.get<std::string>(), true; break;
    case ArgKind::Bool: if (a.is_boolean()) return out = a.get<bool>(), true; break;
    case ArgKind::Object:
      if (a.is_null()) return out = Ref<SceneObject>(), true;
      // A malformed or typed reference falls through to the general message at the end, while a
      // well-formed one with an unknown id gets its own.
      if (parse_ref(a, id, type) && type.empty()) {
        auto it = scope.ids.find(id);
        if (it == scope.ids.end()) return fail_in(scope, "arg", "no object " + in_quotes("@" + id));
        out = Ref<SceneObject>(it->second);
        return true;
      }
      break;
    case ArgKind::None: break;
  }
  return fail_in(scope, "arg", "operation " + in_quotes(op.name) + " takes " + arg_kind_name(op.arg));
}

}  // namespace engine
