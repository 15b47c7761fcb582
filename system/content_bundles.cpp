/*
 * Downloads one content bundle, checks it and puts its contents to use. The download routine
 * leaves its request in www, which update reads in each frame to draw the progress while the
 * routine waits. The check given to the request also fills the parsed bundle that the routine uses
 * afterwards. In template mode the named entries are copied into the scene; in scene mode the
 * entries are registered by name, and a later BtnContinue call can load one.
 */
#include "system/content_bundles.h"

#include "engine/core/log.h"
#include "engine/core/scene_manager.h"
#include "engine/core/settings.h"
#include "engine/core/world.h"
#include "prompts/sharing.h"

using namespace engine;

// Progress 0.999 gives 99.9001 after the allowance and so "99%"; "100%" appears only when the
// download is practically complete.
std::string LoadAssetBundles::percent_text(float progress) {
  // A small allowance, so that 0.57 (stored as 0.5699999) shows 57 rather than 56.
  int percent = static_cast<int>(static_cast<double>(progress) * 100.0 + 1e-4);
  return std::to_string(percent) + "%";
}

// An empty setting counts as not set and falls back to the scene's url.
std::string LoadAssetBundles::address() const {
  std::string configured = settings().get("content_bundle_address");
  return configured.empty() ? url : configured;
}

void LoadAssetBundles::awake() {
  if (address().empty()) {
    log_warning("content bundle: no address is set; nothing is downloaded");
    return;
  }
  start_routine(download());
}

Routine LoadAssetBundles::download() {
  // Shared between this routine and the check, because the check fills it while the request runs
  // and the routine reads it after the wait.
  auto bundle = std::make_shared<Bundle>();
  // The check gets its own copies of the mode and the names, so it does not depend on this
  // component while the request runs.
  const bool scenes_mode = canLoadScene;
  const std::vector<std::string> names = templatesName;
  // The whole bundle is checked before it is cached or used: structure, every entry through the scene
  // loader, the kind this mode needs and the templates it asks for.
  AnswerCheck check = [bundle, scenes_mode, names](const std::string& bytes) -> std::string {
    std::string error;
    // Has to come first, as it fills the kind and entries that the later tests look at. An empty
    // result from the check means the bundle is accepted.
    if (!read_bundle(bytes, *bundle, error)) return error;
    // Accepts scenes in scene mode and templates in template mode; the two mixed cases are errors.
    if (scenes_mode != (bundle->kind == Bundle::Kind::Scenes))
      return scenes_mode ? "bundle: holds templates, not scenes" : "bundle: holds scenes, not templates";
    for (const std::string& name : names)
      if (!bundle->entries.contains(name)) return "bundle: no template \"" + name + "\"";
    // Uses the free function world() because the lambda does not capture this.
    if (!check_bundle_entries(*bundle, engine::world().scenes(), error)) return error;
    return {};
  };
  // Kept in a member, not a local, so that update can follow the progress during the wait.
  www = web_get_cached(address(), version, check);
  co_await www;
  // A failure ends the routine here, before the continue button is shown or the loading object
  // hidden.
  if (!www.error().empty()) {
    if (SceneObject* dialog = errorDownloadDb.get()) dialog->set_active(true);
    log_error("WWW download had an error: " + www.error());
    co_return;
  }
  if (canLoadScene) {
    // Only makes the scenes known to the scene manager; none of them is opened here.
    for (const auto& [name, text] : bundle->entries) world().scenes().add_scene(name, text);
    log("bundle: " + std::to_string(bundle->entries.size()) + " scenes from " + www.url() +
        (www.from_cache() ? " (cached)" : ""));
  } else {
    for (const std::string& name : names) {
      // The check has confirmed that each name exists, so the index operator finds an entry and
      // does not insert an empty one. A name listed twice gives two copies.
      SceneObject* copy = world().scenes().instantiate_text(bundle->entries[name], "bundle: /entries/" + name, Vec3(0),
                                                            Quat(1, 0, 0, 0), nullptr);
      // One template that yields no object is left out, and the rest are still made.
      if (!copy) continue;
      copy->set_active(true);
      copies_.emplace_back(copy);
    }
    log("bundle: " + std::to_string(copies_.size()) + " templates from " + www.url() +
        (www.from_cache() ? " (cached)" : ""));
    bundle.reset();  // released; the copies stay
    // Comes after the log line, which still needs the request's address. An empty request is no
    // longer valid, so update stops drawing progress.
    www = {};
  }
  if (showContinue)
    if (SceneObject* button = continueButtonSplash.get()) button->set_active(true);
  if (SceneObject* loading = loadingObjGameplay.get()) loading->set_active(false);
}

void LoadAssetBundles::update() {
  Image* bar = downloadProgress.get();
  if (!bar || !bar->object().active_in_hierarchy() || !www.valid()) return;
  float progress = www.progress();
  bar->set_fill_amount(progress);
  // The text is made again only when the whole per cent changes.
  int percent = static_cast<int>(static_cast<double>(progress) * 100.0 + 1e-4);
  Text* text = downloadProgressText.get();
  // The text object is compared as well, so a newly assigned one is filled even when the number is
  // unchanged. The initial -1 matches no real progress, which forces the first write.
  if (text && (percent != shown_percent_ || text != shown_text_)) {
    text->text = percent_text(progress);
    shown_percent_ = percent;
    shown_text_ = text;
  }
}

void LoadAssetBundles::ResumeDownLoad() { world().scenes().load_scene(world().scenes().active_scene_name()); }

void LoadAssetBundles::BtnContinue(const std::string& sceneName) { world().scenes().load_scene(sceneName); }

void LoadAssetBundles::BtnContinue(int sceneNumber) {
  // With the default order, index 2 loads "gameplay" and index 4 is refused. The pieces are not
  // trimmed, so a space after a comma in the setting would become part of the scene name.
  std::vector<std::string> order = split_commas(settings().get("scene_build_order", "Start,Menu,gameplay,Autumn"));
  // The negative test comes before the cast, which would turn -1 into a huge unsigned number.
  if (sceneNumber < 0 || static_cast<std::size_t>(sceneNumber) >= order.size()) {
    log_error("no scene with build index " + std::to_string(sceneNumber));
    return;
  }
  world().scenes().load_scene(order[static_cast<std::size_t>(sceneNumber)]);
}

// The casts pick one of the two BtnContinue overloads each, since the bare name would be
// ambiguous.
STOPLINE_COMPONENT(LoadAssetBundles) {
  t.field<&LoadAssetBundles::url>("url")
      .field<&LoadAssetBundles::version>("version")
      .field<&LoadAssetBundles::errorDownloadDb>("errorDownloadDb")
      .field<&LoadAssetBundles::downloadProgress>("downloadProgress")
      .field<&LoadAssetBundles::downloadProgressText>("downloadProgressText")
      .field<&LoadAssetBundles::showContinue>("showContinue")
      .field<&LoadAssetBundles::continueButtonSplash>("continueButtonSplash")
      .field<&LoadAssetBundles::templatesName>("templatesName")
      .field<&LoadAssetBundles::loadingObjGameplay>("loadingObjGameplay")
      .field<&LoadAssetBundles::canLoadScene>("canLoadScene")
      .operation<&LoadAssetBundles::ResumeDownLoad>("ResumeDownLoad")
      .scene_operation<static_cast<void (LoadAssetBundles::*)(const std::string&)>(&LoadAssetBundles::BtnContinue)>("BtnContinue")
      .operation<static_cast<void (LoadAssetBundles::*)(int)>(&LoadAssetBundles::BtnContinue)>("BtnContinueIndex");
}
