#pragma once
#include <string_view>

#include "engine/core/component.h"
#include "engine/core/log.h"

/// On a camera: gives layer 15 (props) and layer 14 (houses and trees) their own draw distances
/// every frame; 0 draws the layer as far as the camera's far clip.
class DistanceDrawByLayer : public engine::Component {
 public:
  static constexpr int kPropsLayer = 15;
  static constexpr int kHouseTreeLayer = 14;
  float propsDis = 0;
  float houseTreeDis = 0;

  void update() override;
};

/// Keeps the screen from sleeping and fixes the main camera's aspect ratio to 9:16.
class multiRez : public engine::Component {
 public:
  void awake() override;
  void start() override;
};

/// Loads "Autumn" once when the engine logs the error "Screen position out of view frustum".
class ApplicationLogScript : public engine::Component {
 public:
  void on_enable() override;
  void on_disable() override;

  /// True once the recovery load has been started.
  bool loaded() const { return loadedScene; }

 private:
  void handle(std::string_view text, engine::LogType type);
  bool loadedScene = false;
  int subscription_ = 0;
};
