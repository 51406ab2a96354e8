// Sustained vowels whose glottal instants are known, for the engine tests of the clinical measures:
// band-limited pulses at fractional instants, a glottal low-pass, radiation and an /a/'s formants,
// with aspiration noise in the open phase of each cycle where asked (a rough voice).
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/audio.hpp"

namespace voice_support {

struct Voice {
  std::vector<float> x;
  std::vector<double> instants;  // the glottal instants, in samples
  uint32_t rate;

  vonel::audio::Audio audio() const { return vonel::audio::Audio{{x.begin(), x.end()}, rate, 1}; }
};

inline void resonate(std::vector<double>& x, double rate, double hz, double bandwidth) {
  const double r = std::exp(-M_PI * bandwidth / rate), c = 2.0 * r * std::cos(2.0 * M_PI * hz / rate);
  double y1 = 0.0, y2 = 0.0;
  for (double& v : x) {
    const double y = (1.0 - c + r * r) * v + c * y1 - r * r * y2;
    y2 = y1;
    y1 = y;
    v = y;
  }
}

inline void tract(std::vector<double>& x, double rate) {
  for (size_t i = x.size(); i-- > 1;) x[i] -= x[i - 1];  // radiation
  for (auto [hz, bw] : {std::pair{850.0, 80.0}, {1220.0, 90.0}, {2810.0, 120.0}, {3500.0, 150.0}})
    resonate(x, rate, hz, bw);
}

// An /a/ of `seconds` at f0, each period perturbed by `jitter` and each amplitude by `shimmer`
// (relative Gaussian deviations), with aspiration noise `hnr_db` below the voice (none when NaN);
// peak 0.7. With `clip`, the crests above that share of the peak are held at it (both sides).
inline Voice vowel_a(uint32_t rate, double seconds, double f0, double jitter, double shimmer, unsigned seed,
                     double hnr_db = NAN, double clip = 1.0) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal;
  const size_t n = static_cast<size_t>(seconds * rate);
  Voice v{{}, {}, rate};
  std::vector<double> source(n, 0.0);
  constexpr int kHalf = 32;
  for (double t = 40.0; t < static_cast<double>(n) - 40.0; t += rate / f0 * (1.0 + jitter * normal(rng))) {
    const double gain = 1.0 + shimmer * normal(rng);
    v.instants.push_back(t);
    for (int k = 1 - kHalf; k <= kHalf; ++k) {
      const long at = static_cast<long>(std::floor(t)) + k;
      if (at < 0 || at >= static_cast<long>(n)) continue;
      const double d = static_cast<double>(at) - t;
      const double s = d == 0.0 ? 1.0 : std::sin(0.9 * M_PI * d) / (0.9 * M_PI * d);
      source[at] += gain * 0.9 * s * (0.5 + 0.5 * std::cos(M_PI * d / kHalf));
    }
  }
  const double pole = std::exp(-2.0 * M_PI * 100.0 / rate);
  double y1 = 0.0, y2 = 0.0;
  for (double& s : source) {
    const double y = s + 2.0 * pole * y1 - pole * pole * y2;
    y2 = y1;
    y1 = y;
    s = y;
  }
  std::vector<double> voice = source;
  tract(voice, rate);
  if (!std::isnan(hnr_db)) {
    std::vector<double> noise(n);
    for (size_t i = 0; i < n; ++i) noise[i] = 0.2 * normal(rng);
    const double period = rate / f0;
    for (double t : v.instants) {  // a burst from half a period before each pulse to a tenth after
      const double lo = t - 0.5 * period, hi = t + 0.1 * period;
      for (long i = std::max(0L, static_cast<long>(lo)); i < std::min(static_cast<long>(n), static_cast<long>(hi)); ++i)
        noise[i] *= 1.0 + 5.0 * (0.5 - 0.5 * std::cos(2.0 * M_PI * (static_cast<double>(i) - lo) / (hi - lo)));
    }
    tract(noise, rate);
    double pv = 0.0, pn = 0.0;
    for (size_t i = 0; i < n; ++i) pv += voice[i] * voice[i], pn += noise[i] * noise[i];
    const double scale = std::sqrt(pv / pn / std::pow(10.0, hnr_db / 10.0));
    for (size_t i = 0; i < n; ++i) voice[i] += scale * noise[i];
  }
  double peak = 0.0;
  for (double s : voice) peak = std::max(peak, std::fabs(s));
  const double limit = clip * peak;
  for (double s : voice) v.x.push_back(static_cast<float>(0.7 * std::clamp(s, -limit, limit) / limit));
  return v;
}

}  // namespace voice_support
