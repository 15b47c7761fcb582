#pragma once
// Two pieces of work timed in turns in one run, for a figure that is the ratio of their times:
// whatever else the machine runs, or however its speed drifts, slows both sides alike.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

/// Each benchmark iteration runs one round of `a`, then one round of `b`, each timed, then `after`
/// (untimed: what must happen between rounds, not part of either side). Counters:
/// ratio (the median over the rounds of a's time over b's), and `<a_name>_ns` and `<b_name>_ns`
/// (the median time of a round of each, divided by `items`, the work items a round holds).
template <class A, class B>
void ratio_in_turns(benchmark::State& state, const std::string& a_name, A&& a, const std::string& b_name, B&& b,
                    double items = 1, const std::function<void()>& after = {}) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ratios, as, bs;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    a();
    const Clock::time_point t1 = Clock::now();
    b();
    const Clock::time_point t2 = Clock::now();
    if (after) after();
    const double ta = std::chrono::duration<double, std::nano>(t1 - t0).count();
    const double tb = std::chrono::duration<double, std::nano>(t2 - t1).count();
    as.push_back(ta / items);
    bs.push_back(tb / items);
    ratios.push_back(tb > 0 ? ta / tb : 0);
  }
  state.counters["ratio"] = median(ratios);
  state.counters[a_name + "_ns"] = median(as);
  state.counters[b_name + "_ns"] = median(bs);
}

}  // namespace bench
