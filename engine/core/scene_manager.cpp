#include "engine/core/scene_manager.h"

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

#include "engine/core/json_read.h"
#include "engine/core/log.h"
#include "engine/core/number_format.h"
#include "engine/core/registry.h"
#include "engine/core/settings.h"
#include "engine/core/world.h"

namespace engine {

using json = nlohmann::json;
using namespace std::string_view_literals;

bool is_plain_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == ' ' || c == '.';
    if (!ok) return false;
  }
  return name.find("..") == std::string_view::npos;
}

namespace {

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

/// How many object descriptions an entry holds: its own and its children's (templates it names not counted).
std::size_t description_count(const json& entry) {
  std::size_t n = 1;
  if (entry.is_object())
    if (auto it = entry.find("children"); it != entry.end() && it->is_array())
      for (const json& child : *it) n += description_count(child);
  return n;
}

/// Calls `visit` with each template name that the template fields of a component (or of an
/// override's "fields") give, in the order of the fields.
template <class Visit>
void field_template_names(const json& holder, const json& fields, Visit&& visit) {
  auto type_name = holder.find("type");
  if (type_name == holder.end() || !type_name->is_string() || !fields.is_object()) return;
  const ComponentType* type = Registry::instance().find(type_name->get_ref<const std::string&>());
  if (!type) return;
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    const FieldInfo* f = type->field(it.key());
    const json& value = *it;
    if (!f) continue;
    if (f->kind == FieldKind::Template && value.is_string()) visit(value.get_ref<const std::string&>());
    if (f->kind == FieldKind::ListTemplate && value.is_array())
      for (const json& v : value)
        if (v.is_string()) visit(v.get_ref<const std::string&>());
  }
}

/// Calls `visit` with every template name an object description (or a scene file) names: the
/// templates it instantiates and those its template fields give, its children's included.
template <class Visit>
void named_templates(const json& j, Visit&& visit) {
  if (!j.is_object()) return;
  if (auto t = j.find("template"); t != j.end() && t->is_string()) visit(t->get_ref<const std::string&>());
  auto list = [&](const char* key) -> const json* {
    auto it = j.find(key);
    return it != j.end() && it->is_array() ? &*it : nullptr;
  };
  for (const char* key : {"objects", "children"})
    if (const json* entries = list(key))
      for (const json& e : *entries) named_templates(e, visit);
  if (const json* components = list("components"))
    for (const json& c : *components)
      if (c.is_object()) field_template_names(c, c, visit);
  if (const json* overrides = list("overrides"))
    for (const json& o : *overrides)
      if (o.is_object())
        if (auto fields = o.find("fields"); fields != o.end()) field_template_names(o, *fields, visit);
}

/// Runs `work(i)` for every i below `n` on up to four threads (fewer when no more can be started).
template <class Work>
void run_parallel(std::size_t n, Work&& work) {
  std::atomic<std::size_t> next{0};
  auto loop = [&] {
    for (std::size_t i; (i = next++) < n;) work(i);
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < std::min<std::size_t>(n, 4); ++t) {
    try {
      helpers.emplace_back(loop);
    } catch (const std::system_error&) {
      break;
    }
  }
  loop();
  for (std::thread& t : helpers) t.join();
}

/// What the file system says of a file: which file it is, its size and when it last changed. Any
/// write to a file, or a change of its times, sets its change time to the present.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{}, changed{};
  /// False when the file changed so shortly before the stamp was taken that a later write might
  /// leave the same stamp (file times run in coarse ticks): then only its text tells.
  bool settled = false;

  static FileStamp of(const std::string& file) {
    FileStamp out;
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return out;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    out.size = st.st_size;
    out.modified = st.st_mtim;
    out.changed = st.st_ctim;
    constexpr double kSettleSeconds = 2;  // well above the coarsest tick of the file systems we meet
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return out;
    const double since_change = static_cast<double>(now.tv_sec - st.st_ctim.tv_sec) +
                                1e-9 * static_cast<double>(now.tv_nsec - st.st_ctim.tv_nsec);
    out.settled = since_change > kSettleSeconds;
    return out;
  }
  /// True when both stamps are of the same file, unchanged since the settled stamp `before`.
  static bool same_file(const FileStamp& before, const FileStamp& now) {
    auto same_time = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return before.settled && now.size >= 0 && before.device == now.device && before.inode == now.inode &&
           before.size == now.size && same_time(before.modified, now.modified) && same_time(before.changed, now.changed);
  }
};

/// Template files parsed so far, shared by every scene manager of the process and keyed by path: a
/// file whose text is unchanged since it was parsed is not parsed again; a changed one is. A file the
/// file system reports untouched since a settled stamp is not read again; any other is read and its
/// text compared.
class TemplateFiles {
 public:
  /// A parsed template file and the plain template names it names (see named_templates).
  struct Parsed {
    json document;
    std::vector<std::string> names;
  };

  static TemplateFiles& instance() {
    static TemplateFiles files;
    return files;
  }

  // Every call is safe from several threads at once.

  /// The document of a template file; null with `error` when the file cannot be read or parsed.
  std::shared_ptr<const Parsed> read(const std::filesystem::path& path, std::string& error) {
    const std::string file = path.string();
    const FileStamp stamp = FileStamp::of(file);
    if (auto kept = unchanged(file, stamp)) return kept;
    std::string text;
    if (!read_text_file(path, text, error)) return nullptr;
    return parse(file, stamp, std::move(text), error);
  }

  /// The document parsed before from the text the file still has, or null. `stamp` is the file's
  /// stamp, taken now (before the file is read, if it must be). Unless the file system tells that the
  /// file is untouched, the file is compared with the kept text as it is read, piece by piece, and
  /// not copied.
  std::shared_ptr<const Parsed> unchanged(const std::string& file, const FileStamp& stamp) {
    std::shared_ptr<const File> kept;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = files_.find(file);
      if (it == files_.end()) return nullptr;
      kept = it->second;
    }
    if (FileStamp::same_file(kept->stamp, stamp)) return kept->parsed;
    if (stamp.size < 0 || static_cast<std::size_t>(stamp.size) != kept->text.size()) return nullptr;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!f) return nullptr;
    char buffer[65536];
    std::size_t at = 0;
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0; at += n)
      if (n > kept->text.size() - at || std::memcmp(buffer, kept->text.data() + at, n) != 0) return nullptr;
    return at == kept->text.size() && !std::ferror(f.get()) ? kept->parsed : nullptr;
  }

  /// Parses the text of a file and keeps its document; null with `error` when it is not valid.
  /// `stamp` is the file's, taken before the text was read.
  std::shared_ptr<const Parsed> parse(const std::string& file, const FileStamp& stamp, std::string text, std::string& error) {
    auto parsed = std::make_shared<Parsed>();
    if (!read_json(text, file, parsed->document, error)) return nullptr;
    named_templates(parsed->document, [&](const std::string& name) {
      if (is_plain_name(name)) parsed->names.push_back(name);
    });
    auto kept = std::make_shared<const File>(File{std::move(text), stamp, parsed});
    std::lock_guard<std::mutex> lock(mutex_);
    files_.insert_or_assign(file, std::move(kept));
    return parsed;
  }

  /// The document of a parsed file, sharing its ownership.
  static std::shared_ptr<const json> document(const std::shared_ptr<const Parsed>& parsed) {
    return parsed ? std::shared_ptr<const json>(parsed, &parsed->document) : nullptr;
  }

 private:
  struct File {
    std::string text;
    FileStamp stamp;  // taken before the text was read
    std::shared_ptr<const Parsed> parsed;
  };
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const File>, std::less<>> files_;  // shared with a comparison under way
};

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
                                               const std::filesystem::path& folder) {
  std::vector<ReadTemplate> out;
  std::vector<std::string> names;
  auto add = [&](const std::string& name) {
    if (is_plain_name(name) && seen.insert(name).second) names.push_back(name);
  };
  named_templates(root, add);
  while (!names.empty()) {
    // Files read again unchanged keep their documents; the others are parsed several at a time.
    TemplateFiles& files = TemplateFiles::instance();
    std::vector<std::shared_ptr<const TemplateFiles::Parsed>> read(names.size());
    struct Changed {
      std::size_t index;
      std::string file;
      FileStamp stamp;
      std::string text;
    };
    std::vector<Changed> changed;
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string file = (folder / (names[i] + ".json")).string();
      const FileStamp stamp = FileStamp::of(file);
      if ((read[i] = files.unchanged(file, stamp))) continue;
      std::string text, error;
      if (read_text_file(file, text, error)) changed.push_back(Changed{i, std::move(file), stamp, std::move(text)});
    }
    run_parallel(changed.size(), [&](std::size_t k) {
      Changed& c = changed[k];
      std::string error;
      read[c.index] = files.parse(c.file, c.stamp, std::move(c.text), error);
    });
    std::vector<std::string> level = std::move(names);
    names.clear();
    for (std::size_t i = 0; i < level.size(); ++i) {
      if (!read[i]) continue;
      for (const std::string& name : read[i]->names) add(name);
      out.push_back(ReadTemplate{std::move(level[i]), TemplateFiles::document(read[i])});
    }
  }
  return out;
}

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

/// Verdicts of template files kept for the whole process, by file: a later scene manager that finds
/// everything a verdict follows from unchanged takes it instead of building the template again.
class TemplateVerdicts {
 public:
  static TemplateVerdicts& instance() {
    static TemplateVerdicts verdicts;
    return verdicts;
  }

  std::shared_ptr<const Verdict> find(const std::string& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = verdicts_.find(file);
    return it != verdicts_.end() ? it->second : nullptr;
  }

  /// Keeps the latest verdict of a file (one a file: an older one is dropped).
  void keep(const std::string& file, std::shared_ptr<const Verdict> verdict) {
    std::lock_guard<std::mutex> lock(mutex_);
    verdicts_.insert_or_assign(file, std::move(verdict));
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Verdict>, std::less<>> verdicts_;
};

}  // namespace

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
        if (auto fields = o.find("fields"); fields != o.end()) field_template_names(o, *fields, push);
      });
      return;
    }
    each("components", [&](const json& c) { field_template_names(c, c, push); });
    each("children", [&](const json& e) { field_checks(e, expanded, out); });
  }
};

/// Builds objects from a scene or template description, outside the world, in two passes:
/// objects, components and plain fields first, then references. Nothing reaches the world
/// unless every step worked.
class SceneBuild {
 public:
  SceneBuild(World& world, SceneManager& scenes, std::string file)
      : world_(world), scenes_(scenes), limit_(scenes.object_limit()) {
    scopes_.emplace_back(std::move(file));
  }

  std::vector<std::unique_ptr<SceneObject>> objects;  // load order
  std::string error;
  std::size_t total = 0, built = 0;

  /// Checks the top level of a scene file.
  bool begin_scene(json root) {
    root_ = std::move(root);
    Scope& scope = scopes_.back();
    if (!root_.is_object()) return fail_in(scope, "", "a scene file must hold an object with \"objects\"");
    for (auto& [key, value] : root_.items())
      if (key != "objects") return fail_in(scope, key, "unknown key " + in_quotes(key));
    if (!root_.contains("objects") || !root_["objects"].is_array()) return fail_in(scope, "objects", "must be an array");
    total = root_["objects"].size();
    return true;
  }

  /// About how many objects the next top-level entry makes (its own and its children's descriptions).
  std::size_t next_weight() const { return built < total ? description_count(root_["objects"][built]) : 0; }

  /// The parsed scene file (after begin_scene).
  const json& document() const { return root_; }

  /// Hands over the parsed scene file (its objects are built): freeing a large document takes time.
  json release_document() { return std::move(root_); }

  /// Builds up to `count` more top-level entries.
  bool build_next(std::size_t count) {
    const json& list = root_["objects"];
    Scope& scope = scopes_.back();
    At objects_at(scope, "objects");
    for (std::size_t n = 0; n < count && built < total; ++n, ++built) {
      At entry_at(scope, built);
      if (!build_entry(list[built], nullptr, scope)) return false;
    }
    return true;
  }

  /// Starts building a template description in pieces: its root now, without the children of a
  /// plain root object, which build_children adds.
  bool begin_template(const json& description) {
    defer_children_ = true;
    return build_entry(description, nullptr, scopes_.back());
  }

  /// True while children of the root object are left to build.
  bool children_left() const { return children_ && children_built_ < children_->size(); }
  /// Share of the root's children built so far (1 when there are none).
  float children_progress() const {
    return children_ && !children_->empty() ? static_cast<float>(children_built_) / static_cast<float>(children_->size()) : 1.0f;
  }
  /// How many descriptions the next child of the root holds.
  std::size_t next_child_weight() const { return children_left() ? description_count((*children_)[children_built_]) : 0; }

  /// Builds up to `count` more children of the root object.
  bool build_children(std::size_t count) {
    Scope& scope = scopes_.back();
    At list_at(scope, "children");
    ++depth_;  // as inside the root's own build
    bool ok = true;
    for (std::size_t n = 0; ok && n < count && children_left(); ++n, ++children_built_) {
      At item_at(scope, children_built_);
      ok = build_entry((*children_)[children_built_], objects.front().get(), scope);
    }
    --depth_;
    return ok;
  }

  /// Builds a single object description (a template) at the root.
  SceneObject* build_template(const json& description, SceneObject* parent) {
    SceneObject* root = nullptr;
    if (!build_entry(description, parent, scopes_.back(), &root)) return nullptr;
    return finish() ? root : nullptr;
  }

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
  bool fail_in(Scope& scope, std::string_view key, const std::string& message) {
    std::string pointer = scope.pointer();
    if (!key.empty()) append_pointer(pointer, key);
    const std::string file = scope.of_template ? scenes_.template_file(scope.file) : scope.file;
    error = file + ": " + (pointer.empty() ? std::string("/") : pointer) + ": " + message;
    return false;
  }
  bool fail_in(Scope& scope, std::size_t index, const std::string& message) {
    return fail_in(scope, std::string_view(std::to_string(index)), message);
  }

  /// Counts one more object or component against the load's limit.
  bool count_one(Scope& scope) {
    if (++created_ <= limit_) return true;
    return fail_in(scope, "", "the load creates more than " + std::to_string(limit_) +
                                  " objects and components (setting \"max_scene_objects\")");
  }

  bool build_entry(const json& j, SceneObject* parent, Scope& scope, SceneObject** out = nullptr) {
    bool defer = std::exchange(defer_children_, false);  // only the entry begin_template starts with
    if (!j.is_object()) return fail_in(scope, "", "an object description must be a JSON object");
    if (depth_ >= kMaxDepth) return fail_in(scope, "", "objects nest deeper than " + std::to_string(kMaxDepth) + " levels");
    Keys keys;
    if (!read_keys(j, keys, scope)) return false;
    ++depth_;
    bool ok = keys[kTemplate] ? build_instance(keys, parent, scope, out) : build_object(keys, parent, scope, out, defer);
    --depth_;
    return ok;
  }

  SceneObject& new_object(std::string name, SceneObject* parent) {
    objects.push_back(std::make_unique<SceneObject>(world_, std::move(name)));
    SceneObject& o = *objects.back();
    if (parent) {
      o.transform_.parent_ = parent;
      parent->transform_.children_.push_back(&o);
    }
    return o;
  }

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
  bool read_keys(const json& j, Keys& keys, Scope& scope) {
    keys.fill(nullptr);
    std::array<std::size_t, kKeyCount> at{};  // where in the object's order each key given is
    std::size_t n = 0;
    const std::string* unknown = nullptr;     // the first key of no description
    for (const auto& [key, value] : *j.get_ptr<const json::object_t*>()) {
      const int k = key_of(key);
      if (k == kKeyCount) {
        unknown = &key;
        break;
      }
      keys[k] = &value;
      at[k] = n++;
    }
    // The keys the other kind of description has.
    static constexpr Key kObjectOnly[] = {kComponents, kChildren};
    static constexpr Key kInstanceOnly[] = {kTemplate, kOverrides};
    std::span<const Key> wrong = keys[kTemplate] ? std::span<const Key>(kObjectOnly) : std::span<const Key>(kInstanceOnly);
    std::string_view first = unknown ? std::string_view(*unknown) : std::string_view();
    std::size_t first_at = unknown ? n : std::numeric_limits<std::size_t>::max();
    for (Key k : wrong)
      if (keys[k] && at[k] < first_at) {
        first = kKeyNames[k];
        first_at = at[k];
      }
    if (first_at == std::numeric_limits<std::size_t>::max()) return true;
    return fail_in(scope, first, "unknown key " + in_quotes(first));
  }

  bool register_id(const Keys& keys, SceneObject& o, Scope& scope) {
    if (!keys[kId]) return true;
    if (!keys[kId]->is_string()) return fail_in(scope, "id", "must be a text");
    const std::string& id = keys[kId]->get_ref<const std::string&>();
    if (!scope.ids.emplace(id, &o).second) return fail_in(scope, "id", "duplicate id " + in_quotes(id));
    return true;
  }

  bool read_header(const Keys& keys, SceneObject& o, Scope& scope) {
    if (const json* v = keys[kName]) {
      if (!v->is_string()) return fail_in(scope, "name", "must be a text");
      o.name_ = v->get_ref<const std::string&>();
    }
    if (const json* v = keys[kTag]) {
      if (!v->is_string()) return fail_in(scope, "tag", "must be a text");
      o.tag_ = v->get_ref<const std::string&>();
    }
    if (const json* v = keys[kLayer]) {
      if (!v->is_number_integer() || *v < 0 || *v > 31) return fail_in(scope, "layer", "must be an integer from 0 to 31");
      o.layer_ = *v;
    }
    if (const json* v = keys[kActive]) {
      if (!v->is_boolean()) return fail_in(scope, "active", "must be a boolean");
      o.active_self_ = *v;
    }
    Transform& t = o.transform_;
    if (keys[kPosition] && !read_vec(*keys[kPosition], 3, &t.local_position_.x))
      return fail_in(scope, "position", "must be an array of 3 numbers");
    if (keys[kScale] && !read_vec(*keys[kScale], 3, &t.local_scale_.x))
      return fail_in(scope, "scale", "must be an array of 3 numbers");
    if (const json* v = keys[kEuler]) {
      Vec3 e;
      if (!read_vec(*v, 3, &e.x)) return fail_in(scope, "euler", "must be an array of 3 angles in degrees");
      t.local_rotation_ = euler_to_quat(e);
    }
    if (keys[kRotation] && !read_quat(*keys[kRotation], t.local_rotation_))
      return fail_in(scope, "rotation", "must be a quaternion [x, y, z, w]");
    return true;
  }

  bool build_object(const Keys& keys, SceneObject* parent, Scope& scope, SceneObject** out, bool defer_children) {
    if (!count_one(scope)) return false;
    SceneObject& o = new_object("Object", parent);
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

  bool build_instance(const Keys& keys, SceneObject* parent, Scope& scope, SceneObject** out) {
    if (!keys[kTemplate]->is_string()) return fail_in(scope, "template", "must be a template name");
    const std::string& name = keys[kTemplate]->get_ref<const std::string&>();
    const json* description = scenes_.find_template(name);
    if (!description) return fail_in(scope, "template", "no template " + in_quotes(name));
    if (scopes_.size() > kMaxTemplateNesting) return fail_in(scope, "template", "templates nest too deeply");
    // The template's own ids and references live in a scope of their own.
    scopes_.emplace_back(name, true);
    SceneObject* root = nullptr;
    bool ok = build_entry(*description, parent, scopes_.back(), &root) && resolve(scopes_.back());
    Scope inner = std::move(scopes_.back());
    scopes_.pop_back();
    if (!ok) return false;
    if (out) *out = root;
    if (!register_id(keys, *root, scope) || !read_header(keys, *root, scope)) return false;
    if (!keys[kOverrides]) return true;
    const json& list = *keys[kOverrides];
    At list_at(scope, "overrides");
    if (!list.is_array()) return fail_in(scope, "", "must be an array");
    for (std::size_t i = 0; i < list.size(); ++i) {
      At item_at(scope, i);
      if (!apply_override(list[i], *root, scope)) return false;
    }
    return true;
  }

  bool apply_override(const json& o, SceneObject& root, Scope& scope) {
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
      if (!set_field(*c, it.key(), *it, scope)) return false;
    }
    return true;
  }

  bool build_component(const json& j, SceneObject& o, Scope& scope) {
    if (!j.is_object()) return fail_in(scope, "", "a component must be a JSON object with \"type\"");
    auto type_key = j.find("type");
    if (type_key == j.end() || !type_key->is_string()) return fail_in(scope, "type", "must name a component type");
    const std::string& type_name = type_key->get_ref<const std::string&>();
    const ComponentType* type = Registry::instance().find(type_name);
    if (!type) return fail_in(scope, "type", "unknown component type " + in_quotes(type_name));
    if (!count_one(scope)) return false;
    std::unique_ptr<Component> c = type->make();
    c->type_ = type;
    c->callbacks_ = type->callbacks;
    c->object_ = &o;
    Component& ref = *c;
    o.components_.push_back(std::move(c));
    for (const auto& [key, value] : *j.get_ptr<const json::object_t*>()) {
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

  /// A number that fits a float (JSON numbers are doubles; a larger one has no float value).
  static bool read_float(const json& v, float& out) {
    double d;
    if (const auto* f = v.get_ptr<const json::number_float_t*>()) d = *f;
    else if (const auto* i = v.get_ptr<const json::number_integer_t*>()) d = static_cast<double>(*i);
    else if (const auto* u = v.get_ptr<const json::number_unsigned_t*>()) d = static_cast<double>(*u);
    else return false;
    if (!std::isfinite(d) || std::abs(d) > std::numeric_limits<float>::max()) return false;
    out = static_cast<float>(d);
    return true;
  }

  static bool read_vec(const json& v, std::size_t n, float* out) {
    const auto* list = v.get_ptr<const json::array_t*>();
    if (!list || list->size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (!read_float((*list)[i], out[i])) return false;
    return true;
  }
  static bool read_quat(const json& v, Quat& q) {
    float f[4];
    if (read_vec(v, 4, f)) {
      Quat raw(f[3], f[0], f[1], f[2]);
      float length = glm::length(raw);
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

  /// An integer within the field's range: its type's for plain integers, the declared values for enums.
  static bool write_int(const FieldInfo& f, void* member, const json& v) {
    if (!v.is_number_integer()) return false;
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(f.int_max)) return false;
    long long value = v.get<long long>();
    if (value < f.int_min || value > f.int_max) return false;
    switch (f.int_size) {
      case 1: { auto x = static_cast<std::int8_t>(value); std::memcpy(member, &x, 1); break; }
      case 2: { auto x = static_cast<std::int16_t>(value); std::memcpy(member, &x, 2); break; }
      case 8: { auto x = static_cast<std::int64_t>(value); std::memcpy(member, &x, 8); break; }
      default: { auto x = static_cast<std::int32_t>(value); std::memcpy(member, &x, 4); }
    }
    return true;
  }

  // Splits "@id" or "@id:Type"; false when the text is not a reference.
  static bool parse_ref(const json& v, std::string& id, std::string& type) {
    if (!v.is_string()) return false;
    const std::string& s = v.get_ref<const std::string&>();
    if (s.size() < 2 || s[0] != '@') return false;
    auto colon = s.find(':');
    id.assign(s, 1, colon == std::string::npos ? std::string::npos : colon - 1);
    if (colon == std::string::npos) type.clear();
    else type.assign(s, colon + 1);
    return !id.empty();
  }

  bool queue_ref(Component& c, const FieldInfo& f, void* member, std::size_t index, const json& v, Scope& scope,
                 bool component) {
    if (v.is_null()) return true;
    std::string id, type;
    if (!parse_ref(v, id, type) || component == type.empty())
      return fail_in(scope, "", std::string("must be ") + (component ? "\"@id:Type\"" : "\"@id\"") + " or null");
    if (scope.refs.empty()) scope.refs.reserve(kRefsReserve);
    scope.refs.push_back(PendingRef{&c, &f, member, index, std::move(id), std::move(type), scope.keep_place()});
    if (f.set_ref) f.set_ref(member, index, nullptr);  // lists take their length now
    return true;
  }

  bool check_template(const json& v, Scope& scope, TemplateRef& out) {
    if (!v.is_string()) return fail_in(scope, "", "must be a template name");
    std::string name = v;
    if (!scenes_.find_template(name)) return fail_in(scope, "", "no template " + in_quotes(name));
    std::string problem;
    if (!scenes_.check_template(name, problem)) return fail_in(scope, "", "template " + in_quotes(name) + " is broken: " + problem);
    out.name = name;
    return true;
  }

  bool set_field(Component& c, const std::string& name, const json& v, Scope& scope) {
    const FieldInfo* f = c.type()->field(name);
    if (!f) return fail_in(scope, "", "unknown field " + in_quotes(name) + " of " + c.type()->name);
    void* m = f->member(c);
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
        f->set_ref(m, detail::kClearList, nullptr);
        for (std::size_t i = 0; i < v.size(); ++i) {
          At item_at(scope, i);
          if (v[i].is_null()) f->set_ref(m, i, nullptr);
          if (!queue_ref(c, *f, m, i, v[i], scope, f->kind == FieldKind::ListComponent)) return false;
        }
        return true;
      }
      case FieldKind::ListTemplate: {
        if (!v.is_array()) return wrong();
        auto& list = *static_cast<std::vector<TemplateRef>*>(m);
        list.assign(v.size(), TemplateRef{});
        for (std::size_t i = 0; i < v.size(); ++i) {
          At item_at(scope, i);
          if (!check_template(v[i], scope, list[i])) return false;
        }
        return true;
      }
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
        list.assign(v.size(), Vec3(0));
        for (std::size_t i = 0; i < v.size(); ++i)
          if (!read_vec(v[i], 3, &list[i].x)) return fail_in(scope, i, "must be an array of 3 numbers");
        return true;
      }
      case FieldKind::ListBinding: return read_bindings(v, m, scope);
    }
    return wrong();
  }

  static std::string range_text(const FieldInfo& f) {
    if (f.kind != FieldKind::Int || !f.is_enum) return "";
    return " from " + std::to_string(f.int_min) + " to " + std::to_string(f.int_max);
  }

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

  bool read_bindings(const json& v, void* m, Scope& scope) {
    if (!v.is_array()) return fail_in(scope, "", "must be an array of bindings");
    auto& list = *static_cast<std::vector<Binding>*>(m);
    list.assign(v.size(), Binding{});
    for (std::size_t i = 0; i < v.size(); ++i) {
      const json& b = v[i];
      At item_at(scope, i);
      if (!b.is_object()) return fail_in(scope, "", "a binding must be {target, component, call, arg}");
      for (auto& [key, value] : b.items())
        if (key != "target" && key != "component" && key != "call" && key != "arg")
          return fail_in(scope, key, "unknown key " + in_quotes(key));
      std::string id, type;
      if (!b.contains("target") || !parse_ref(b["target"], id, type) || !type.empty())
        return fail_in(scope, "target", "must be \"@id\"");
      if (!b.contains("component") || !b["component"].is_string())
        return fail_in(scope, "component", "must name a component type");
      if (!b.contains("call") || !b["call"].is_string()) return fail_in(scope, "call", "must name an operation");
      scope.bindings.push_back(PendingBinding{&list[i], id, b["component"], b["call"],
                                              b.contains("arg") ? &b["arg"] : nullptr, scope.keep_place()});
    }
    return true;
  }

  bool read_arg(const OperationInfo& op, const json* arg, Scope& scope, OpArg& out) {
    if (op.arg == ArgKind::None) {
      if (arg && !arg->is_null()) return fail_in(scope, "arg", "operation " + in_quotes(op.name) + " takes no argument");
      return true;
    }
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

  bool resolve(Scope& scope) {
    struct Unfix {
      Scope& scope;
      ~Unfix() { scope.fixed.reset(); }
    } unfix{scope};
    for (PendingRef& r : scope.refs) {
      scope.fixed = r.place;
      auto it = scope.ids.find(r.id);
      auto text = [&] { return in_quotes("@" + r.id + (r.type.empty() ? "" : ":" + r.type)); };
      if (it == scope.ids.end()) return fail_in(scope, "", "no object " + text());
      Object* target = it->second;
      if (!r.type.empty()) {
        Component* c = it->second->get_component(r.type);
        if (!c) return fail_in(scope, "", "no component " + text());
        if (!r.field->cast(c)) return fail_in(scope, "", text() + " does not fit field " + in_quotes(r.field->name));
        target = c;
      }
      r.field->set_ref(r.member, r.index, target);
    }
    for (PendingBinding& b : scope.bindings) {
      scope.fixed = b.place;
      auto it = scope.ids.find(b.target);
      if (it == scope.ids.end()) return fail_in(scope, "target", "no object " + in_quotes("@" + b.target));
      const ComponentType* type = Registry::instance().find(b.type);
      if (!type) return fail_in(scope, "component", "unknown component type " + in_quotes(b.type));
      Component* c = it->second->get_component(b.type);
      if (!c) return fail_in(scope, "component", "no component " + in_quotes(b.type) + " on " + in_quotes("@" + b.target));
      const OperationInfo* op = type->operation(b.call);
      if (!op) return fail_in(scope, "call", "no operation " + in_quotes(b.call) + " on " + b.type);
      if (!read_arg(*op, b.arg, scope, b.binding->arg)) return false;
      b.binding->target = Ref<Component>(c);
      b.binding->op = op;
    }
    scope.refs.clear();
    scope.bindings.clear();
    scope.kept.clear();
    return true;
  }

  World& world_;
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
  int frames_reading = 0;
  std::vector<std::string> checks;  // templates the build will check, in its order
  std::size_t checked = 0;
  std::unique_ptr<TemplateCheck> check;  // the one under way
  bool staged() const { return stage >= Stage::Waking; }
};

namespace {

// An asynchronous load spreads its work over frames in fixed amounts, never by the clock, so that a
// headless run repeats frame for frame. The amounts keep each frame's share well under 8 ms here.
constexpr int kReadingFrames = 4;            // the parse runs on a worker and is taken in this frame
constexpr std::size_t kWorkPerFrame = 500;   // objects described, woken or enabled per frame

ParsedScene parse_text(const std::string& text, const std::string& file, std::set<std::string, std::less<>> known,
                       const std::filesystem::path& templates) {
  ParsedScene out;
  if (read_json(text, file, out.document, out.error))
    out.templates = read_named_templates(out.document, std::move(known), templates);
  return out;
}

}  // namespace

SceneManager::SceneManager(World& world) : world_(world), templates_(std::make_unique<Templates>()) {
  const std::string text = settings().get("max_scene_objects");
  if (text.empty()) return;
  std::size_t limit = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (ec != std::errc() || end != text.data() + text.size() || limit == 0) {
    log_error("setting \"max_scene_objects\" must be a positive whole number, not " + in_quotes(text) + "; using " +
              std::to_string(object_limit_));
    return;
  }
  object_limit_ = limit;
}
SceneManager::~SceneManager() = default;

std::filesystem::path SceneManager::scene_path(std::string_view name) const {
  if (!is_plain_name(name)) return {};
  return world_.paths().assets / "scenes" / (std::string(name) + ".json");
}

std::string SceneManager::scene_file(std::string_view name) const {
  std::filesystem::path path = scene_path(name);
  return path.empty() ? "scene name " + in_quotes(name) : path.string();
}

std::string SceneManager::template_file(std::string_view name) const {
  if (!is_plain_name(name)) return "template name " + in_quotes(name);
  return (template_folder() / (std::string(name) + ".json")).string();
}

std::filesystem::path SceneManager::template_folder() const { return world_.paths().assets / "templates"; }

void SceneManager::read_templates_of(const json& description) {
  Registry::instance().fill_all();  // the readers look up field kinds, on several threads
  templates_->keep(read_named_templates(description, templates_->names(), template_folder()));
}

const json* SceneManager::find_template(std::string_view name) {
  auto it = templates_->cache.find(name);
  if (it == templates_->cache.end() && is_plain_name(name)) {
    std::string file = template_file(name);
    std::string error;
    std::shared_ptr<const json> description = TemplateFiles::document(TemplateFiles::instance().read(file, error));
    if (description)
      it = templates_->cache.emplace(std::string(name), Templates::Entry(std::move(description))).first;
    else if (std::filesystem::exists(file))
      log_error(error);
  }
  const Templates::Entry* entry = it != templates_->cache.end() ? &it->second : nullptr;
  templates_->note(name, entry);
  return entry ? entry->description.get() : nullptr;
}

bool SceneManager::has_template(std::string_view name) { return find_template(name) != nullptr; }

bool SceneManager::add_template(std::string_view name, std::string_view json_text) {
  json description;
  std::string error;
  if (!read_json(json_text, "template " + in_quotes(name), description, error)) {
    log_error(error);
    return false;
  }
  templates_->cache.insert_or_assign(std::string(name), Templates::Entry(std::move(description)));
  return true;
}

/// A check of a template (built once, off the world), which may go on over several frames: the
/// template reads as being checked until it ends. A check that is dropped unfinished leaves the
/// template unchecked. A verdict this scene manager holds, or one an earlier scene manager of the
/// process reached from the same files, types and limit, is taken without building anything.
class SceneManager::TemplateCheck {
 public:
  TemplateCheck(SceneManager& scenes, std::string_view name) : scenes_(scenes) { start(name); }
  ~TemplateCheck() {
    if (!build_) return;
    --scenes_.templates_->checking;
    if (entry_->description == description_) entry_->check = Templates::Check::Unchecked;
  }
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
  void step(std::size_t count) {
    if (finished_ || stepping_) return;
    stepping_ = true;
    bool ok = recording([&] { return build_->build_children(count); });
    stepping_ = false;
    if (!ok) return finish(false);
    if (!build_->children_left()) finish(build_->finish());
  }

 private:
  void start(std::string_view name) {
    SceneManager& scenes = scenes_;
    Templates& templates = *scenes.templates_;
    outer_ = templates.recording;
    const json* description = scenes.find_template(name);
    if (!description) return end(false, scenes.template_file(name) + ": no such template or not valid JSON");
    Templates::Entry& entry = templates.cache.find(name)->second;
    switch (entry.check) {
      case Templates::Check::Good:
      case Templates::Check::Bad: return take(*entry.verdict);
      case Templates::Check::Checking: return end_local(true, {});  // a template naming itself is checked once
      case Templates::Check::Unchecked: break;
    }
    if (templates.checking >= Templates::kMaxChecking)
      return end_local(false, scenes.template_file(name) + ": templates name each other too deeply");
    if (std::shared_ptr<const Verdict> verdict = kept(name, entry)) {
      entry.check = verdict->ok ? Templates::Check::Good : Templates::Check::Bad;
      entry.verdict = verdict;
      return take(*verdict);
    }
    entry_ = &entry;  // entries stay where they are (a map)
    description_ = entry.description;
    entry.check = Templates::Check::Checking;
    ++templates.checking;
    ++templates.built;
    verdict_ = std::make_shared<Verdict>();
    verdict_->use(name, entry.description, entry.from_file);
    verdict_->types = Registry::instance().types().size();
    verdict_->object_limit = scenes.object_limit();
    build_ = std::make_unique<SceneBuild>(scenes.world_, scenes, scenes.template_file(name));
    if (!recording([&] { return build_->begin_template(*description_); })) return finish(false);
    if (!build_->children_left()) finish(build_->finish());
  }

  // The verdict an earlier scene manager reached for this template file when everything it follows
  // from is the same here (and the nesting limit would not cut a check of it short here); null if none.
  std::shared_ptr<const Verdict> kept(std::string_view name, const Templates::Entry& entry) {
    if (!entry.from_file) return nullptr;
    SceneManager& scenes = scenes_;
    Templates& templates = *scenes.templates_;
    std::shared_ptr<const Verdict> verdict = TemplateVerdicts::instance().find(scenes.template_file(name));
    if (!verdict || verdict->uses.empty() || verdict->uses.front().description != entry.description ||
        verdict->types != Registry::instance().types().size() || verdict->object_limit != scenes.object_limit() ||
        verdict->reach > Templates::kMaxChecking - templates.checking)
      return nullptr;
    Verdict* outer = std::exchange(templates.recording, nullptr);  // taking the verdict notes its uses
    bool same = std::all_of(verdict->uses.begin() + 1, verdict->uses.end(), [&](const Verdict::Use& use) {
      return scenes.find_template(use.name) == use.description.get();
    });
    templates.recording = outer;
    return same ? verdict : nullptr;
  }

  // Runs a piece of the build with its template lookups noted in this check's verdict.
  template <class Work>
  bool recording(Work&& work) {
    Verdict* outer = std::exchange(scenes_.templates_->recording, verdict_.get());
    bool ok = work();
    scenes_.templates_->recording = outer;
    return ok;
  }

  void end(bool ok, std::string error) {
    finished_ = true;
    ok_ = ok;
    error_ = std::move(error);
  }

  // Ends with a verdict reached before, which the asking check takes in.
  void take(const Verdict& verdict) {
    if (outer_) outer_->take(verdict);
    end(verdict.ok, verdict.error);
  }

  // Ends with a verdict that follows from the checks under way, which the asking check keeps to itself.
  void end_local(bool ok, std::string error) {
    if (outer_) outer_->local = true;
    end(ok, std::move(error));
  }

  // Keeps the verdict (and the copy the check built) unless the template was replaced meanwhile; a
  // template file's verdict is also kept for the process.
  void finish(bool ok) {
    std::unique_ptr<SceneBuild> build = std::move(build_);
    --scenes_.templates_->checking;
    verdict_->ok = ok;
    if (!ok) verdict_->error = build->error;
    take(*verdict_);
    if (entry_->description != description_) return;
    entry_->check = ok ? Templates::Check::Good : Templates::Check::Bad;
    entry_->verdict = verdict_;
    if (!verdict_->local) TemplateVerdicts::instance().keep(scenes_.template_file(verdict_->uses.front().name), verdict_);
    if (!ok) return;
    entry_->spare = std::move(build->objects);  // the root comes first
    scenes_.templates_->may_have_spares = true;
  }

  SceneManager& scenes_;
  Verdict* outer_ = nullptr;  // the verdict of the check that asks for this one, if any
  Templates::Entry* entry_ = nullptr;
  std::shared_ptr<const json> description_;  // kept alive should the template be replaced meanwhile
  std::shared_ptr<Verdict> verdict_;         // while the check builds, what it finds
  std::unique_ptr<SceneBuild> build_;        // while the check is under way
  bool finished_ = false, ok_ = false;
  bool stepping_ = false;  // inside step: a check it asks for must not step it again
  std::string error_;
};

std::size_t SceneManager::checks_built() const { return templates_->built; }

bool SceneManager::check_template(std::string_view name, std::string& error) {
  // A check spread over the frames of an asynchronous load is finished now, from outside it, so that
  // no other check takes its template for one being checked further up.
  if (pending_ && pending_->check) pending_->check->step(std::numeric_limits<std::size_t>::max());
  TemplateCheck check(*this, name);
  check.step(std::numeric_limits<std::size_t>::max());
  error = check.error();
  return check.ok();
}

bool SceneManager::check_template_text(std::string_view json_text, std::string_view file, std::string& error) {
  json description;
  if (!read_json(json_text, file, description, error)) return false;
  SceneBuild build(world_, *this, std::string(file));
  if (build.build_template(description, nullptr)) return true;
  error = build.error;
  return false;
}

SceneObject* SceneManager::instantiate_text(std::string_view json_text, std::string_view file, const Vec3& position,
                                            const Quat& rotation, SceneObject* parent) {
  json description;
  std::string error;
  if (!read_json(json_text, file, description, error)) {
    log_error(error);
    return nullptr;
  }
  return place_template(description, std::string(file), position, rotation, parent);
}

void SceneManager::add_scene(std::string name, std::string json_text) { added_scenes_[std::move(name)] = std::move(json_text); }

SceneObject* SceneManager::instantiate(std::string_view name, const Vec3& position, const Quat& rotation,
                                       SceneObject* parent) {
  const json* description = find_template(name);
  if (!description) {
    log_error("no template " + in_quotes(name));
    return nullptr;
  }
  Templates::Entry& entry = templates_->cache.find(name)->second;
  if (!entry.spare.empty()) return place_copy(std::move(entry.spare), position, rotation, parent);
  return place_template(*description, template_file(name), position, rotation, parent);
}

SceneObject* SceneManager::place_template(const json& description, const std::string& file, const Vec3& position,
                                          const Quat& rotation, SceneObject* parent) {
  SceneBuild build(world_, *this, file);
  if (!build.build_template(description, nullptr)) {
    log_error(build.error);
    return nullptr;
  }
  return place_copy(std::move(build.objects), position, rotation, parent);
}

SceneObject* SceneManager::place_copy(std::vector<std::unique_ptr<SceneObject>> objects, const Vec3& position,
                                      const Quat& rotation, SceneObject* parent) {
  SceneObject* root = objects.front().get();
  root->transform().set_parent(parent, false);
  root->transform().set_position(position);
  root->transform().set_rotation(rotation);
  world_.adopt(std::move(objects));
  return root;
}

namespace {
bool parse_scene(SceneBuild& build, std::string_view text, const std::string& file, std::string& error) {
  json root;
  if (!read_json(text, file, root, error)) return false;
  if (!build.begin_scene(std::move(root))) {
    error = build.error;
    return false;
  }
  return true;
}
}  // namespace

void SceneManager::call_build_hook(const std::string& name, const std::vector<std::unique_ptr<SceneObject>>& objects) {
  if (!build_hook_) return;
  std::vector<SceneObject*> roots;
  for (auto& o : objects)
    if (!o->transform().parent()) roots.push_back(o.get());
  build_hook_(name, roots);
}

bool SceneManager::activate(SceneBuild& build, const std::string& name) {
  call_build_hook(name, build.objects);
  if (pending_ && pending_->staged()) drop_pending();  // so is a scene being activated over frames
  world_.destroy_scene_objects();
  active_ = name;
  last_error_.clear();
  world_.adopt(std::move(build.objects));
  log("scene " + in_quotes(name) + " is active at " + format_general(static_cast<float>(world_.time())) + " s");
  return true;
}

bool SceneManager::check_scene(std::string_view json_text, std::string_view file, std::string& error) {
  SceneBuild build(world_, *this, std::string(file));
  if (!parse_scene(build, json_text, std::string(file), error)) return false;
  read_templates_of(build.document());
  if (build.build_next(build.total) && build.finish()) return true;
  error = build.error;
  return false;
}

bool SceneManager::load_text(std::string_view name, std::string_view json_text, std::string_view file) {
  SceneBuild build(world_, *this, std::string(file));
  std::string error;
  bool ok = parse_scene(build, json_text, std::string(file), error);
  if (ok) {
    read_templates_of(build.document());
    ok = build.build_next(build.total) && build.finish();
    error = build.error;
  }
  if (!ok) {
    last_error_ = error;
    log_error("cannot load scene " + in_quotes(name) + ": " + last_error_);
    return false;
  }
  return activate(build, std::string(name));
}

bool SceneManager::read_scene(std::string_view name, std::string& text, std::string& error) const {
  if (auto it = added_scenes_.find(name); it != added_scenes_.end()) {
    text = it->second;
    return true;
  }
  std::filesystem::path path = scene_path(name);
  if (path.empty()) {
    error = scene_file(name) + ": not a plain scene name";
    return false;
  }
  if (!std::filesystem::exists(path)) {
    error = path.string() + ": no such scene file";
    return false;
  }
  return read_text_file(path, text, error);
}

bool SceneManager::load_now(std::string_view name) {
  std::string text;
  if (!read_scene(name, text, last_error_)) {
    log_error("cannot load scene " + in_quotes(name) + ": " + last_error_);
    return false;
  }
  return load_text(name, text, scene_file(name));
}

void SceneManager::drop_pending() {
  if (!pending_) return;
  if (pending_->op) fail(*pending_, "replaced by a later load");
  if (pending_->staged()) world_.discard_staged();
  pending_.reset();
}

void SceneManager::load_scene(std::string name) {
  drop_pending();
  pending_ = std::make_unique<Pending>();
  pending_->name = std::move(name);
}

std::shared_ptr<AsyncOperation> SceneManager::load_scene_async(std::string name) {
  drop_pending();
  pending_ = std::make_unique<Pending>();
  pending_->name = name;
  pending_->op = std::make_shared<AsyncOperation>();
  pending_->op->scene_ = std::move(name);
  return pending_->op;
}

void SceneManager::fail(Pending& pending, const std::string& error) {
  last_error_ = error;
  if (pending.op) {
    // A failed load never reads as done, and shows no progress.
    pending.op->error_ = error;
    pending.op->progress_ = 0;
    pending.op->done_ = false;
  }
  log_error("cannot load scene " + in_quotes(pending.name) + ": " + error);
}

void SceneManager::end_of_frame() {
  if (!pending_) {
    templates_->drop_spare();  // one a frame: freeing a large copy takes a while
    return;
  }
  Pending& p = *pending_;
  if (!p.op) {
    // A plain load happens at once, at the end of the frame that asked for it.
    std::unique_ptr<Pending> done = std::move(pending_);
    load_now(done->name);
    return;
  }
  auto set_progress = [&](float value) {
    p.op->progress_ = value;
    log("loading scene " + in_quotes(p.name) + ": " + format_general(value * 100) + " %");
  };
  auto failed = [&](const std::string& error) {
    fail(p, error);
    pending_.reset();
  };
  const std::string file = scene_file(p.name);
  // Each stage ends its frame but the wake, which runs on into the switch when there is room. Work is
  // counted in objects (described, woken or enabled) against one share per frame; a frame that has
  // done nothing yet takes the next piece whatever its size.
  std::size_t used = 0;
  auto room = [&](std::size_t cost) { return used == 0 || used + cost <= kWorkPerFrame; };
  for (;;) {
    switch (p.stage) {
      case Pending::Stage::Reading: {
        // The scene file and the template files it names are parsed on a worker while the open
        // scene plays on.
        if (!p.reading.valid()) {
          std::string text, error;
          if (!read_scene(p.name, text, error)) return failed(error);
          Registry::instance().fill_all();  // the worker looks up field kinds
          p.reading = std::async(std::launch::async, parse_text, std::move(text), file, templates_->names(),
                                 template_folder());
        }
        if (++p.frames_reading < kReadingFrames) return;
        ParsedScene parsed = p.reading.get();  // waits only when the worker is slower than the frames
        if (!parsed.error.empty()) return failed(parsed.error);
        templates_->keep(std::move(parsed.templates));
        std::set<std::string, std::less<>> expanded;
        templates_->field_checks(parsed.document, expanded, p.checks);
        p.build = std::make_unique<SceneBuild>(world_, *this, file);
        if (!p.build->begin_scene(std::move(parsed.document))) return failed(p.build->error);
        p.stage = Pending::Stage::Checking;
        return set_progress(0.1f);
      }
      case Pending::Stage::Checking: {
        // The templates the build checks, in the order the build would, in pieces of a share a
        // frame: the build then finds their verdicts kept.
        while (p.checked < p.checks.size()) {
          if (!p.check) {
            if (!room(1)) break;
            used += 1;
            p.check = std::make_unique<TemplateCheck>(*this, p.checks[p.checked]);
          }
          while (!p.check->finished() && room(p.check->next_weight())) {
            used += p.check->next_weight();
            p.check->step(1);
          }
          if (!p.check->finished()) break;
          p.check.reset();  // a broken template is reported by the build, where the scene names it
          ++p.checked;
        }
        if (p.checked < p.checks.size()) {
          float done = static_cast<float>(p.checked) + (p.check ? p.check->progress() : 0.0f);
          return set_progress(0.1f + 0.3f * done / static_cast<float>(p.checks.size()));
        }
        p.stage = Pending::Stage::Building;
        break;
      }
      case Pending::Stage::Building: {
        // Whole top-level entries.
        SceneBuild& b = *p.build;
        while (b.built < b.total && room(b.next_weight())) {
          used += b.next_weight();
          if (!b.build_next(1)) return failed(b.error);
        }
        if (b.built < b.total) return set_progress(0.4f + 0.4f * static_cast<float>(b.built) / static_cast<float>(b.total));
        if (!b.finish()) return failed(b.error);
        // The document goes to a worker: freeing it takes milliseconds.
        releasing_ = std::async(std::launch::async, [document = b.release_document()]() mutable { document = json(); });
        call_build_hook(p.name, b.objects);
        world_.stage(std::move(b.objects));
        p.stage = Pending::Stage::Waking;
        return set_progress(0.8f);
      }
      case Pending::Stage::Waking: {
        // Awake for every object first, in slices; the open scene keeps running.
        if (used >= kWorkPerFrame) return;
        used += world_.wake_staged(kWorkPerFrame - used);
        if (!world_.staged_awake()) return set_progress(0.8f + 0.19f * world_.staged_progress());
        p.stage = Pending::Stage::Switching;
        break;
      }
      case Pending::Stage::Switching: {
        // The switch: the open scene goes, the new one is enabled and starts in the next frame.
        if (!room(world_.staged_count())) return set_progress(0.99f);
        std::unique_ptr<Pending> done = std::move(pending_);
        world_.destroy_scene_objects();
        active_ = done->name;
        last_error_.clear();
        world_.enable_staged();
        log("scene " + in_quotes(done->name) + " is active at " + format_general(static_cast<float>(world_.time())) + " s");
        done->op->progress_ = 1;
        done->op->done_ = true;
        return;
      }
    }
  }
}

}  // namespace engine
