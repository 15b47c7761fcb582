#pragma once
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/render/render.h"
#include "engine/ui/ui.h"

class Loading;

/// On a vehicle model: dresses the model in the skin stored for the current vehicle whenever it
/// becomes active, and applies and stores a new skin on request.
class busTexture : public engine::Component {
 public:
  /// The one enabled last.
  static engine::Ref<busTexture> instance;

  /// The parts of the model that change with the skin.
  std::vector<engine::Ref<engine::SceneObject>> mesh;
  /// Which material slot of each part takes the skin.
  std::vector<int> metrialIndex;
  /// The skin materials by skin number: each entry is a renderer whose first material is the skin
  /// (a swatch object in the scene, usually switched off).
  std::vector<engine::Ref<engine::MeshRenderer>> MetrialTaxture;

  void on_enable() override;
  /// Dresses the model in skin `textureId` and stores it as the skin of vehicle `busid`.
  void changeTexture(int textureId, int busid);

 private:
  void dress(int skin);
  std::vector<engine::Material> mat;
};

/// On the store panel beside the store: the two skin buttons, the lock on the second skin, the
/// video that unlocks it, and the start of the level scene "Autumn".
class garegeTexture : public engine::Component {
 public:
  engine::Ref<engine::Button> skin1, skin2;
  std::string skin1Enable, skin1Disable, skin2Enable, skin2Disable;
  engine::Ref<engine::SceneObject> soundBG;
  engine::Ref<Loading> loading;

  void on_enable() override;
  void update() override;
  void changeBusTexture(int texture);
  void unskinbtn();
  void UpdateBTN();
  void Skinunlock();
  void loadScene();

 private:
  void show(int chosen);
  bool skin_unlocked() const;
  engine::Routine startAutumn();
};

/// The bus selection panel: owned buses shown unlocked; picking one opens the garage with its model.
class busSelection : public engine::Component {
 public:
  std::vector<engine::Ref<engine::Button>> buses;
  std::vector<engine::Ref<engine::SceneObject>> locks;
  std::vector<engine::Ref<engine::SceneObject>> busModel;
  std::string unlockedSprite;
  /// The picture of a bus's button while it is not owned (empty: the scene's picture stays).
  std::string lockedSprite;
  engine::Ref<engine::SceneObject> garagePanel, infoPanel, BGCamera, drageCamera, vehicleObj;

  void on_enable() override;
  void selectBus(int id);
  void lockClickInfo();
};
