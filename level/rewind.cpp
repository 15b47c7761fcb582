/*
 * Keeps a bounded history of poses and plays it backwards while the rewind flag is set. The frame
 * update turns GlobalConstant::isPressed into a rewinding state, and each physics step then either
 * stores one pose or consumes one, so playback runs at the speed of recording. The two states also
 * switch the body found in start between kinematic and dynamic.
 */
#include "level/rewind.h"

#include <cmath>

#include "engine/core/world.h"
#include "progress/run_state.h"

using namespace engine;

Ref<TimeBody> TimeBody::Instance;

void TimeBody::start() {
  Instance = this;
  count_ = 0;
  head_ = 0;
  // Room for every sample the bound allows, so recording never reaches the heap.
  float q = recordTime / world().fixed_delta_time();
  pointsInTime.assign(static_cast<std::size_t>(std::max(0.0f, std::floor(q))) + 2, PointInTime{});
  rb = object().get_component<RigidBody>();
}

// One of the two calls runs in each frame and rewrites the body's kinematic flag, so code that
// wants to hold the body still has to disable this component.
void TimeBody::update() {
  if (GlobalConstant::isPressed)
    StartRewind();
  else
    StopRewind();
}

void TimeBody::fixed_update() {
  if (isRewinding)
    Rewind();
  else
    Record();
}

void TimeBody::StartRewind() {
  isRewinding = true;
  if (RigidBody* body = rb.get()) body->set_kinematic(true);
}

void TimeBody::StopRewind() {
  isRewinding = false;
  if (RigidBody* body = rb.get()) body->set_kinematic(false);
}

void TimeBody::Record() {
  float q = recordTime / world().fixed_delta_time();
  // With recordTime 10 and a step of 0.25, q is 40: count_ settles at 41, inside the 42 slots
  // reserved by start.
  if (static_cast<float>(count_) > q && count_ > 0) --count_;  // drop the oldest
  if (count_ + 1 > pointsInTime.size()) {
    // The bound grew (recordTime changed): re-lay the ring in a larger buffer, newest first.
    std::vector<PointInTime> grown(static_cast<std::size_t>(std::floor(q)) + 2);
    for (std::size_t i = 0; i < count_; ++i) grown[i] = pointsInTime[(head_ + i) % pointsInTime.size()];
    pointsInTime = std::move(grown);
    head_ = 0;
  }
  // Steps back one slot, adding the size first because the index is unsigned: in a buffer of 42,
  // head 0 moves to 41.
  head_ = (head_ + pointsInTime.size() - 1) % pointsInTime.size();
  pointsInTime[head_] = PointInTime{transform().position(), transform().rotation()};
  ++count_;
}

void TimeBody::Rewind() {
  if (count_ == 0) {
    StopRewind();
    return;
  }
  const PointInTime& p = pointsInTime[head_];
  transform().set_position(p.position);
  transform().set_rotation(p.rotation);
  head_ = (head_ + 1) % pointsInTime.size();
  --count_;
}

STOPLINE_COMPONENT(TimeBody) {
  t.field<&TimeBody::recordTime>("recordTime")
      .field<&TimeBody::wp>("wp")
      .field<&TimeBody::dropWP>("dropWP")
      .operation<&TimeBody::StartRewind>("StartRewind")
      .operation<&TimeBody::StopRewind>("StopRewind");
}
