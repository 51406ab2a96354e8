// The composite indices: fixed linear combinations of component measures, scaled to a 0-10 score.
#include <cstddef>

#include "clinical/clinical.hpp"
#include "error/refusal.hpp"

namespace vonel::clinical {

namespace {

// Every component finite (refused otherwise, naming it); then constant + sum of coefficient *
// component, in the given order, each product rounded to 32 bits before it is added; then scaled
// and clamped (below 0 becomes 0, then above 10 becomes 10).
template <size_t N>
float score(const char* index, const char* const (&names)[N], float scale, float constant,
            const float (&coefficients)[N], const float (&values)[N]) {
  // A component that is no number (NaN, an infinity) is a caller's mistake, not a voice.
  for (size_t i = 0; i < N; ++i) refusal::require_finite(index, names[i], values[i]);
  float sum = constant;
  for (size_t i = 0; i < N; ++i) {
    const float term = coefficients[i] * values[i];
    sum = sum + term;
  }
  float v = scale * sum;
  if (v < 0.0f) v = 0.0f;
  if (v > 10.0f) v = 10.0f;
  return v;
}

}  // namespace

float avqi(float cpps, float hnr, float shimmer_local_pct, float shimmer_local_db, float slope,
           float tilt) {
  static constexpr float kCoefficients[] = {-0.111f, -0.073f, -0.213f, 2.789f, -0.032f, 0.077f};
  const float values[] = {cpps, hnr, shimmer_local_pct, shimmer_local_db, slope, tilt};
  static constexpr const char* kNames[] = {"cpps", "hnr", "shimmer_local_pct", "shimmer_local_db",
                                           "slope", "tilt"};
  return score("avqi", kNames, 2.571f, 3.295f, kCoefficients, values);
}

float abi(float cpps, float jitter_pct, float gne, float hfno, float hnr_d, float h1_h2,
          float shimmer_db, float shimmer_pct, float psd_s) {
  static constexpr float kCoefficients[] = {-0.172f, -0.193f, -1.283f, -0.396f, 0.01f,
                                            0.017f,  1.473f,  -0.088f, -68.295f};
  const float values[] = {cpps, jitter_pct, gne, hfno, hnr_d, h1_h2, shimmer_db, shimmer_pct, psd_s};
  static constexpr const char* kNames[] = {"cpps", "jitter_pct", "gne", "hfno", "hnr_d",
                                           "h1_h2", "shimmer_db", "shimmer_pct", "psd_s"};
  return score("abi", kNames, 2.92574f, 5.044774f, kCoefficients, values);
}

}  // namespace vonel::clinical
