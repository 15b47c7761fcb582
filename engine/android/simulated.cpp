/*
 * Answers the Java bridge's calls by name and keeps a record of them. The objects it hands out
 * share one State with their SimulatedAndroid, which collects the calls, the started intents and
 * the sound pool's initialisations. An intent goes from new_object through its setters to the
 * activity's startActivity, which copies its content into the started list. The installed packages
 * are given at construction and read back through the package manager. A name it does not know is
 * recorded like the others and gives nothing back.
 */
#include "engine/android/simulated.h"

#include "engine/core/log.h"

namespace engine::android {
namespace {

using State = SimulatedAndroid::State;

// The separator goes before each argument but the first: true and 3 become "true, 3".
std::string args_text(const std::vector<JValue>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + describe(args[i]);
  return out;
}

/// A simulated object: records each call and answers the few the game uses.
class SimObject : public JavaObject, public std::enable_shared_from_this<SimObject> {
 public:
  // Holding the state by shared pointer keeps it alive for an object that the game keeps longer
  // than the bridge.
  SimObject(std::shared_ptr<State> state, std::string class_name)
      : JavaObject(std::move(class_name)), state_(std::move(state)) {}
  // Records first and answers second, so unknown methods are in the record too. Subclasses
  // override `answer` and leave this method alone, which keeps the record complete.
  JValue call(std::string_view method, const std::vector<JValue>& args) override {
    state_->calls.push_back(class_name() + "." + std::string(method) + "(" + args_text(args) + ")");
    return answer(method, args);
  }
  // Fields are recorded with "#" and methods with ".", which tells the two apart in the record.
  // The method is const, yet it can add to the record because the state is only pointed to.
  JValue get(std::string_view field) const override {
    state_->calls.push_back(class_name() + "#" + std::string(field));
    auto it = fields.find(std::string(field));
    return it == fields.end() ? JValue{} : it->second;
  }
  std::map<std::string, JValue> fields;

 protected:
  virtual JValue answer(std::string_view, const std::vector<JValue>&) { return {}; }
  std::shared_ptr<State> state_;
};

// A snapshot: the entries are made once, in the constructor, and do not follow later changes to
// the installed names.
class PackageList : public SimObject {
 public:
  PackageList(std::shared_ptr<State> s) : SimObject(s, "java.util.ArrayList") {
    for (const std::string& name : s->installed) {
      auto info = std::make_shared<SimObject>(s, "android.content.pm.PackageInfo");
      info->fields["packageName"] = name;
      entries.push_back(info);
    }
  }
  std::vector<JObject> entries;

 protected:
  JValue answer(std::string_view method, const std::vector<JValue>& args) override {
    if (method == "size") return static_cast<int>(entries.size());
    if (method == "get" && args.size() == 1) {
      // An index below 0 or past the end gives nothing, where Java would throw. An argument that
      // is not an int counts as 0 and so gives the first entry.
      int i = as_int(args[0]);
      if (i >= 0 && i < static_cast<int>(entries.size())) return entries[static_cast<std::size_t>(i)];
    }
    return {};
  }
};

class PackageManager : public SimObject {
 public:
  explicit PackageManager(std::shared_ptr<State> s) : SimObject(s, "android.content.pm.PackageManager") {}

 protected:
  JValue answer(std::string_view method, const std::vector<JValue>&) override {
    // Each call builds a new list from the names installed at that moment; the arguments are not
    // looked at.
    if (method == "getInstalledPackages") return std::make_shared<PackageList>(state_);
    return {};
  }
};

class Uri : public SimObject {
 public:
  Uri(std::shared_ptr<State> s, std::string text) : SimObject(s, "android.net.Uri"), text(std::move(text)) {}
  std::string text;

 protected:
  JValue answer(std::string_view method, const std::vector<JValue>&) override {
    if (method == "toString") return text;
    return {};
  }
};

// Gives an address or a text as it is, so that an intent's content can be compared with plain
// strings. Other values take the form used in call records, such as 3 for an int.
std::string value_text(const JValue& v) {
  if (JObject o = as_object(v))
    if (auto* uri = dynamic_cast<Uri*>(o.get())) return uri->text;
  return std::holds_alternative<std::string>(v) ? as_text(v) : describe(v);
}

class Intent : public SimObject {
 public:
  explicit Intent(std::shared_ptr<State> s) : SimObject(s, "android.content.Intent") {}
  StartedIntent content;

 protected:
  JValue answer(std::string_view method, const std::vector<JValue>& args) override {
    std::string first = args.empty() ? std::string() : value_text(args[0]);
    // Each setter overwrites its value, while putExtra appends, so putting the same key twice
    // leaves two entries. A putExtra without exactly two arguments stores nothing and returns
    // nothing.
    if (method == "setAction") content.action = first;
    else if (method == "setType") content.type = first;
    else if (method == "setData") content.data = first;
    else if (method == "putExtra" && args.size() == 2) content.extras.emplace_back(first, value_text(args[1]));
    else if (method != "setPackage") return {};
    // setPackage arrives here as well: it returns the intent for chaining, but the package is
    // found only in the call record and not in the content.
    return self();
  }
  // Shares ownership with the pointers already held. This works only for an object that a
  // shared_ptr owns, so intents have to be created with make_shared.
  JValue self() { return JObject(shared_from_this()); }  // intent setters return the intent
};

class Activity : public SimObject {
 public:
  explicit Activity(std::shared_ptr<State> s) : SimObject(s, "org.stopline.engine.StoplineActivity") {}

 protected:
  JValue answer(std::string_view method, const std::vector<JValue>& args) override {
    if (method == "getPackageManager") return std::make_shared<PackageManager>(state_);
    if (method == "startActivity" && args.size() == 1) {
      if (JObject o = as_object(args[0]))
        if (auto* intent = dynamic_cast<Intent*>(o.get())) {
          // Stored as a copy, so changes the game makes to the intent afterwards do not alter the
          // entry. The callback runs after the entry is in the list. An argument that is not an
          // Intent starts nothing.
          state_->started.push_back(intent->content);
          if (state_->on_started) state_->on_started(intent->content);
        }
    }
    return {};
  }
};

class SoundPool : public SimObject {
 public:
  explicit SoundPool(std::shared_ptr<State> s) : SimObject(s, std::string(kSoundPoolClass)) {}

 protected:
  JValue answer(std::string_view method, const std::vector<JValue>& args) override {
    // Counts only when the argument is the very activity object that "currentActivity" gives out,
    // compared by pointer.
    if (method == "initSound" && args.size() == 1 && as_object(args[0]) == state_->activity) ++state_->sound_pool_inits;
    return {};
  }
};

}  // namespace

SimulatedAndroid::SimulatedAndroid(std::vector<std::string> installed) : state_(std::make_shared<State>()) {
  state_->installed = std::move(installed);
  // Comes after the state exists, because the activity takes it in its constructor. From here on
  // the two hold each other until the destructor breaks the cycle.
  state_->activity = std::make_shared<Activity>(state_);
}

SimulatedAndroid::~SimulatedAndroid() {
  // Objects the game keeps hold the state; the activity's own reference would keep it forever.
  state_->activity.reset();
}

JObject SimulatedAndroid::new_object(std::string_view class_name, const std::vector<JValue>& args) {
  state_->calls.push_back("new " + std::string(class_name) + "(" + args_text(args) + ")");
  // Both classes are known only by their constructor without arguments; with arguments they end in
  // the warning and null, like an unknown class.
  if (class_name == "android.content.Intent" && args.empty()) return std::make_shared<Intent>(state_);
  if (class_name == kSoundPoolClass && args.empty()) return std::make_shared<SoundPool>(state_);
  log_warning("simulated Android: no class " + std::string(class_name) + " with that constructor");
  return nullptr;
}

JValue SimulatedAndroid::get_static(std::string_view class_name, std::string_view field) {
  state_->calls.push_back(std::string(class_name) + "." + std::string(field));
  if (class_name == kPlayerClass && field == "currentActivity") return state_->activity;
  if (class_name == "android.content.Intent") {
    if (field == "ACTION_SEND") return std::string("android.intent.action.SEND");
    if (field == "ACTION_VIEW") return std::string("android.intent.action.VIEW");
    if (field == "EXTRA_TEXT") return std::string("android.intent.extra.TEXT");
    if (field == "EXTRA_STREAM") return std::string("android.intent.extra.STREAM");
  }
  return {};
}

JValue SimulatedAndroid::call_static(std::string_view class_name, std::string_view method,
                                     const std::vector<JValue>& args) {
  state_->calls.push_back(std::string(class_name) + "." + std::string(method) + "(" + args_text(args) + ")");
  if (class_name == "android.net.Uri" && method == "parse" && args.size() == 1)
    return std::make_shared<Uri>(state_, as_text(args[0]));
  return {};
}

// Splits at commas and drops empty parts, so "a,,b," gives a and b. Spaces are not trimmed and
// become part of the name.
std::vector<std::string> package_list(std::string_view setting) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= setting.size()) {
    std::size_t end = setting.find(',', pos);
    if (end == std::string_view::npos) end = setting.size();
    if (end > pos) out.emplace_back(setting.substr(pos, end - pos));
    // Steps over the comma. After the last part this is size + 1, which ends the loop: "a,b" moves
    // from 0 to 2 to 4. An empty setting takes one pass and adds nothing.
    pos = end + 1;
  }
  return out;
}

}  // namespace engine::android
