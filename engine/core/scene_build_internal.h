// The pieces the scene manager's files share and no caller outside engine/core sees: how a
// description is built into objects (SceneBuild), the templates a scene manager holds and how
// their checks go, and the state of a load under way. Included by the scene manager's own
// files only.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <sys/stat.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include "engine/core/files.h"
#include "engine/core/json_read.h"
#include "engine/core/log.h"
#include "engine/core/number_format.h"
#include "engine/core/registry.h"
#include "engine/core/scene_host.h"
#include "engine/core/scene_manager.h"
#include "engine/core/settings.h"

namespace engine {

using json = nlohmann::json;
using namespace std::string_view_literals;

inline std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

/// How a walk for template names takes a template list of which its component builds one entry
/// (FieldInfo::pick): left out (on workers, and where what is found is kept for every later load),
/// or by the entry picked now (main thread only: the pick looks at the game's state).
enum class Picked { Skip, Chosen };

/// Calls `visit` with each template name that the template fields of a component (or of an
/// override's "fields") give, in the order of the fields.
template <class Visit>
void field_template_names(const json& holder, const json& fields, Visit&& visit, Picked picked = Picked::Skip) {
  auto type_name = holder.find("type");
  if (type_name == holder.end() || !type_name->is_string() || !fields.is_object()) return;
  const ComponentType* type = Registry::instance().find(type_name->get_ref<const std::string&>());
  if (!type) return;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    const FieldInfo* f = type->field(it.key());
    const json& value = *it;
    if (!f) continue;
    if (f->kind == FieldKind::Template && value.is_string()) visit(value.get_ref<const std::string&>());
    if (f->kind != FieldKind::ListTemplate || !value.is_array()) continue;
    if (f->pick) {
      const std::size_t chosen = picked == Picked::Chosen && !value.empty() ? f->pick(value.size()) : value.size();
      if (chosen < value.size() && value[chosen].is_string()) visit(value[chosen].get_ref<const std::string&>());
      continue;
    }
    for (const json& v : value)
      if (v.is_string()) visit(v.get_ref<const std::string&>());
  }
}

/// Calls `visit` with every template name an object description (or a scene file) names: the
/// templates it instantiates and those its template fields give, its children's included.
template <class Visit>
void named_templates(const json& j, Visit&& visit, Picked picked = Picked::Skip) {
  if (!j.is_object()) return;
  if (auto t = j.find("template"); t != j.end() && t->is_string()) visit(t->get_ref<const std::string&>());
  auto list = [&](const char* key) -> const json* {
    auto it = j.find(key);
    return it != j.end() && it->is_array() ? &*it : nullptr;
  };
  for (const char* key : {"objects", "children"})
    if (const json* entries = list(key))
      for (const json& e : *entries) named_templates(e, visit, picked);
  if (const json* components = list("components"))
    for (const json& c : *components)
      if (c.is_object()) field_template_names(c, c, visit, picked);
  if (const json* overrides = list("overrides"))
    for (const json& o : *overrides)
      if (o.is_object())
        if (auto fields = o.find("fields"); fields != o.end()) field_template_names(o, *fields, visit, picked);
}

/// A template file read and parsed ahead of a build.
struct ReadTemplate {
  std::string name;
  std::shared_ptr<const json> description;
};

/// Reads and parses, several at a time, the template files that `root` names and those they name in
/// turn, leaving out the names in `seen`. A file that cannot be read or parsed is left out: the build
/// reads it again when it needs it and reports what is wrong. Touches nothing but the files and the
/// (filled) component registry, so it may run on a worker.
std::vector<ReadTemplate> read_named_templates(const json& root, std::set<std::string, std::less<>> seen,
                                               const std::filesystem::path& folder, Picked picked = Picked::Skip);

/// The same for the template files of `names` (those not in `seen`) and those they name in turn.
std::vector<ReadTemplate> read_templates(const std::vector<std::string>& names, std::set<std::string, std::less<>> seen,
                                         const std::filesystem::path& folder);

/// What the check of a template found, and everything the finding follows from: the templates the
/// check looked up (their documents, hence the exact text of their files), the component types known
/// and the object limit of the load.
struct Verdict {
  /// A template looked up by name, with what the name gave (null: no such template).
  struct Use {
    std::string name;
    std::shared_ptr<const json> description;
  };
  bool ok = false;
  std::string error;       // why it is bad
  std::vector<Use> uses;   // in the order first looked up, once each; the template's own first
  int reach = 1;           // how many checks deep a check of it goes, its own included (at most)
  std::size_t types = 0;   // component types registered (they only ever grow)
  std::size_t object_limit = 0;
  // True when it holds for its scene manager only: the check met a template under way (one naming
  // another in a circle), the nesting limit, or a template that is not a file's.
  bool local = false;

  /// Counts a lookup; a name looked up again gives what it gave first.
  void use(std::string_view name, const std::shared_ptr<const json>& description, bool from_file) {
    for (const Use& u : uses)
      if (u.name == name) return;
    uses.push_back(Use{std::string(name), description});
    local = local || !from_file;
  }

  /// Takes in the verdict of a template this one's check asked for.
  void take(const Verdict& inner) {
    for (const Use& u : inner.uses) use(u.name, u.description, true);
    reach = std::max(reach, inner.reach + 1);
    local = local || inner.local;
  }
};

struct SceneManager::Templates {
  enum class Check { Unchecked, Checking, Good, Bad };
  struct Entry {
    explicit Entry(json d) : description(std::make_shared<const json>(std::move(d))) {}
    explicit Entry(std::shared_ptr<const json> d) : description(std::move(d)), from_file(true) {}
    std::shared_ptr<const json> description;  // shared with a check under way, which may span frames
    bool from_file = false;                   // a template file's document (not added from text)
    Check check = Check::Unchecked;
    std::shared_ptr<const Verdict> verdict;   // once good or bad
    // The copy the check built, kept for the next copy asked for: a scene's load checks a template
    // and then, as it wakes, often makes one. Off the world; dropped once no load is under way.
    std::vector<std::unique_ptr<SceneObject>> spare;
  };
  std::map<std::string, Entry, std::less<>> cache;
  // Why the template file of a name could not be read or parsed, by name, as last tried.
  std::map<std::string, std::string, std::less<>> unreadable;
  int checking = 0;  // templates being checked now, one inside another
  static constexpr int kMaxChecking = 16;  // how many may be, one inside another
  Verdict* recording = nullptr;  // the verdict of the check whose build runs now, which notes its lookups
  std::size_t built = 0;         // checks that built their template

  /// Notes a lookup of a template by the check whose build runs now.
  void note(std::string_view name, const Entry* entry) const {
    if (recording) recording->use(name, entry ? entry->description : nullptr, !entry || entry->from_file);
  }

  bool may_have_spares = false;  // set when a check keeps its copy

  /// Drops one kept check copy.
  void drop_spare() {
    if (!may_have_spares) return;
    for (auto& [name, entry] : cache)
      if (!entry.spare.empty()) {
        entry.spare.clear();
        return;
      }
    may_have_spares = false;
  }

  /// The names of the templates held now.
  std::set<std::string, std::less<>> names() const {
    std::set<std::string, std::less<>> out;
    for (const auto& [name, entry] : cache) out.insert(out.end(), name);
    return out;
  }

  /// Keeps templates read ahead; one added meanwhile under the same name stays.
  void keep(std::vector<ReadTemplate> read) {
    for (ReadTemplate& t : read) cache.try_emplace(std::move(t.name), Entry(std::move(t.description)));
  }

  /// Appends the templates that a build of `j` checks for its template fields, in the order it first
  /// checks them: through the templates it instantiates, each walked once (later copies only meet the
  /// kept verdicts). Templates not held are left to the build.
  void field_checks(const json& j, std::set<std::string, std::less<>>& expanded, std::vector<std::string>& out) const {
    if (!j.is_object()) return;
    auto push = [&](const std::string& name) { out.push_back(name); };
    auto each = [&](const char* key, auto&& visit) {
      if (auto it = j.find(key); it != j.end() && it->is_array())
        for (const json& e : *it)
          if (e.is_object()) visit(e);
    };
    each("objects", [&](const json& e) { field_checks(e, expanded, out); });
    if (auto t = j.find("template"); t != j.end()) {
      if (!t->is_string()) return;
      const std::string& name = t->get_ref<const std::string&>();
      if (expanded.insert(name).second)
        if (auto it = cache.find(name); it != cache.end()) field_checks(*it->second.description, expanded, out);
      each("overrides", [&](const json& o) {
        if (auto fields = o.find("fields"); fields != o.end()) field_template_names(o, *fields, push, Picked::Chosen);
      });
      return;
    }
    each("components", [&](const json& c) { field_template_names(c, c, push, Picked::Chosen); });
    each("children", [&](const json& e) { field_checks(e, expanded, out); });
  }
};

/// Builds objects from a scene or template description, outside the world, in two passes:
/// objects, components and plain fields first, then references. Nothing reaches the world
/// unless every step worked.
class SceneBuild {
 public:
  SceneBuild(SceneHost& world, SceneManager& scenes, std::string file)
      : world_(world), scenes_(scenes), limit_(scenes.object_limit()) {
    scopes_.emplace_back(std::move(file));
  }

  std::vector<std::unique_ptr<SceneObject>> objects;  // load order
  std::string error;
  std::size_t total = 0, built = 0;

  /// Checks the top level of a scene file.
  bool begin_scene(json root);

  /// About how many objects the next top-level entry makes (its own and its children's descriptions).
  std::size_t next_weight() const { return built < total ? weight(root_["objects"][built]) : 0; }

  /// The parsed scene file (after begin_scene).
  const json& document() const { return root_; }

  /// Hands over the parsed scene file (its objects are built): freeing a large document takes time.
  json release_document() { return std::move(root_); }

  /// Builds up to `count` more top-level entries.
  bool build_next(std::size_t count);

  /// Starts building a template description in pieces: its root now, without the children of a
  /// plain root object, which build_children adds.
  bool begin_template(const json& description);

  /// True while children of the root object are left to build.
  bool children_left() const { return children_ && children_built_ < children_->size(); }
  /// Share of the root's children built so far (1 when there are none).
  float children_progress() const {
    return children_ && !children_->empty() ? static_cast<float>(children_built_) / static_cast<float>(children_->size()) : 1.0f;
  }
  /// How many descriptions the next child of the root holds.
  std::size_t next_child_weight() const { return children_left() ? weight((*children_)[children_built_]) : 0; }

  /// Builds up to `count` more children of the root object.
  bool build_children(std::size_t count);

  /// Builds a single object description (a template) at the root.
  SceneObject* build_template(const json& description, SceneObject* parent);

  /// Resolves the references of the outermost scope.
  bool finish() { return resolve(scopes_.back()); }

 private:
  /// How deeply objects may nest (children, template instances inside templates).
  static constexpr int kMaxDepth = 64;
  static constexpr std::size_t kMaxTemplateNesting = 16;

  // A step down to a value: a key of an object (a key of the document being read, which outlives the
  // build, or a fixed text) or an index of an array.
  struct Step {
    static constexpr std::size_t kKey = static_cast<std::size_t>(-1);
    std::string_view key;
    std::size_t index = kKey;
  };
  // Where a reference was read: a run of steps kept by its scope.
  struct Place {
    std::size_t begin = 0, end = 0;
  };
  static constexpr std::size_t kRefsReserve = 16;  // room made for a scope's references when the first comes
  struct PendingRef {
    Component* component;
    const FieldInfo* field;
    void* member;
    std::size_t index;
    std::string id;    // object id
    std::string type;  // component type name, empty for object references
    Place place;
  };
  struct PendingBinding {
    Binding* binding;
    std::string target, type, call;
    const json* arg;
    Place place;
  };
  struct Scope {
    explicit Scope(std::string file_name) : file(std::move(file_name)) { at.reserve(kAtReserve); }
    /// A template's scope: its file is made from the name only when an error names it.
    Scope(std::string_view template_name, bool) : file(template_name), of_template(true) { at.reserve(kAtReserve); }
    static constexpr std::size_t kAtReserve = 32;  // steps deep a place usually is, at most
    std::string file;         // the file's name, or the template's when of_template
    bool of_template = false;
    std::unordered_map<std::string, SceneObject*> ids;
    std::vector<PendingRef> refs;
    std::vector<PendingBinding> bindings;
    // Where the value being read is, made into a JSON pointer only when an error needs it.
    std::vector<Step> at;
    std::vector<Step> kept;               // the places of the references waiting, one after another
    std::optional<Place> fixed;           // while a reference is resolved: where it was read

    /// Keeps the place of the value being read (for a reference resolved later).
    Place keep_place() {
      if (kept.empty()) kept.reserve(kRefsReserve * kAtReserve / 4);
      Place place{kept.size(), 0};
      kept.insert(kept.end(), at.begin(), at.end());
      place.end = kept.size();
      return place;
    }

    /// The JSON pointer of the value being read (or of the reference being resolved).
    std::string pointer() const {
      const Step* first = fixed ? kept.data() + fixed->begin : at.data();
      const Step* last = fixed ? kept.data() + fixed->end : at.data() + at.size();
      std::string out;
      for (const Step* step = first; step != last; ++step)
        append_pointer(out, step->index == Step::kKey ? step->key : std::to_string(step->index));
      return out;
    }
  };

  /// Extends the scope's place by one key or index for as long as it lives.
  class At {
   public:
    At(Scope& scope, std::string_view key) : scope_(scope) { scope.at.push_back(Step{key}); }
    At(Scope& scope, std::size_t index) : scope_(scope) { scope.at.push_back(Step{{}, index}); }
    ~At() { scope_.at.pop_back(); }
    At(const At&) = delete;
    At& operator=(const At&) = delete;

   private:
    Scope& scope_;
  };

  /// Sets the error at the scope's pointer, extended by `key` when it is not empty.
  // "FILE: POINTER" of the value being read, or of its key `key`.
  std::string where(Scope& scope, std::string_view key) const;
  bool fail_in(Scope& scope, std::string_view key, const std::string& message);
  // Notes a scene the value being read names, for a check that it exists (when the scene manager collects them).
  void note_scene(Scope& scope, const std::string& name, std::string_view key = {});
  bool fail_in(Scope& scope, std::size_t index, const std::string& message);

  /// Counts one more object or component against the load's limit.
  bool count_one(Scope& scope);
  /// How many object descriptions an entry holds: its own and its children's, and for an instance
  /// of a template held already that template's (those it names in fields not counted).
  std::size_t weight(const json& entry, int depth = 0) const;

  bool build_entry(const json& j, SceneObject* parent, Scope& scope, SceneObject** out = nullptr);

  SceneObject& new_object(std::string name, SceneObject* parent);

  /// The keys an object description may have.
  enum Key { kTemplate, kId, kName, kTag, kLayer, kActive, kPosition, kEuler, kRotation, kScale, kComponents, kChildren,
             kOverrides, kKeyCount };
  static constexpr std::string_view kKeyNames[kKeyCount] = {"template", "id", "name", "tag", "layer", "active", "position",
                                                            "euler", "rotation", "scale", "components", "children",
                                                            "overrides"};
  /// The values of a description's keys, found in one pass (null where a key is not given).
  using Keys = std::array<const json*, kKeyCount>;

  /// The key of an object description a text is, or kKeyCount.
  static int key_of(std::string_view key) {
    auto is = [&](Key k) { return kKeyNames[k] == key ? k : kKeyCount; };
    switch (key.empty() ? '\0' : key[0]) {  // no two keys share a first letter and a length
      case 't': return key.size() == 3 ? is(kTag) : is(kTemplate);
      case 'i': return is(kId);
      case 'n': return is(kName);
      case 'l': return is(kLayer);
      case 'a': return is(kActive);
      case 'p': return is(kPosition);
      case 'e': return is(kEuler);
      case 'r': return is(kRotation);
      case 's': return is(kScale);
      case 'c': return key.size() == 8 ? is(kChildren) : is(kComponents);
      case 'o': return is(kOverrides);
      default: return kKeyCount;
    }
  }

  /// Finds the keys of `j` in one pass. The first key (in the object's order) that an object
  /// description may not have is an error: one of no description, or one that only the other kind
  /// has (a template instance has no components or children; a plain object no overrides).
  bool read_keys(const json& j, Keys& keys, Scope& scope);

  bool register_id(const Keys& keys, SceneObject& o, Scope& scope);

  bool read_header(const Keys& keys, SceneObject& o, Scope& scope);

  bool build_object(const Keys& keys, SceneObject* parent, Scope& scope, SceneObject** out, bool defer_children);

  bool build_instance(const Keys& keys, SceneObject* parent, Scope& scope, SceneObject** out);

  bool apply_override(const json& o, SceneObject& root, Scope& scope);

  bool build_component(const json& j, SceneObject& o, Scope& scope);

  /// A number that fits a float (JSON numbers are doubles; a larger one has no float value).
  static bool read_float(const json& v, float& out);

  static bool read_vec(const json& v, std::size_t n, float* out, const FieldRule& rule = {});
  static bool read_quat(const json& v, Quat& q);

  /// An integer within the field's range: its type's for plain integers, the declared values for enums.
  static bool write_int(const FieldInfo& f, void* member, const json& v);

  // Splits "@id" or "@id:Type"; false when the text is not a reference.
  static bool parse_ref(const json& v, std::string& id, std::string& type);

  bool queue_ref(Component& c, const FieldInfo& f, void* member, std::size_t index, const json& v, Scope& scope,
                 bool component);

  bool check_template(const json& v, Scope& scope, TemplateRef& out);
  // Only that the template exists (held, or a file of that name), without reading it.
  bool find_template(const json& v, Scope& scope, TemplateRef& out);

  bool set_field(Component& c, const std::string& name, const json& v, Scope& scope);

  static std::string range_text(const FieldInfo& f);

  template <class T, class Read>
  static bool read_list(const json& v, void* m, Read read) {
    if (!v.is_array()) return false;
    std::vector<T> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      T value{};
      if (!read(v[i], value)) return false;
      out[i] = std::move(value);
    }
    *static_cast<std::vector<T>*>(m) = std::move(out);
    return true;
  }

  bool read_bindings(const json& v, void* m, Scope& scope);

  bool read_arg(const OperationInfo& op, const json* arg, Scope& scope, OpArg& out);

  bool resolve(Scope& scope);

  SceneHost& world_;
  SceneManager& scenes_;
  json root_;
  std::deque<Scope> scopes_;  // a deque: pushing a scope keeps references to the outer ones valid
  std::size_t limit_;
  std::size_t created_ = 0;
  int depth_ = 0;
  bool defer_children_ = false;        // the next plain object built leaves its children to build_children
  const json* children_ = nullptr;     // the root's children, when they were left
  std::size_t children_built_ = 0;
};

/// A check of a template (built once, off the world), which may go on over several frames: the
/// template reads as being checked until it ends. A check that is dropped unfinished leaves the
/// template unchecked. A verdict this scene manager holds, or one an earlier scene manager of the
/// process reached from the same files, types and limit, is taken without building anything - unless
/// the check is asked to leave a copy (`with_copy`): then a good template without one is built all the
/// same (spread over steps like a check, but not counted as one), for the copy the scene will ask for.
class SceneManager::TemplateCheck {
 public:
  TemplateCheck(SceneManager& scenes, std::string_view name, bool with_copy = false)
      : scenes_(scenes), with_copy_(with_copy) {
    start(name);
  }
  ~TemplateCheck();
  TemplateCheck(const TemplateCheck&) = delete;
  TemplateCheck& operator=(const TemplateCheck&) = delete;

  bool finished() const { return finished_; }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  /// About how many objects the next step builds.
  std::size_t next_weight() const { return build_ ? build_->next_child_weight() : 0; }
  /// Share of the work done (1 once finished).
  float progress() const { return build_ ? build_->children_progress() : 1.0f; }

  /// Builds up to `count` more children of the template's root.
  void step(std::size_t count);

 private:
  void start(std::string_view name);

  // The verdict an earlier scene manager reached for this template file when everything it follows
  // from is the same here (and the nesting limit would not cut a check of it short here); null if none.
  std::shared_ptr<const Verdict> kept(std::string_view name, const Templates::Entry& entry);

  // Runs a piece of the build with its template lookups noted in this check's verdict.
  template <class Work>
  bool recording(Work&& work) {
    Verdict* outer = std::exchange(scenes_.templates_->recording, verdict_.get());
    bool ok = work();
    scenes_.templates_->recording = outer;
    return ok;
  }

  void end(bool ok, std::string error);

  // Ends with a verdict reached before, which the asking check takes in.
  void take(const Verdict& verdict);

  // Ends with a verdict that follows from the checks under way, which the asking check keeps to itself.
  void end_local(bool ok, std::string error);

  // Keeps the verdict (and the copy the check built) unless the template was replaced meanwhile; a
  // template file's verdict is also kept for the process.
  void finish(bool ok);

  // Builds the copy of a template whose good verdict was taken; true when one is under way.
  bool start_copy(Templates::Entry& entry, const Verdict& verdict);

  SceneManager& scenes_;
  Verdict* outer_ = nullptr;  // the verdict of the check that asks for this one, if any
  Templates::Entry* entry_ = nullptr;
  std::shared_ptr<const json> description_;  // kept alive should the template be replaced meanwhile
  std::shared_ptr<Verdict> verdict_;         // while the check builds, what it finds
  std::unique_ptr<SceneBuild> build_;        // while the check is under way
  bool finished_ = false, ok_ = false;
  bool stepping_ = false;  // inside step: a check it asks for must not step it again
  const bool with_copy_;
  bool copy_only_ = false;  // building only the copy: the verdict was taken
  std::string error_;
};

/// A scene file and the template files it names, read and parsed away from the frame.
struct ParsedScene {
  json document;
  std::vector<ReadTemplate> templates;
  std::string error;  // empty when it worked
};

struct SceneManager::Pending {
  enum class Stage { Reading, Checking, Building, Waking, Switching };
  std::string name;
  std::shared_ptr<AsyncOperation> op;  // null for a load that is not asynchronous
  std::unique_ptr<SceneBuild> build;
  Stage stage = Stage::Reading;
  std::future<ParsedScene> reading;
  // The templates of the entries the scene's picks choose (FieldInfo::pick), read on a worker from
  // the frame the scene is parsed in to the next one.
  std::future<std::vector<ReadTemplate>> reading_picked;
  int frames_reading = 0;
  int frames_picking = 0;  // frames since the picked templates went to the worker
  std::vector<std::string> checks;  // templates the build will check, in its order
  std::size_t checked = 0;
  std::unique_ptr<TemplateCheck> check;  // the one under way
  bool staged() const { return stage >= Stage::Waking; }
};

}  // namespace engine
