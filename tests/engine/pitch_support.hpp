// Signals the pitch tests share.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/audio.hpp"

namespace pitch_support {

inline vonel::audio::Audio mono(std::vector<float> x, uint32_t rate = 16000) {
  return vonel::audio::Audio{std::move(x), rate, 1};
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

}  // namespace pitch_support
