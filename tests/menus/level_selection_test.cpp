/*
 * Tests a paged level panel: the page it opens on, the state of its level buttons, page turning
 * and the delayed load after a pick. The mode preference selects the progress key, monster for 1,
 * minitruck for 2 and truck for 3, and that progress decides both the opening page and the
 * unlocked levels. The scene is generated as JSON with the panel and its pages off. Preferences
 * must therefore be written before open(), since switching the panel on is what reads them.
 */
#include "menus/level_selection.h"

#include <string>

#include "engine/audio/audio.h"
#include "engine/core/prefs.h"
#include "engine/core/scene_manager.h"
#include "support/harness.h"

using namespace engine;

namespace {

/// A level panel with `pages` pages of four level buttons (levels 0, 1, ...), each button with
/// three stars, a cash text, a lock and a highlight, all locked in the scene.
std::string level_scene(int pages) {
  // The pages are built first because the result needs them twice: their references go into the
  // panel's levelGroup list and their objects follow the panel.
  std::string page_ids, objects;
  for (int p = 0; p < pages; ++p) {
    std::string buttons;
    for (int l = p * 4; l < p * 4 + 4; ++l) {
      // The level's id prefixes those of its children, as in lvl5s0 or lvl5lock, which keeps
      // references unique. The child names repeat in each level, so tests reach them through their
      // level button.
      std::string id = "lvl" + std::to_string(l);
      // The comma comes before each button except the first, as JSON permits no trailing one.
      // Score is 100 plus the level, so each level has its own recognisable target.
      buttons += std::string(buttons.empty() ? "" : ",") + R"({"id": ")" + id + R"(", "name": "Level)" +
                 std::to_string(l) + R"(", "components": [{"type": "Button", "interactable": false},
          {"type": "levelStars_XP", "level": )" + std::to_string(l) + R"(, "Score": )" + std::to_string(100 + l) +
                 R"(, "stars": 3, "star": [")" + "@" + id + R"(s0", ")" + "@" + id + R"(s1", ")" + "@" + id + R"(s2"],
           "cashText": ")" + "@" + id + R"(cash:Text", "locker": ")" + "@" + id + R"(lock", "anim": ")" + "@" + id + R"(glow"}],
        "children": [{"id": ")" + id + R"(s0", "name": "s0"}, {"id": ")" + id + R"(s1", "name": "s1"},
                     {"id": ")" + id + R"(s2", "name": "s2"},
                     {"id": ")" + id + R"(cash", "name": "cash", "components": [{"type": "Text", "text": "scene"}]},
                     {"id": ")" + id + R"(lock", "name": "lock"}, {"id": ")" + id + R"(glow", "name": "glow", "active": false}]})";
    }
    std::string pid = "page" + std::to_string(p);
    page_ids += std::string(page_ids.empty() ? "" : ",") + "\"@" + pid + "\"";
    // Pages start inactive, so only the buttons on the page that the panel shows will run their
    // refresh.
    objects += R"(,{"id": ")" + pid + R"(", "name": ")" + pid + R"(", "active": false, "children": [)" + buttons + "]}";
  }
  return R"({"objects": [
    {"id": "sound", "name": "SoundManager", "components": [{"type": "AudioSource"},
       {"type": "SoundManager", "btnSoundClip": "click"}]},
    {"id": "music", "name": "Music", "tag": "BG", "components": [{"type": "AudioSource", "clip": "music1", "loop": true}]},
    {"id": "next", "name": "Next", "components": [{"type": "Button"}]},
    {"id": "prev", "name": "Previous", "components": [{"type": "Button"}]},
    {"id": "loading", "name": "Loading", "active": false},
    {"id": "panel", "name": "LevelPanel", "active": false, "components": [{"type": "LevelSelectionController",
       "levelGroup": [)" + page_ids + R"(], "nextBtn": "@next:Button", "previousBtn": "@prev:Button",
       "loadingPanel": "@loading"}]})" + objects + "]}";
}

class LevelSelection : public testing_support::WorldTest {
 protected:
  // Each call loads a new scene and replaces both pointers. The single frame lets the panel and
  // the buttons of its open page start before a test looks at them.
  void open(int pages) {
    ASSERT_TRUE(world().scenes().load_text("Menu", level_scene(pages), "levels.json"));
    panel = find("LevelPanel");
    panel->set_active(true);
    frames(1);
    controller = panel->get_component<LevelSelectionController>();
  }
  SceneObject* find(const std::string& name) {
    for (const auto& o : world().objects())
      if (o->name() == name) return o.get();
    return nullptr;
  }
  SceneObject* child(int level, const char* name) { return find("Level" + std::to_string(level))->find_child(name); }
  // Both signs must agree: a button that can be pressed but still shows its lock counts as locked.
  bool unlocked(int level) {
    return find("Level" + std::to_string(level))->get_component<Button>()->interactable && !child(level, "lock")->active_self();
  }
  bool interactable(const char* name) { return find(name)->get_component<Button>()->interactable; }
  SceneObject* panel = nullptr;
  LevelSelectionController* controller = nullptr;
};

TEST_F(LevelSelection, OpeningPageFollowsTheModesProgress) {
  struct Case {
    int mode;
    const char* key;
    int progress;
    int page;
    bool previous, next;
  };
  // The page is the progress divided by four, rounded down: 13 gives 3, and 24 and 27 give 6.
  // Progress 30 would give page 7, past the last one, and falls back to 0, as does -1. Mode 0
  // ignores the monster progress and opens page 0.
  const Case cases[] = {{1, "monster", 13, 3, false, true},  {2, "minitruck", 0, 0, false, true},
                        {3, "truck", 30, 0, false, true},    {1, "monster", 24, 6, true, false},
                        {3, "truck", 27, 6, true, false},    {2, "minitruck", -1, 0, false, true},
                        {0, "monster", 13, 0, false, true}};
  for (const Case& c : cases) {
    // The panel picks its page when it opens, so each row needs a new world and its own
    // preferences.
    restart_world();
    world().prefs().set_int("mode", c.mode);
    world().prefs().set_int(c.key, c.progress);
    open(7);
    EXPECT_EQ(controller->page(), c.page) << c.key << " " << c.progress;
    for (int p = 0; p < 7; ++p) EXPECT_EQ(find("page" + std::to_string(p))->active_self(), p == c.page) << p;
    // Buttons start interactable; only the ends are switched off.
    EXPECT_EQ(interactable("Previous"), c.page != 0) << c.progress;
    EXPECT_EQ(interactable("Next"), c.page != 6) << c.progress;
  }
}

TEST_F(LevelSelection, LevelButtonsUnlockUpToTheProgressAndHighlightTheFurthest) {
  world().prefs().set_int("mode", 1);
  world().prefs().set_int("monster", 13);
  open(7);
  // Levels 12 to 15 make up page 3, the one opened for progress 13, so both sides of the unlock
  // limit are covered.
  for (int l = 12; l < 16; ++l) {
    EXPECT_EQ(unlocked(l), l <= 13) << l;
    EXPECT_EQ(child(l, "glow")->active_self(), l == 13) << l;
  }
  // The key joins level 12 and mode 1, and the value is that level's Score, 100 + 12. Level 15
  // records its star target although it is locked; level 11 sits on page 2, which was not shown.
  EXPECT_EQ(world().prefs().get_int("targetCash121"), 112) << "targets recorded as the page shows";
  EXPECT_EQ(world().prefs().get_int("targetStar151"), 3);
  EXPECT_FALSE(world().prefs().has_key("targetCash111")) << "buttons of pages not shown are not refreshed";
}

TEST_F(LevelSelection, BusModeLeavesTheButtonsAsTheSceneHasThem) {
  // No mode is stored, so mode 0 applies. In mode 1 this same progress would unlock all four
  // levels of page 0.
  world().prefs().set_int("monster", 13);
  open(3);
  for (int l = 0; l < 4; ++l) {
    EXPECT_FALSE(unlocked(l)) << l;
    EXPECT_FALSE(child(l, "glow")->active_self()) << l;
  }
}

TEST_F(LevelSelection, StarsAndCashShowTheLevelsRecord) {
  world().prefs().set_int("mode", 2);
  // Level 1 in mode 2; the cash key below is for level 2 in the same mode. Stars fill from the
  // left, so a record of 2 leaves the third one off.
  world().prefs().set_int("Stars12", 2);
  world().prefs().set_int("xp22", 640);
  open(3);
  EXPECT_TRUE(child(1, "s0")->active_self());
  EXPECT_TRUE(child(1, "s1")->active_self());
  EXPECT_FALSE(child(1, "s2")->active_self());
  for (const char* s : {"s0", "s1", "s2"}) EXPECT_FALSE(child(0, s)->active_self()) << "no record, no stars";
  EXPECT_EQ(child(2, "cash")->get_component<Text>()->text, "640");
  EXPECT_EQ(child(0, "cash")->get_component<Text>()->text, "scene") << "no record keeps the scene's text";
}

TEST_F(LevelSelection, PagesTurnWithClicksAndTheEndButtonsSwitchOff) {
  open(3);
  // Drops sounds played while opening, so the four page turns below account for exactly four
  // clicks.
  AudioListener::clear_played();
  controller->showNextLevelGroup();
  EXPECT_EQ(controller->page(), 1);
  EXPECT_TRUE(interactable("Previous"));
  EXPECT_TRUE(interactable("Next"));
  controller->showNextLevelGroup();
  EXPECT_EQ(controller->page(), 2);
  EXPECT_FALSE(interactable("Next"));
  EXPECT_TRUE(find("page2")->active_self());
  EXPECT_FALSE(find("page1")->active_self());
  controller->showPreviousLevelGroup();
  controller->showPreviousLevelGroup();
  EXPECT_EQ(controller->page(), 0);
  EXPECT_FALSE(interactable("Previous"));
  EXPECT_TRUE(interactable("Next"));
  EXPECT_EQ(AudioListener::played().size(), 4u);
}

TEST_F(LevelSelection, PickingALevelShowsLoadingSilencesTheMusicAndLoadsGameplayFiveAndAHalfSecondsLater) {
  open(3);
  controller->selectlevel(2);
  EXPECT_TRUE(find("Loading")->active_self());
  EXPECT_FALSE(find("Music")->get_component<AudioSource>()->enabled());
  run_for(2);
  controller->selectlevel(3);  // a second pick starts a second wait; the first to finish loads
  // The first pick is due at 5.5 s and the second at 7.5 s. The clock now stands at 5.45 s and
  // moves to 5.55 s below, so the load proves that the second pick did not restart the first wait.
  run_for(3.45);
  EXPECT_EQ(world().scenes().active_scene_name(), "Menu");
  run_for(0.1);
  EXPECT_EQ(world().scenes().active_scene_name(), "gameplay");
}

}  // namespace
