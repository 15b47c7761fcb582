// Templates: template files read and parsed (several at a time, kept for the process while their
// text stays the same), templates added from text, their checks (built once off the world, spread
// over frames during an asynchronous load, their verdicts kept for later scene managers) and the
// copies made of them.
#include "engine/core/scene_manager.h"

#include "engine/core/scene_build_internal.h"

namespace engine {

namespace {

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
  bool regular = false;  // a regular file (only those are read: a FIFO would block)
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
    out.regular = S_ISREG(st.st_mode);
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
    if (!stamp.regular || stamp.size < 0 || static_cast<std::size_t>(stamp.size) != kept->text.size()) return nullptr;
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

}  // namespace

std::vector<ReadTemplate> read_named_templates(const json& root, std::set<std::string, std::less<>> seen,
                                               const std::filesystem::path& folder, Picked picked) {
  std::vector<std::string> names;
  named_templates(root, [&](const std::string& name) { names.push_back(name); }, picked);
  return read_templates(names, std::move(seen), folder);
}

std::vector<ReadTemplate> read_templates(const std::vector<std::string>& first, std::set<std::string, std::less<>> seen,
                                         const std::filesystem::path& folder) {
  std::vector<ReadTemplate> out;
  std::vector<std::string> names;
  auto add = [&](const std::string& name) {
    if (is_plain_name(name) && seen.insert(name).second) names.push_back(name);
  };
  for (const std::string& name : first) add(name);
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

namespace {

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

std::string SceneManager::template_file(std::string_view name) const {
  if (!is_plain_name(name)) return "template name " + in_quotes(name);
  return (template_folder() / (std::string(name) + ".json")).string();
}

std::filesystem::path SceneManager::template_folder() const { return world_.paths().assets / "templates"; }

void SceneManager::read_templates_of(const json& description) {
  Registry::instance().fill_all();  // the readers look up field kinds, on several threads
  templates_->keep(read_named_templates(description, templates_->names(), template_folder(), Picked::Chosen));
}

const json* SceneManager::find_template(std::string_view name) {
  auto it = templates_->cache.find(name);
  if (it == templates_->cache.end() && is_plain_name(name)) {
    std::string file = template_file(name);
    std::string error;
    std::shared_ptr<const json> description = TemplateFiles::document(TemplateFiles::instance().read(file, error));
    if (description) {
      it = templates_->cache.emplace(std::string(name), Templates::Entry(std::move(description))).first;
      if (auto gone = templates_->unreadable.find(name); gone != templates_->unreadable.end()) templates_->unreadable.erase(gone);
    } else if (std::error_code ec; std::filesystem::exists(file, ec) || ec) {
      log_error(error);  // a file that is there but cannot be read or parsed (a missing one is no error here)
      templates_->unreadable.insert_or_assign(std::string(name), error);
    } else {
      templates_->unreadable.insert_or_assign(std::string(name), file + ": no such template file");
    }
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

SceneManager::TemplateCheck::~TemplateCheck() {
  if (!build_) return;
  --scenes_.templates_->checking;
  if (!copy_only_ && entry_->description == description_) entry_->check = Templates::Check::Unchecked;
}

void SceneManager::TemplateCheck::step(std::size_t count) {
  if (finished_ || stepping_) return;
  stepping_ = true;
  bool ok = recording([&] { return build_->build_children(count); });
  stepping_ = false;
  if (!ok) return finish(false);
  if (!build_->children_left()) finish(build_->finish());
}

void SceneManager::TemplateCheck::start(std::string_view name) {
  SceneManager& scenes = scenes_;
  Templates& templates = *scenes.templates_;
  outer_ = templates.recording;
  const json* description = scenes.find_template(name);
  if (!description) {
    auto why = templates.unreadable.find(name);
    return end(false, why != templates.unreadable.end() ? why->second : scenes.template_file(name) + ": no such template");
  }
  Templates::Entry& entry = templates.cache.find(name)->second;
  switch (entry.check) {
    case Templates::Check::Good:
      if (start_copy(entry, *entry.verdict)) return;
      return take(*entry.verdict);
    case Templates::Check::Bad: return take(*entry.verdict);
    case Templates::Check::Checking: return end_local(true, {});  // a template naming itself is checked once
    case Templates::Check::Unchecked: break;
  }
  if (templates.checking >= Templates::kMaxChecking)
    return end_local(false, scenes.template_file(name) + ": templates name each other too deeply");
  if (std::shared_ptr<const Verdict> verdict = kept(name, entry)) {
    entry.check = verdict->ok ? Templates::Check::Good : Templates::Check::Bad;
    entry.verdict = verdict;
    if (start_copy(entry, *verdict)) return;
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

bool SceneManager::TemplateCheck::start_copy(Templates::Entry& entry, const Verdict& verdict) {
  if (!with_copy_ || !verdict.ok || !entry.spare.empty() || scenes_.templates_->checking >= Templates::kMaxChecking)
    return false;
  if (outer_) outer_->take(verdict);
  ok_ = true;
  copy_only_ = true;
  entry_ = &entry;
  description_ = entry.description;
  ++scenes_.templates_->checking;
  build_ = std::make_unique<SceneBuild>(scenes_.world_, scenes_, scenes_.template_file(verdict.uses.front().name));
  if (!recording([&] { return build_->begin_template(*description_); })) finish(false);
  else if (!build_->children_left()) finish(build_->finish());
  return true;
}

std::shared_ptr<const Verdict> SceneManager::TemplateCheck::kept(std::string_view name, const Templates::Entry& entry) {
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

void SceneManager::TemplateCheck::end(bool ok, std::string error) {
  finished_ = true;
  ok_ = ok;
  error_ = std::move(error);
}

void SceneManager::TemplateCheck::take(const Verdict& verdict) {
  if (outer_) outer_->take(verdict);
  end(verdict.ok, verdict.error);
}

void SceneManager::TemplateCheck::end_local(bool ok, std::string error) {
  if (outer_) outer_->local = true;
  end(ok, std::move(error));
}

void SceneManager::TemplateCheck::finish(bool ok) {
  std::unique_ptr<SceneBuild> build = std::move(build_);
  --scenes_.templates_->checking;
  if (copy_only_) {
    // The verdict stands; a copy that could not be built is left to the copy asked for, which
    // builds and reports on its own.
    finished_ = true;
    if (ok && entry_->description == description_ && entry_->spare.empty()) {
      entry_->spare = std::move(build->objects);
      scenes_.templates_->may_have_spares = true;
    }
    return;
  }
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

}  // namespace engine
