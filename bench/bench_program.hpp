// What the C++ benchmark programs of bench/ share: their arguments (mono 32-bit float samples in
// native byte order, the sample rate, the number of timed runs) and the best of repeated runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <vector>

#include "audio/audio.hpp"

namespace bench {

struct Input {
  vonel::audio::Audio audio;
  int reps = 1;
};

// Reads `name SAMPLES.f32 RATE REPS`; prints the usage and exits on any other count.
inline Input read_input(int argc, char** argv, const char* name) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SAMPLES.f32 RATE REPS\n", name);
    std::exit(2);
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::vector<float> x(static_cast<size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
  const uint32_t rate = static_cast<uint32_t>(std::atoi(argv[2]));
  return {vonel::audio::Audio{std::move(x), rate, 1}, std::atoi(argv[3])};
}

// The best of `reps` timed calls after one warm-up call (plans, page faults), in seconds.
template <class F>
double best_seconds(int reps, F&& fn) {
  fn();
  double best = std::numeric_limits<double>::infinity();
  for (int r = 0; r < reps; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace bench
