// The mono mixdown less its straight-line trend, digital silence left at zero.
#include "clinical/centred.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/numeric.hpp"

namespace vonel::clinical::detail {

namespace {

// Sums run in four lanes, sample i in lane i mod 4, each lane in index order, added in lane order
// at the end: a fixed order that the compiler can keep in vector registers.
constexpr size_t kLanes = 4;

double lane_total(const double (&s)[kLanes]) { return (s[0] + s[1]) + (s[2] + s[3]); }

}  // namespace

audio::Samples centred_mono_samples(const audio::Audio& audio) {
  audio::Samples x(audio.n_frames());
  audio::mono_mixdown_into(audio.samples, audio.channels, x);
  const size_t n = x.size();
  // Digital silence: the runs of exact zeros that last kSilenceSeconds or more. A shorter run is
  // part of the signal, a quiet one crossing zero on the recorder's grid.
  const size_t shortest = std::max<size_t>(
      base::round_to<size_t>(kSilenceSeconds * static_cast<double>(audio.sample_rate)), 1);
  std::vector<uint8_t> silent(n, 0);
  for (size_t i = 0; i < n;) {
    if (x[i] != 0.0f) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && x[end] == 0.0f) ++end;
    if (end - i >= shortest) std::fill(silent.begin() + static_cast<std::ptrdiff_t>(i),
                                       silent.begin() + static_cast<std::ptrdiff_t>(end), 1);
    i = end;
  }
  // A sample that the line is fitted to and moved by: finite and not digital silence.
  const auto sounding = [&](size_t i) { return silent[i] == 0 && std::isfinite(x[i]); };

  // The means of the sounding samples and of their indices ...
  double count[kLanes] = {}, index_sum[kLanes] = {}, value_sum[kLanes] = {};
  for (size_t i = 0; i < n; ++i) {
    const float v = x[i];
    const size_t lane = i % kLanes;
    if (!sounding(i)) continue;
    count[lane] += 1.0;
    index_sum[lane] += static_cast<double>(i);
    value_sum[lane] += static_cast<double>(v);
  }
  const double m = lane_total(count);
  if (m == 0.0) return x;
  const double mean_index = lane_total(index_sum) / m, mean_value = lane_total(value_sum) / m;

  // ... then the slope, from sums about those means (sums of raw indices and their squares would
  // lose the slope of a long recording to cancellation).
  double sxy[kLanes] = {}, sxx[kLanes] = {};
  for (size_t i = 0; i < n; ++i) {
    const float v = x[i];
    const size_t lane = i % kLanes;
    if (!sounding(i)) continue;
    const double t = static_cast<double>(i) - mean_index;
    sxy[lane] += t * (static_cast<double>(v) - mean_value);
    sxx[lane] += t * t;
  }
  const double spread = lane_total(sxx);
  const double slope = spread > 0.0 ? lane_total(sxy) / spread : 0.0;

  float recorded = 0.0f, left = 0.0f;  // the largest magnitudes before and after
  for (size_t i = 0; i < n; ++i) {
    const float v = x[i];
    if (!sounding(i)) continue;
    const float moved = static_cast<float>(
        static_cast<double>(v) - (mean_value + slope * (static_cast<double>(i) - mean_index)));
    recorded = std::max(recorded, std::fabs(v));
    left = std::max(left, std::fabs(moved));
    x[i] = moved;
  }
  if (static_cast<double>(left) <= kRoundingLevel * static_cast<double>(recorded))
    for (float& v : x)
      if (std::isfinite(v)) v = 0.0f;
  return x;
}

}  // namespace vonel::clinical::detail
