// Signals the pitch tests share.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "audio/audio.hpp"
#include "pitch/pitch.hpp"

namespace pitch_support {

inline vonel::audio::Audio mono(std::vector<float> x, uint32_t rate = 16000) {
  return vonel::audio::Audio{{x.begin(), x.end()}, rate, 1};
}

inline std::vector<float> sine(double hz, size_t n, uint32_t rate = 16000, double amp = 1.0) {
  std::vector<float> x(n);
  for (size_t j = 0; j < n; ++j)
    x[j] = static_cast<float>(amp * std::sin(2.0 * M_PI * hz * double(j) / double(rate)));
  return x;
}

// Gaussian noise of standard deviation 0.3.
inline std::vector<float> noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> d(0.0f, 0.3f);
  std::vector<float> x(n);
  for (float& v : x) v = d(gen);
  return x;
}

// Noise (seed 8) with samples that poison some sums: an infinite one, a NaN and one whose
// square overflows.
inline std::vector<float> poisoned_noise(size_t n = 9000) {
  std::vector<float> x = noise(n, 8);
  x[2000] = std::numeric_limits<float>::infinity();
  x[6003] = std::numeric_limits<float>::quiet_NaN();
  x[7000] = 1e30f;
  return x;
}

// A signal at 16 kHz and the grid a tracker runs it on.
struct GridCase {
  const char* what;
  std::vector<float> x;
  float frame_s, hop_s, floor_hz, ceiling_hz;

  vonel::pitch::PitchParams params() const {
    vonel::pitch::PitchParams p;
    p.frame_size_seconds = frame_s;
    p.hop_size_seconds = hop_s;
    p.min_freq_hz = floor_hz;
    p.max_freq_hz = ceiling_hz;
    return p;
  }
};

}  // namespace pitch_support
