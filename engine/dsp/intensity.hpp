// Frame-by-frame level of a mono signal: RMS and dB re digital full scale (-200 dB for silence),
// on the shared frame grid with rectangular frames.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vonel::dsp::intensity {

struct IntensityFrame {
  double time_seconds = 0;  // frame centre
  float rms = 0;
  float db_fs = 0;  // 20 log10(rms), or -200 when the mean square is not above 0
};

// The frame and hop a caller gets when it names none.
struct IntensityParams {
  float frame_size_seconds = 0.030f;
  float hop_seconds = 0.010f;
};

// Stops, in this order, with "intensity: sample_rate must be > 0", "intensity:
// frame_size_seconds must be > 0", "intensity: hop_seconds must be > 0" (NaN fails too); then
// refuses an infinite frame or hop, or one shorter than half a sample (dsp::check_grid_seconds).
std::vector<IntensityFrame> intensity(std::span<const float> samples, uint32_t sample_rate,
                                      float frame_size_seconds, float hop_seconds);

}  // namespace vonel::dsp::intensity
