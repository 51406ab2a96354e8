// Long-term average spectrum: Welch-averaged power of 2048-sample Hann frames (hop 1024), grouped
// into bands of bin_hz and expressed in dB, with the spectral-balance measures derived from it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vonel::dsp::ltas {

struct Ltas {
  std::vector<float> levels_db;  // band b covers [b * bin_hz, (b + 1) * bin_hz)
  uint32_t sample_rate = 0;
  float bin_hz = 0;

  // 10 log10 of the mean power above 1 kHz (up to the Nyquist frequency) over that below it.
  float alpha_ratio() const;
  // Least-squares slope of band level against band centre over [f_lo, f_hi), in dB per kHz;
  // 0 with fewer than two bands in range.
  float tilt(float f_lo, float f_hi) const;
  // 10 log10 of the mean power of [high_lo, high_hi) over that of [low_lo, low_hi).
  float slope(float low_lo, float low_hi, float high_lo, float high_hi) const;
  // slope() of the straight line that tilt(fit_lo, fit_hi) fits, written into every band: the
  // tilt of AVQI, trend_slope(0, 10000, 0, 1000, 1000, 10000), in dB.
  float trend_slope(float fit_lo, float fit_hi, float low_lo, float low_hi, float high_lo,
                    float high_hi) const;
};

// The band width a caller gets when it names none.
inline constexpr float kDefaultLtasBinHz = 100.0f;

// No levels when there are fewer than 2048 samples. A bin_hz that is not a positive finite number,
// or below the spectrum's bin spacing (rate / 2048: such bands would hold no bin of it), is
// refused (EngineError::refused). tilt and slope refuse an edge that is not a finite frequency of
// at least 0 Hz.
Ltas ltas(std::span<const float> samples, uint32_t sample_rate, float bin_hz);

}  // namespace vonel::dsp::ltas
