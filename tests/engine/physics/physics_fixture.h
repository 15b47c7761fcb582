// What the physics tests share: a world with its physics service, made afresh for each test,
// helpers that make objects, boxes, bodies and recorders on it, and the log of the callbacks the
// recorders saw.
#pragma once

#include "engine/physics/physics.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace physics_testing {

using namespace engine;

// Shared by all recorders in the order their callbacks run. SetUp clears it but start() does not,
// so a test that restarts its world has to clear it itself.
inline std::vector<std::string> events;


/// Writes every physics callback as "label event other-tag@step".
class Recorder : public Component {
 public:
  std::string label;
  // Copies of what on_collision_enter was given. The object and collider pointers in them hold
  // only while those objects live.
  std::vector<Collision> collisions;
  void on_trigger_enter(Collider& c) override { note("enter", c); }
  void on_trigger_stay(Collider& c) override { note("stay", c); }
  void on_trigger_exit(Collider& c) override { note("exit", c); }
  void on_collision_enter(Collision& c) override {
    collisions.push_back(c);
    note("collide", *c.collider);
  }

 private:
  // The label names the side that was told, the tag the other side. "bay enter bus@1" is the
  // recorder labelled bay, told of an object tagged bus in fixed step 1.
  void note(const char* what, Collider& other) {
    events.push_back(label + " " + what + " " + other.object().tag() + "@" +
                     std::to_string(world().fixed_step_count()));
  }
};


class Physics : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_echo(false);
    static std::atomic<int> counter{0};
    // Clock ticks plus the counter keep tests, and separate runs, from sharing a directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("stopline-physics-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    events.clear();
    start();
  }
  void TearDown() override {
    stop();
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void start(bool with_physics = true) {
    world_ = std::make_unique<World>(WorldPaths{dir_, dir_, dir_}, 1);
    if (with_physics) add_physics();
  }
  void add_physics() {
    physics_ = std::make_unique<PhysicsWorld>();
    // The world gets a bare pointer; ownership stays with physics_.
    world_->add_service(physics_.get());
  }
  // Physics goes before the world it serves. A test that wants the opposite order has to move
  // physics_ out first.
  void stop() {
    physics_.reset();
    world_.reset();
  }

  World& w() { return *world_; }
  /// One frame holding exactly one fixed step.
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) world_->frame(World::kFixedStep);
  }

  SceneObject& object(const std::string& name, Vec3 position, SceneObject* parent = nullptr) {
    SceneObject& o = w().create_object(name, parent);
    // The tag is what recorders print, so the name given here is what appears in the log.
    o.set_tag(name);
    o.transform().set_local_position(position);
    return o;
  }
  // The size is in full edge lengths: the default box reaches 0.5 from its centre.
  BoxCollider& box(SceneObject& o, Vec3 size = Vec3(1), bool trigger = false) {
    auto& b = o.add_component<BoxCollider>();
    b.size = size;
    b.is_trigger = trigger;
    return b;
  }
  RigidBody& body(SceneObject& o, bool kinematic = false, bool gravity = true) {
    auto& b = o.add_component<RigidBody>();
    b.is_kinematic = kinematic;
    b.use_gravity = gravity;
    return b;
  }
  Recorder& recorder(SceneObject& o, const std::string& label) {
    auto& r = o.add_component<Recorder>();
    r.label = label;
    return r;
  }
  /// A static box whose top face is at y = 0.
  SceneObject& ground() {
    // Centre -0.5 plus half the height of 1 puts the top face at 0.
    SceneObject& g = object("ground", Vec3(0, -0.5f, 0));
    box(g, Vec3(40, 1, 40));
    return g;
  }

  // Null after start(false), until add_physics() is called.
  std::unique_ptr<PhysicsWorld> physics_;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<World> world_;
};

inline std::vector<std::string> without_stays(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const auto& e : in)
    if (e.find(" stay ") == std::string::npos) out.push_back(e);
  return out;
}

}  // namespace physics_testing
