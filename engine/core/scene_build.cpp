// Building objects from descriptions, outside the world: plain objects with their components and
// children, template instances with their overrides, each template in a scope of its own ids,
// and the resolution of the references and bindings queued while reading, once a scope is built.
// Counts what a load creates against its limit.
#include "engine/core/scene_manager.h"

#include "engine/core/scene_build_internal.h"

namespace engine {

// Picks up at `built` and stops at `count` entries or at `total`: with total 10, built 8 and count
// 5 it builds entries 8 and 9 and returns true. On failure `built` stays at the bad entry.
// References stay queued until `finish`.
bool SceneBuild::build_next(std::size_t count) {
  const json& list = root_["objects"];
  Scope& scope = scopes_.back();
  // Together with the index below this gives errors a pointer such as /objects/8.
  At objects_at(scope, "objects");
  for (std::size_t n = 0; n < count && built < total; ++n, ++built) {
    At entry_at(scope, built);
    if (!build_entry(list[built], nullptr, scope)) return false;
  }
  return true;
}

// The description must outlive the whole build: `children_` points into it until `build_children`
// is through.
bool SceneBuild::begin_template(const json& description) {
  defer_children_ = true;
  return build_entry(description, nullptr, scopes_.back());
}

// Needs a `begin_template` that worked. When the root was a template instance or had no children,
// `children_` is null and this returns true without building.
bool SceneBuild::build_children(std::size_t count) {
  Scope& scope = scopes_.back();
  At list_at(scope, "children");
  ++depth_;  // as inside the root's own build
  bool ok = true;
  for (std::size_t n = 0; ok && n < count && children_left(); ++n, ++children_built_) {
    At item_at(scope, children_built_);
    // The root was the first object pushed, before its components and children, so it is at the
    // front of `objects`.
    ok = build_entry((*children_)[children_built_], objects.front().get(), scope);
  }
  --depth_;
  return ok;
}

// The returned pointer does not own the object; `objects` does. After a failure the objects built
// so far are still in `objects`, though null is returned.
SceneObject* SceneBuild::build_template(const json& description, SceneObject* parent) {
  SceneObject* root = nullptr;
  if (!build_entry(description, parent, scopes_.back(), &root)) return nullptr;
  // References wait until the whole tree stands, so one may name an object that comes later in the
  // description.
  return finish() ? root : nullptr;
}

// Counts first, then compares: with a limit of 3 the third item passes and the fourth fails. An
// instance is not counted itself; the objects and components of its template are.
bool SceneBuild::count_one(Scope& scope) {
  if (++created_ <= limit_) return true;
  return fail_in(scope, "", "the load creates more than " + std::to_string(limit_) +
                                " objects and components (setting \"max_scene_objects\")");
}

// An estimate that looks at held templates but loads none. A plain object with two plain children
// weighs 3; an instance weighs what its template does, or 1 when that is not held. Depth grows per
// template step, not per child level.
std::size_t SceneBuild::weight(const json& entry, int depth) const {
  if (!entry.is_object()) return 1;
  if (auto name = entry.find("template"); name != entry.end() && name->is_string()) {
    const auto& held = scenes_.templates_->cache;
    auto it = held.find(name->get_ref<const std::string&>());
    // The depth bound keeps templates that name each other from counting for ever.
    return it != held.end() && depth < SceneManager::Templates::kMaxChecking ? weight(*it->second.description, depth + 1) : 1;
  }
  std::size_t n = 1;
  if (auto it = entry.find("children"); it != entry.end() && it->is_array())
    for (const json& child : *it) n += weight(child, depth);
  return n;
}

// Dispatches on the "template" key. An instance takes two levels of `depth_`, one for itself and
// one for its template's root, because `build_instance` comes back here.
bool SceneBuild::build_entry(const json& j, SceneObject* parent, Scope& scope, SceneObject** out) {
  bool defer = std::exchange(defer_children_, false);  // only the entry begin_template starts with
  if (!j.is_object()) return fail_in(scope, "", "an object description must be a JSON object");
  // Tested before the increment, so depths 0 to 63 pass and a 65th level fails.
  if (depth_ >= kMaxDepth) return fail_in(scope, "", "objects nest deeper than " + std::to_string(kMaxDepth) + " levels");
  Keys keys;
  if (!read_keys(j, keys, scope)) return false;
  ++depth_;
  bool ok = keys[kTemplate] ? build_instance(keys, parent, scope, out) : build_object(keys, parent, scope, out, defer);
  --depth_;
  return ok;
}

// Parents enter `objects` before their children. The objects are held by pointer, so the returned
// reference stays good when the vector grows.
SceneObject& SceneBuild::new_object(std::string name, SceneObject* parent) {
  objects.push_back(std::make_unique<SceneObject>(world_, std::move(name)));
  SceneObject& o = *objects.back();
  if (parent) {
    o.transform_.parent_ = parent;
    parent->transform_.children_.push_back(&o);
  }
  return o;
}

bool SceneBuild::register_id(const Keys& keys, SceneObject& o, Scope& scope) {
  if (!keys[kId]) return true;
  if (!keys[kId]->is_string()) return fail_in(scope, "id", "must be a text");
  const std::string& id = keys[kId]->get_ref<const std::string&>();
  // `emplace` leaves an existing entry alone, so a duplicate fails without redirecting the id from
  // its first object.
  if (!scope.ids.emplace(id, &o).second) return fail_in(scope, "id", "duplicate id " + in_quotes(id));
  return true;
}

bool SceneBuild::build_object(const Keys& keys, SceneObject* parent, Scope& scope, SceneObject** out,
                              bool defer_children) {
  if (!count_one(scope)) return false;
  SceneObject& o = new_object("Object", parent);
  // Set before the rest is read, so after a failure it may point to a half-built object; callers
  // must look at the result first.
  if (out) *out = &o;
  if (!register_id(keys, o, scope) || !read_header(keys, o, scope)) return false;
  if (keys[kComponents]) {
    const json& list = *keys[kComponents];
    At list_at(scope, "components");
    if (!list.is_array()) return fail_in(scope, "", "must be an array");
    o.components_.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      At item_at(scope, i);
      if (!build_component(list[i], o, scope)) return false;
    }
  }
  if (keys[kChildren]) {
    const json& list = *keys[kChildren];
    At list_at(scope, "children");
    if (!list.is_array()) return fail_in(scope, "", "must be an array");
    if (defer_children) {
      // The array check above has been made by now, so `build_children` can index the list
      // directly. The root's header and components are complete at this point.
      children_ = &list;
      return true;
    }
    o.transform_.children_.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      At item_at(scope, i);
      if (!build_entry(list[i], &o, scope)) return false;
    }
  }
  return true;
}

bool SceneBuild::build_instance(const Keys& keys, SceneObject* parent, Scope& scope, SceneObject** out) {
  if (!keys[kTemplate]->is_string()) return fail_in(scope, "template", "must be a template name");
  const std::string& name = keys[kTemplate]->get_ref<const std::string&>();
  const json* description = scenes_.find_template(name);
  if (!description) return fail_in(scope, "template", "no template " + in_quotes(name));
  // The outermost scope counts as one, so 16 templates may be open inside each other: the 16th
  // sees a size of 16 and passes, the next sees 17 and fails.
  if (scopes_.size() > kMaxTemplateNesting) return fail_in(scope, "template", "templates nest too deeply");
  // The template's own ids and references live in a scope of their own.
  scopes_.emplace_back(name, true);
  SceneObject* root = nullptr;
  // The template's references are resolved before its scope goes, as its ids are lost with it.
  bool ok = build_entry(*description, parent, scopes_.back(), &root) && resolve(scopes_.back());
  Scope inner = std::move(scopes_.back());
  scopes_.pop_back();
  if (!ok) return false;
  if (out) *out = root;
  // Registered in the asking scope, so references there reach the instance's root by this id and
  // not the template's inner ids. The header is read after the template's build, so the instance's
  // values are applied last.
  if (!register_id(keys, *root, scope) || !read_header(keys, *root, scope)) return false;
  if (!keys[kOverrides]) return true;
  const json& list = *keys[kOverrides];
  At list_at(scope, "overrides");
  if (!list.is_array()) return fail_in(scope, "", "must be an array");
  // Applied in array order, so a later override works on what an earlier one left.
  for (std::size_t i = 0; i < list.size(); ++i) {
    At item_at(scope, i);
    if (!apply_override(list[i], *root, scope)) return false;
  }
  return true;
}

// Collects the keys first, so their order in the document does not matter. Without "child" the
// target is the instance's root; without "type" it ends after "active".
bool SceneBuild::apply_override(const json& o, SceneObject& root, Scope& scope) {
  if (!o.is_object()) return fail_in(scope, "", "an override must be an object {child, type, fields}");
  const json *child = nullptr, *type_name = nullptr, *fields = nullptr, *active = nullptr;
  for (auto it = o.begin(); it != o.end(); ++it) {
    const std::string& key = it.key();
    if (key == "child"sv) child = &*it;
    else if (key == "type"sv) type_name = &*it;
    else if (key == "fields"sv) fields = &*it;
    else if (key == "active"sv) active = &*it;
    else return fail_in(scope, key, "unknown key " + in_quotes(key));
  }
  SceneObject* target = &root;
  if (child) {
    if (!child->is_string()) return fail_in(scope, "child", "must be a child path");
    const std::string& path = child->get_ref<const std::string&>();
    target = root.find_child(path);
    if (!target) return fail_in(scope, "child", "no child " + in_quotes(path));
  }
  if (active) {
    if (!active->is_boolean()) return fail_in(scope, "active", "must be a boolean");
    target->active_self_ = active->get<bool>();
  }
  if (!type_name) return true;
  if (!type_name->is_string()) return fail_in(scope, "type", "must be a component type name");
  const std::string& type = type_name->get_ref<const std::string&>();
  Component* c = target->get_component(type);
  if (!c) return fail_in(scope, "type", "no component " + in_quotes(type) + " on " + in_quotes(target->name()));
  if (!fields) return true;
  At fields_at(scope, "fields");
  if (!fields->is_object()) return fail_in(scope, "", "must be an object");
  for (auto it = fields->begin(); it != fields->end(); ++it) {
    At field_at(scope, it.key());
    // Uses the asking scope: a reference in an override names an id of the document that holds the
    // override, not one of the template.
    if (!set_field(*c, it.key(), *it, scope)) return false;
  }
  return true;
}

bool SceneBuild::build_component(const json& j, SceneObject& o, Scope& scope) {
  if (!j.is_object()) return fail_in(scope, "", "a component must be a JSON object with \"type\"");
  auto type_key = j.find("type");
  if (type_key == j.end() || !type_key->is_string()) return fail_in(scope, "type", "must name a component type");
  const std::string& type_name = type_key->get_ref<const std::string&>();
  const ComponentType* type = Registry::instance().find(type_name);
  if (!type) return fail_in(scope, "type", "unknown component type " + in_quotes(type_name));
  // Counted after the type is known but before the component is made, so one over the limit is not
  // constructed.
  if (!count_one(scope)) return false;
  for (const std::string& scene : type->scenes) note_scene(scope, scene, "type");
  std::unique_ptr<Component> c = type->make();
  c->type_ = type;
  c->callbacks_ = type->callbacks;
  c->object_ = &o;
  // Taken before the move, which leaves `c` null.
  Component& ref = *c;
  o.components_.push_back(std::move(c));
  // nlohmann::json keeps object keys sorted by default, so fields are set in key order, not in the
  // order of the file.
  for (const auto& [key, value] : *j.get_ptr<const json::object_t*>()) {
    // Skips "type" by the address of its value, which saves comparing the key text again.
    if (&value == &*type_key) continue;
    if (key == "enabled"sv) {
      if (!value.is_boolean()) return fail_in(scope, "enabled", "must be a boolean");
      ref.enabled_ = value;
      continue;
    }
    At field_at(scope, key);
    if (!set_field(ref, key, value, scope)) return false;
  }
  return true;
}

// Fills in references first, then bindings, and stops at the first that fails. The queues are
// emptied only on success, so a second call after that finds nothing to do.
bool SceneBuild::resolve(Scope& scope) {
  struct Unfix {
    Scope& scope;
    // Runs on the error returns too, after the message is made. A `fixed` left set would have
    // `pointer()` report an old place for later errors.
    ~Unfix() { scope.fixed.reset(); }
  } unfix{scope};
  for (PendingRef& r : scope.refs) {
    scope.fixed = r.place;
    auto it = scope.ids.find(r.id);
    auto text = [&] { return in_quotes("@" + r.id + (r.type.empty() ? "" : ":" + r.type)); };
    if (it == scope.ids.end()) return fail_in(scope, "", "no object " + text());
    Object* target = it->second;
    // "@door" gives the object itself; "@door:Hinge" gives its Hinge component, which must also
    // cast to what the field takes.
    if (!r.type.empty()) {
      Component* c = it->second->get_component(r.type);
      if (!c) return fail_in(scope, "", "no component " + text());
      if (!r.field->cast(c)) return fail_in(scope, "", text() + " does not fit field " + in_quotes(r.field->name));
      target = c;
    }
    // `member` is a raw address noted while reading. It still holds because components are owned
    // by pointer and do not move when `components_` grows.
    r.field->set_ref(r.member, r.index, target);
  }
  for (PendingBinding& b : scope.bindings) {
    scope.fixed = b.place;
    auto it = scope.ids.find(b.target);
    if (it == scope.ids.end()) return fail_in(scope, "target", "no object " + in_quotes("@" + b.target));
    // Looked up apart from the component, so a misspelt type and a component the object lacks give
    // different errors; the operation is then found through the type.
    const ComponentType* type = Registry::instance().find(b.type);
    if (!type) return fail_in(scope, "component", "unknown component type " + in_quotes(b.type));
    Component* c = it->second->get_component(b.type);
    if (!c) return fail_in(scope, "component", "no component " + in_quotes(b.type) + " on " + in_quotes("@" + b.target));
    const OperationInfo* op = type->operation(b.call);
    if (!op) return fail_in(scope, "call", "no operation " + in_quotes(b.call) + " on " + b.type);
    // Read before target and operation are stored, so an argument that fails leaves both
    // unassigned here.
    if (!read_arg(*op, b.arg, scope, b.binding->arg)) return false;
    b.binding->target = Ref<Component>(c);
    b.binding->op = op;
  }
  // The three go together: the places in `refs` and `bindings` are index ranges into `kept`. The
  // ids stay.
  scope.refs.clear();
  scope.bindings.clear();
  scope.kept.clear();
  return true;
}

}  // namespace engine
