/*
 * Gives each test a world of its own on a temporary data folder and drives its time by hand. SetUp
 * resets the engine's global hooks, subscribes to the log and then builds the world; TearDown
 * drops the world, the subscription and the folder in that order. A restart swaps the world but
 * keeps the folder, the log lines and the chosen network, seed and assets, so stored data carries
 * over as between two launches. Time moves when a test runs frames, either directly or through tap
 * and the run helpers.
 */
#include "support/harness.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/core/clock.h"
#include "engine/core/platform.h"
#include "engine/setup/setup.h"

namespace testing_support {

std::filesystem::path assets_dir() { return std::filesystem::path(STOPLINE_SOURCE_DIR) / "assets"; }

void WorldTest::SetUp() {
  static std::atomic<int> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  data_dir = std::filesystem::temp_directory_path() /
             ("stopline-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(data_dir);
  engine::set_log_echo(false);
  engine::set_url_opener([](std::string_view) { return true; });
  engine::set_wall_clock({});
  engine::set_wall_clock_offset(0);
  // Subscribed before the world is made, so lines logged during setup count too.
  subscription_ = engine::subscribe_log([this](std::string_view text, std::string_view, engine::LogType type) {
    lines_.emplace_back(text);
    types_.push_back(type);
  });
  make_world();
}

void WorldTest::make_world() {
  world_ = std::make_unique<engine::World>(engine::WorldPaths{assets, data_dir, data_dir / "cache"}, seed);
  engine::setup(*world_, {.ads = ad_network});
}

void WorldTest::drop_world() { world_.reset(); }

void WorldTest::TearDown() {
  // The world goes first, while the log is still subscribed and its folder still exists.
  drop_world();
  engine::unsubscribe_log(subscription_);
  std::error_code ec;
  std::filesystem::remove_all(data_dir, ec);
}

void WorldTest::restart_world() {
  // The old world must be gone before the new one is built, as assigning over it would have both
  // alive on one data folder.
  drop_world();
  make_world();
}

::testing::AssertionResult WorldTest::tap(engine::SceneObject* element) {
  using namespace engine;
  if (!element) return ::testing::AssertionFailure() << "no element to press";
  InputEvents& ev = events();
  // Where a press on the element's centre lands; an interface first shown within this frame is laid
  // out from the next, so a frame runs first when it is not there yet.
  std::string why;
  Vec2 at(0);
  auto reach = [&] {
    UiElement e;
    if (!element->active_in_hierarchy() || !ev.layout().find(world(), ev.screen(), *element, e)) {
      why = element->name() + " is not shown";
      return false;
    }
    at = e.screen_point(Vec2(0.5f));
    UiHit hit = ev.layout().hit(world(), ev.screen(), at);
    // A hit on a child, such as a button's label, counts as a hit on the element.
    for (const SceneObject* o = hit.target; o; o = o->transform().parent())
      if (o == element) return hit.handler != nullptr;
    why = element->name() + ": a press on its centre lands on " + (hit.target ? hit.target->name() : "nothing");
    return false;
  };
  if (!reach()) {
    frames(1);
    if (!reach()) return ::testing::AssertionFailure() << why;
  }
  ev.post(InputEvent::pointer_event(InputKind::PointerDown, at));
  ev.post(InputEvent::pointer_event(InputKind::PointerUp, at));
  ev.poll_events();
  return ::testing::AssertionSuccess();
}

void WorldTest::frames(int n, double dt) {
  for (int i = 0; i < n; ++i) world_->frame(dt);
}

void WorldTest::run_for(double seconds, double dt) {
  // Summed frame times can fall a hair short of the end; the 1e-9 s margin stops that from costing
  // an extra frame.
  double end = world_->realtime() + seconds - 1e-9;
  while (world_->realtime() < end) world_->frame(dt);
}

bool WorldTest::run_until(const std::function<bool()>& done, double wall_seconds, double dt) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(wall_seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    world_->frame(dt);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<std::string> WorldTest::errors() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (types_[i] == engine::LogType::Error) out.push_back(lines_[i]);
  return out;
}

}  // namespace testing_support
