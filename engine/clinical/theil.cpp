/*
 * Fills scratch with the paired slopes, then selects their median without a full sort.
 */
#include "clinical/theil.hpp"

#include <algorithm>
#include <cstddef>

namespace vonel::clinical::detail {

float theil_slope(const float* y, size_t m, std::vector<float>& scratch) {
  const size_t half = m / 2;
  if (half == 0) return 0.0f;
  const float reciprocal = 1.0f / static_cast<float>(half);
  scratch.resize(half);
  // With m = 5, half is 2 and y[4] is unused.
  for (size_t i = 0; i < half; ++i) scratch[i] = (y[i + half] - y[i]) * reciprocal;
  const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(half / 2);
  std::nth_element(scratch.begin(), middle, scratch.end());
  if (half % 2 == 1) return *middle;
  // nth_element left nothing larger before middle, so the maximum there is the lower middle slope.
  return 0.5f * (*std::max_element(scratch.begin(), middle) + *middle);
}

}  // namespace vonel::clinical::detail
