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
  // Read straight into the audio's own sample storage, whatever its allocator (the programs are
  // also built against earlier trees, whose samples were a plain vector).
  Input input;
  auto& x = input.audio.samples;
  x.resize(static_cast<size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
  input.audio.sample_rate = static_cast<uint32_t>(std::atoi(argv[2]));
  input.audio.channels = 1;
  input.reps = std::atoi(argv[3]);
  return input;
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
