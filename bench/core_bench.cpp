// Cost of the engine core's per-frame machinery against the plain C++ it stands in for.
//
//   BM_DispatchRatio                             component dispatch of a whole frame vs a bare loop, in turns
//   BM_RoutineResumeRatio                        one routine resume vs a bare coroutine's and a plain call, in turns
//   (BM_RoutineResume - BM_EmptyFrame) / 1000 / (BM_PlainCall / 1000)   the call ratio from three runs apart
//   BM_TimerWaitersFrame                         what 10,000 routines waiting on a timer add to a frame, in turns
//   BM_SceneLoadRatio                            building a scene vs only parsing its text, in turns
//   BM_SteadyFrameAllocs                         heap allocations per frame once a scene runs
//
// scripts/bench-report turns these into the figures and checks their limits.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "alloc_counter.h"
#include "temp_dir.h"
#include "turns.h"
#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/core/scene_manager.h"
#include "engine/setup/setup.h"
#include "engine/core/world.h"

namespace {
namespace fs = std::filesystem;

constexpr double kFrame = 1.0 / 60.0;
constexpr int kCount = 1000;

using bench::TempDir;

// A world on the real assets with throw-away user folders. Only one exists at a time, so each
// benchmark run makes its own and drops it before the next run starts.
struct BenchWorld {
  TempDir dir{"core-bench"};
  engine::World world;
  BenchWorld()
      : world(engine::WorldPaths{fs::path(STOPLINE_SOURCE_DIR) / "assets", dir.path() / "data",
                                 dir.path() / "cache"},
              1) {
    engine::set_log_echo(false);
    engine::setup(world);
  }
};

class Counter : public engine::Component {
 public:
  void update() override { ++count; }
  std::uint64_t count = 0;
};

using bench::median;

// A component that does nothing per frame except resume its routine, which counts like
// plain_item() below does.
class Looper : public engine::Component {
 public:
  engine::Routine every_frame() {
    for (;;) {
      ++resumes;
      co_await engine::next_frame();
    }
  }
  std::uint64_t resumes = 0;
};

std::vector<engine::Component*> add_counters(engine::World& w, int n) {
  std::vector<engine::Component*> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(&w.create_object("counter" + std::to_string(i)).add_component<Counter>());
  return out;
}

// ---- 1. update dispatch -----------------------------------------------------------------------
// A whole frame of 1000 counters. Only update() is walked: the fixed_update and late_update walks
// hold only components that implement those callbacks, and Counter implements neither. The frame's
// other steps (starts, fixed steps with the physics step of an empty physics world, routines,
// events, tweens, destroys) run empty; that is what dispatch costs in the game, so it is counted.

// The same components, one virtual update() each through a bare vector. The loop lives behind
// noinline and reads the vector through DoNotOptimize, so every call stays an indirect call.
[[gnu::noinline]] void call_updates(const std::vector<engine::Component*>& comps) {
  for (engine::Component* c : comps) c->update();
}

// The world's frame against the bare loop, in turns (bench/turns.h): rounds of kRound frames and of
// kRound bare loops over the same components. Counters: ratio, world_ns and plain_ns (per update).
void BM_DispatchRatio(benchmark::State& state) {
  constexpr int kRound = 16;
  BenchWorld bw;
  engine::World& w = bw.world;
  std::vector<engine::Component*> comps = add_counters(w, kCount);
  for (int i = 0; i < 10; ++i) w.frame(kFrame);  // starts run, vectors reach their size
  const std::uint64_t before = static_cast<Counter*>(comps.front())->count;
  bench::ratio_in_turns(
      state, "world",
      [&] {
        for (int f = 0; f < kRound; ++f) w.frame(kFrame);
      },
      "plain",
      [&] {
        for (int f = 0; f < kRound; ++f) {
          benchmark::DoNotOptimize(comps.data());
          call_updates(comps);
          benchmark::ClobberMemory();
        }
      },
      kRound * kCount);
  if (static_cast<Counter*>(comps.front())->count - before < 2 * static_cast<std::uint64_t>(state.iterations()) * kRound)
    state.SkipWithError("update() did not run");
}
BENCHMARK(BM_DispatchRatio);

// ---- 2. routine resume ------------------------------------------------------------------------
// Method: BM_RoutineResume and BM_EmptyFrame run the same world of 1000 Looper components; in
// BM_RoutineResume each runs `for (;;) co_await next_frame();`, in BM_EmptyFrame none is started.
// Their difference is what the 1000 resumes add to a frame (scheduling and resuming), without the
// component walks and the other frame steps both share. Per resume that is
// (RoutineResume - EmptyFrame) / 1000, compared with one BM_PlainCall item: one call through a
// function pointer the compiler cannot see through, on the same component the routine belongs to. BM_EmptyWorldFrame (no objects at all) shows
// the fixed cost of a frame for reference.

Looper& make_loopers(engine::World& w, bool start) {
  Looper* first = nullptr;
  for (int i = 0; i < kCount; ++i) {
    auto& c = w.create_object("looper" + std::to_string(i)).add_component<Looper>();
    if (start) c.start_routine(c.every_frame());
    if (!first) first = &c;
  }
  for (int i = 0; i < 10; ++i) w.frame(kFrame);
  return *first;
}

void BM_RoutineResume(benchmark::State& state) {
  BenchWorld bw;
  Looper& first = make_loopers(bw.world, true);
  std::uint64_t before = first.resumes;
  for (auto _ : state) bw.world.frame(kFrame);
  if (first.resumes - before != static_cast<std::uint64_t>(state.iterations()))
    state.SkipWithError("the routine did not resume once per frame");
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_RoutineResume);

void BM_EmptyFrame(benchmark::State& state) {
  BenchWorld bw;
  make_loopers(bw.world, false);
  for (auto _ : state) bw.world.frame(kFrame);
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_EmptyFrame);

// 10,000 routines of one component waiting on a long timer: what they add to a frame, measured in
// turns in one world. Stopping 10,000 routines takes a while (each stop looks for children among all
// routines), so the turns are coarse: each of kTurns turns times kRounds rounds of kRound frames with
// the 10,000 waiting, stops them, times as many rounds without them and starts them again (untimed).
// A side's time in a turn is the median of its rounds, so that a preemption does not decide it. Only
// due routines are touched, so next to nothing. Counters: added_ns (median over the turns of the
// difference per frame), with_ns and without_ns.
class Sleeper : public engine::Component {
 public:
  engine::Routine sleep() { co_await engine::wait_seconds(1e9); }
  void start_sleeping(int n) {
    for (int i = 0; i < n; ++i) start_routine(sleep());
  }
};

void BM_TimerWaitersFrame(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kTurns = 7, kRounds = 31, kRound = 16, kWaiters = 10 * kCount;
  auto frame_ns = [](engine::World& w) {
    std::vector<double> rounds;
    for (int r = 0; r < kRounds; ++r) {
      Clock::time_point t0 = Clock::now();
      for (int f = 0; f < kRound; ++f) w.frame(kFrame);
      rounds.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kRound);
    }
    return median(rounds);
  };
  BenchWorld bw;
  auto& sleeper = bw.world.create_object("sleeper").add_component<Sleeper>();
  std::vector<double> added, with, without;
  for (auto _ : state) {
    for (int t = 0; t < kTurns; ++t) {
      sleeper.start_sleeping(kWaiters);
      for (int i = 0; i < 10; ++i) bw.world.frame(kFrame);
      with.push_back(frame_ns(bw.world));
      sleeper.stop_all_routines();
      for (int i = 0; i < 10; ++i) bw.world.frame(kFrame);  // the stopped routines are let go
      without.push_back(frame_ns(bw.world));
      added.push_back(with.back() - without.back());
    }
  }
  state.counters["added_ns"] = median(added);
  state.counters["with_ns"] = median(with);
  state.counters["without_ns"] = median(without);
}
BENCHMARK(BM_TimerWaitersFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EmptyWorldFrame(benchmark::State& state) {
  BenchWorld bw;
  for (int i = 0; i < 10; ++i) bw.world.frame(kFrame);
  for (auto _ : state) bw.world.frame(kFrame);
}
BENCHMARK(BM_EmptyWorldFrame);

[[gnu::noinline]] void plain_item(std::uint64_t& n) {
  ++n;
  benchmark::ClobberMemory();
}

void BM_PlainCall(benchmark::State& state) {
  // The same work as a resume without the routine: one call per Looper component, through a
  // function pointer, bumping that component's own counter.
  BenchWorld bw;
  make_loopers(bw.world, false);
  std::vector<Looper*> loopers = bw.world.find_objects_of_type<Looper>();
  void (*call)(std::uint64_t&) = &plain_item;
  for (auto _ : state) {
    for (Looper* l : loopers) {
      benchmark::DoNotOptimize(call);
      call(l->resumes);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(loopers.size()));
}
BENCHMARK(BM_PlainCall);

/// `rounds` times one plain call per Looper, as BM_PlainCall makes them.
void plain_calls(const std::vector<Looper*>& loopers, int rounds) {
  void (*call)(std::uint64_t&) = &plain_item;
  for (int r = 0; r < rounds; ++r)
    for (Looper* l : loopers) {
      benchmark::DoNotOptimize(call);
      call(l->resumes);
    }
}

// For the figure below, the floor under a routine resume: a bare C++ coroutine with no scheduler
// at all (no world, no start order, no stops), resumed from a plain array and queueing itself into
// another.
struct BareCoroutine {
  struct promise_type {
    BareCoroutine get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() {}
  };
  std::coroutine_handle<promise_type> handle;
};
std::coroutine_handle<>* bare_queue = nullptr;
struct BareNextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const noexcept { *bare_queue++ = h; }
  void await_resume() const noexcept {}
};
BareCoroutine bare_loop(std::uint64_t& n) {
  for (;;) {
    ++n;
    co_await BareNextFrame{};
  }
}

/// The bare coroutines of `loopers`, one each, resumed a frame at a time.
class BareFrames {
 public:
  explicit BareFrames(const std::vector<Looper*>& loopers) : queued_(loopers.size()) {
    for (Looper* l : loopers) due_.push_back(bare_loop(l->resumes).handle);
  }
  ~BareFrames() {
    for (std::coroutine_handle<> h : due_) h.destroy();
  }
  BareFrames(const BareFrames&) = delete;
  BareFrames& operator=(const BareFrames&) = delete;
  void run(int frames) {
    for (int f = 0; f < frames; ++f) {
      bare_queue = queued_.data();
      for (std::coroutine_handle<> h : due_) h.resume();
      due_.swap(queued_);
    }
  }

 private:
  std::vector<std::coroutine_handle<>> due_, queued_;
};

// The figure itself, measured in turns in one world of 1000 Loopers so that a machine whose speed
// drifts slows every side alike. Each iteration times, one after the other, a round of kRound frames
// with the 1000 routines running; the same frames with the routines stopped (stopping and starting
// them again is untimed); kRound rounds of the 1000 bare coroutines; and kRound loops of plain calls
// over the same components. A resume is (routine frame - frame without routines) / 1000.
// Counters: ratio_to_bare (median over the rounds of a resume over a bare coroutine's resume: the
// limit), ratio_to_call (a resume over one plain call), bare_to_call, resume_ns, bare_ns, call_ns.
void BM_RoutineResumeRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kRound = 16;
  auto ns = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::nano>(b - a).count(); };
  BenchWorld bw;
  make_loopers(bw.world, true);
  std::vector<Looper*> loopers = bw.world.find_objects_of_type<Looper>();
  BareFrames bare(loopers);
  auto set_routines = [&](bool on) {
    for (Looper* l : loopers) {
      if (on) l->start_routine(l->every_frame());
      else l->stop_all_routines();
    }
    bw.world.frame(kFrame);  // stopped routines are let go, started ones are in the frame's list
  };
  std::vector<double> to_bare, to_call, bare_to_call, resumes, bares, calls;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    for (int f = 0; f < kRound; ++f) bw.world.frame(kFrame);
    Clock::time_point t1 = Clock::now();
    set_routines(false);
    Clock::time_point t2 = Clock::now();
    for (int f = 0; f < kRound; ++f) bw.world.frame(kFrame);
    Clock::time_point t3 = Clock::now();
    set_routines(true);
    Clock::time_point t4 = Clock::now();
    bare.run(kRound);
    Clock::time_point t5 = Clock::now();
    plain_calls(loopers, kRound);
    Clock::time_point t6 = Clock::now();
    const double resume = (ns(t0, t1) - ns(t2, t3)) / kRound / kCount;
    const double bare_resume = ns(t4, t5) / kRound / kCount;
    const double plain = ns(t5, t6) / kRound / kCount;
    resumes.push_back(resume);
    bares.push_back(bare_resume);
    calls.push_back(plain);
    to_bare.push_back(bare_resume > 0 ? resume / bare_resume : 0);
    to_call.push_back(plain > 0 ? resume / plain : 0);
    bare_to_call.push_back(plain > 0 ? bare_resume / plain : 0);
  }
  state.counters["ratio_to_bare"] = median(to_bare);
  state.counters["ratio_to_call"] = median(to_call);
  state.counters["bare_to_call"] = median(bare_to_call);
  state.counters["resume_ns"] = median(resumes);
  state.counters["bare_ns"] = median(bares);
  state.counters["call_ns"] = median(calls);
}
BENCHMARK(BM_RoutineResumeRatio);

// ---- 3. scene load ----------------------------------------------------------------------------
// A generated interface scene: one canvas holding 20 panels of 24 elements (~500 objects, about
// 1300 components) - labels, images and buttons whose click is bound to the next button.

std::string make_scene_text() {
  using nlohmann::json;
  constexpr int kPanels = 20, kPerPanel = 24;
  json panels = json::array();
  int button = 0;
  for (int p = 0; p < kPanels; ++p) {
    json children = json::array();
    for (int e = 0; e < kPerPanel; ++e) {
      std::string id = "p" + std::to_string(p) + "e" + std::to_string(e);
      json rect = {{"type", "RectTransform"},
                   {"anchored_position", {-300 + 25 * e, 200 - 20 * p}},
                   {"size", {200, 40}},
                   {"pivot", {0.5, 0.5}}};
      json comps = json::array({rect});
      switch (e % 3) {
        case 0:
          comps.push_back({{"type", "Text"}, {"text", "Label " + id}, {"font_size", 24 + e % 8},
                           {"color", {1, 1, 1, 1}}});
          break;
        case 1:
          comps.push_back({{"type", "Image"}, {"sprite", "panel"}, {"color", {0.2, 0.3, 0.4, 1}},
                           {"fill_amount", 0.5}});
          break;
        default: {
          comps.push_back({{"type", "Image"}, {"sprite", "button"}});
          json b = {{"type", "Button"}, {"interactable", true}, {"on_click", json::array()}};
          ++button;
          if (button < kPanels * kPerPanel / 3) {
            std::string next = "p" + std::to_string(e + 3 < kPerPanel ? p : p + 1) + "e" +
                               std::to_string(e + 3 < kPerPanel ? e + 3 : 2);
            b["on_click"].push_back({{"target", "@" + next}, {"component", "Button"}, {"call", "click"}});
          }
          comps.push_back(b);
          comps.push_back({{"type", "Text"}, {"text", "Press " + id}, {"font_size", 20}});
        }
      }
      children.push_back({{"id", id}, {"name", "Element" + std::to_string(e)}, {"layer", 5}, {"components", comps}});
    }
    panels.push_back({{"id", "panel" + std::to_string(p)},
                      {"name", "Panel" + std::to_string(p)},
                      {"layer", 5},
                      {"components", json::array({{{"type", "RectTransform"}, {"size", {1280, 720}}}})},
                      {"children", children}});
  }
  json scene = {{"objects", json::array({{{"id", "canvas"},
                                          {"name", "Canvas"},
                                          {"layer", 5},
                                          {"components", json::array({{{"type", "Canvas"}, {"sort_order", 1}},
                                                                      {{"type", "RectTransform"}, {"size", {1280, 720}}}})},
                                          {"children", panels}}})}};
  return scene.dump(1);
}

const std::string& scene_text() {
  static const std::string text = make_scene_text();
  return text;
}

// Loading the scene against parsing its text with nlohmann::json::parse alone, in turns (one load,
// then one parse). Each load replaces the scene the previous one built, so it also destroys ~500
// objects; that is part of what a load costs (as the parse frees the previous document). After each
// load one untimed frame runs, as in the game, so the new scene's start() calls are not left queued
// for the next load to wade through. Counters: ratio, load_ns, parse_ns, allocs_per_load, objects.
void BM_SceneLoadRatio(benchmark::State& state) {
  BenchWorld bw;
  engine::World& w = bw.world;
  const std::string& text = scene_text();
  if (!w.scenes().load_text("Generated", text, "generated.json")) {
    state.SkipWithError(("scene does not load: " + w.scenes().last_error()).c_str());
    return;
  }
  w.frame(kFrame);
  state.counters["objects"] = static_cast<double>(w.objects().size());
  std::uint64_t allocs = 0, loads = 0;
  bool ok = true;
  nlohmann::json doc;
  bench::ratio_in_turns(
      state, "load",
      [&] {
        const std::uint64_t before = bench::alloc_count();
        ok = w.scenes().load_text("Generated", text, "generated.json") && ok;
        allocs += bench::alloc_count() - before;
        ++loads;
      },
      "parse",
      [&] {
        doc = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(doc);
      },
      1, [&] { w.frame(kFrame); });
  if (!ok) state.SkipWithError("scene load failed");
  state.counters["allocs_per_load"] = loads ? static_cast<double>(allocs) / static_cast<double>(loads) : 0;
}
BENCHMARK(BM_SceneLoadRatio)->Unit(benchmark::kMicrosecond);

// ---- 4. allocations of a steady frame -----------------------------------------------------------
// A running scene with nothing being created or destroyed: counters in update(), routines waiting
// far in the future, routines resumed every frame, every fixed step and on a short timer. Once it
// has warmed up, a frame must not touch the heap.

class Waiter : public engine::Component {
 public:
  void start() override { start_routine(wait_long()); }
  engine::Routine wait_long() {
    for (;;) co_await engine::wait_seconds(1000);
  }
};

class Ticker : public engine::Component {
 public:
  void start() override {
    start_routine(every_frame());
    start_routine(every_step());
    start_routine(blink());
  }
  void late_update() override { ++late; }
  engine::Routine every_frame() {
    for (;;) {
      ++frames;
      co_await engine::next_frame();
    }
  }
  engine::Routine every_step() {
    for (;;) {
      ++steps;
      co_await engine::next_fixed_step();
    }
  }
  engine::Routine blink() {
    for (;;) {
      on = !on;
      co_await engine::wait_seconds(0.25);
    }
  }
  std::uint64_t frames = 0, steps = 0, late = 0;
  bool on = false;
};

void BM_SteadyFrameAllocs(benchmark::State& state) {
  BenchWorld bw;
  engine::World& w = bw.world;
  for (int i = 0; i < 100; ++i) {
    engine::SceneObject& o = w.create_object("steady" + std::to_string(i));
    o.add_component<Counter>();
    o.add_component<Waiter>();
    if (i % 2 == 0) o.add_component<Ticker>();
    if (i % 10 == 0) w.create_object("child" + std::to_string(i), &o).add_component<Counter>();
  }
  for (int i = 0; i < 120; ++i) w.frame(kFrame);  // two seconds: every timer has fired and re-armed
  std::uint64_t allocs = 0;
  for (auto _ : state) {
    std::uint64_t before = bench::alloc_count();
    w.frame(kFrame);
    allocs += bench::alloc_count() - before;
  }
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  state.counters["allocs_total"] = static_cast<double>(allocs);
}
BENCHMARK(BM_SteadyFrameAllocs);

}  // namespace
