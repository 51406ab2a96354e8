// The mono mixdown less its mean, digital silence left at zero.
#include "clinical/centred.hpp"

#include <cmath>

namespace vonel::clinical::detail {

std::vector<float> centred_mono_samples(const audio::Audio& audio) {
  std::vector<float> x = audio.mono_samples();
  // Four running sums, one per sample index modulo 4, added at the end: a fixed order that the
  // compiler can keep in one vector register.
  double sums[4] = {0.0, 0.0, 0.0, 0.0};
  size_t counts[4] = {0, 0, 0, 0};
  const size_t whole = x.size() - x.size() % 4;
  for (size_t i = 0; i < whole; i += 4) {
    for (size_t k = 0; k < 4; ++k) {
      const float v = x[i + k];
      const bool finite = std::isfinite(v);
      sums[k] += finite ? static_cast<double>(v) : 0.0;
      counts[k] += finite ? 1 : 0;
    }
  }
  for (size_t i = whole; i < x.size(); ++i) {
    if (!std::isfinite(x[i])) continue;
    sums[i - whole] += static_cast<double>(x[i]);
    ++counts[i - whole];
  }
  const double sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
  const size_t n = (counts[0] + counts[1]) + (counts[2] + counts[3]);
  if (n > 0) {
    const double mean = sum / static_cast<double>(n);
    for (float& v : x) {
      const float moved = static_cast<float>(static_cast<double>(v) - mean);
      v = v != 0.0f ? moved : v;
    }
  }
  return x;
}

}  // namespace vonel::clinical::detail
