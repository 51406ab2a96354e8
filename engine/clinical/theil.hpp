// The robust straight line of the cepstral measures: Theil and Sen's median of pairwise slopes.
#pragma once

#include <cstddef>
#include <vector>

namespace vonel::clinical::detail {

// The median of the slopes (y[j] - y[i]) / (j - i) over every pair of points i < j of y[0 .. m)
// (the mean of the two middle ones for an even count of pairs), for one fit after another of
// similar points (the frames of a cepstrogram): each fit starts its search from the last one's
// median. The result does not depend on that start. y must be finite.
class TheilSlopes {
 public:
  float median(const float* y, size_t m);

 private:
  // About this many slopes kept for the selection per fit (of 126,000 for 503 points).
  static constexpr size_t kKeep = 2000;
  // The first guess's half-width, in the units of y per point.
  static constexpr float kFirstWidth = 0.01f;
  float centre_ = 0.0f;
  float width_ = 0.0f;  // 0: no guess yet, every slope is kept
  std::vector<float> reciprocal_;  // 1 / gap
  std::vector<float> kept_;
};

}  // namespace vonel::clinical::detail
