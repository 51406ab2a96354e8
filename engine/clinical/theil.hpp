// The robust straight line of the cepstral measures.
#pragma once

#include <cstddef>
#include <vector>

namespace vonel::clinical::detail {

// Theil's slope of the points (i, y[i]), i < m: the median of the slopes between each point of the
// first half and its partner m / 2 further on, (y[i + m / 2] - y[i]) / (m / 2) (the mean of the
// two middle ones for an even count); 0 for fewer than two points. scratch is working space.
float theil_slope(const float* y, size_t m, std::vector<float>& scratch);

}  // namespace vonel::clinical::detail
