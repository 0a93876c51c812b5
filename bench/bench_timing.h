// Timing helpers shared by the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>

namespace bench {

using Clock = std::chrono::steady_clock;

// Seconds elapsed since `since`.
inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Best of `runs` timings of `job`, in seconds.
template <typename Job>
double Best(int runs, Job job) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point start = Clock::now();
    job();
    best = std::min(best, Seconds(start));
  }
  return best;
}

}  // namespace bench
