#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/net/bundle.h"
#include "engine/net/web.h"
#include "engine/ui/ui.h"

/// Fetches a content bundle through the versioned download cache when its object is created, shows
/// the progress, and then copies the named templates into the scene (template mode) or makes the
/// bundle's scenes loadable by name (scene mode).
class LoadAssetBundles : public engine::Component {
 public:
  std::string url;
  int version = 5;
  engine::Ref<engine::SceneObject> errorDownloadDb;
  engine::Ref<engine::Image> downloadProgress;
  engine::Ref<engine::Text> downloadProgressText;
  bool showContinue = false;
  engine::Ref<engine::SceneObject> continueButtonSplash;
  std::vector<std::string> templatesName;
  engine::Ref<engine::SceneObject> loadingObjGameplay;
  engine::WebRequest www;
  bool canLoadScene = false;

  void awake() override;
  void update() override;
  /// Loads the active scene again, which starts the download again.
  void ResumeDownLoad();
  /// Loads the named scene.
  void BtnContinue(const std::string& sceneName);
  /// Loads the scene with this build index (the setting "scene_build_order" lists the scenes in order).
  /// Scenes bind it as "BtnContinueIndex": an operation name stands for one signature.
  void BtnContinue(int sceneNumber);

  /// The progress text: whole per cent, the fraction dropped, then "%".
  static std::string percent_text(float progress);
  /// The address used: the setting "content_bundle_address" when set, else `url`.
  std::string address() const;
  /// The copies made from the last template bundle.
  const std::vector<engine::Ref<engine::SceneObject>>& copies() const { return copies_; }

 private:
  engine::Routine download();
  std::vector<engine::Ref<engine::SceneObject>> copies_;
  int shown_percent_ = -1;
  const engine::Text* shown_text_ = nullptr;
};
