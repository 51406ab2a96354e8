/*
 * Measures signal level over a grid of frames. Both durations are checked in seconds, then rounded
 * once to whole samples, and positions and times both follow from those integers. Each frame is
 * summed afresh, and a signal shorter than one frame gives an empty result.
 */
#include "dsp/intensity.hpp"

#include <cmath>

#include "base/numeric.hpp"
#include "dsp/limits.hpp"
#include "dsp/stft.hpp"
#include "error/error.hpp"

namespace vonel::dsp::intensity {

std::vector<IntensityFrame> intensity(std::span<const float> samples, uint32_t sample_rate,
                                      float frame_size_seconds, float hop_seconds) {
  check(sample_rate > 0, "intensity: sample_rate must be > 0");
  check(frame_size_seconds > 0.0f, "intensity: frame_size_seconds must be > 0");
  check(hop_seconds > 0.0f, "intensity: hop_seconds must be > 0");
  const float rate = static_cast<float>(sample_rate);
  check_grid_seconds("intensity", "frame_size_seconds", frame_size_seconds, rate);
  check_grid_seconds("intensity", "hop_seconds", hop_seconds, rate);

  const size_t frame = base::round_to<size_t>(frame_size_seconds * rate);
  const size_t hop = base::round_to<size_t>(hop_seconds * rate);
  if (frame == 0 || hop == 0 || frame > samples.size()) return {};
  const size_t n_frames = stft::frame_count(samples.size(), frame, hop);

  std::vector<IntensityFrame> frames(n_frames);
  const double rate64 = static_cast<double>(sample_rate);
  const double centre = static_cast<double>(frame) / (2.0 * rate64);
  const float length = static_cast<float>(frame);
  for (size_t f = 0; f < n_frames; ++f) {
    const float* x = samples.data() + f * hop;
    float sum = 0.0f;
    for (size_t i = 0; i < frame; ++i) sum = sum + x[i] * x[i];
    const float mean_square = sum / length;
    IntensityFrame& out = frames[f];
    // Computed from the index, so rounding does not build up: at 16 kHz with frame 480 and hop
    // 160, frame 2 gives 0.015 + 320 / 16000 = 0.035 s.
    out.time_seconds = centre + static_cast<double>(f) * static_cast<double>(hop) / rate64;
    out.rms = std::sqrt(mean_square);
    // The test keeps zero out of log10; a NaN mean square fails it too, giving -200 beside a NaN
    // rms.
    out.db_fs = mean_square > 0.0f ? 20.0f * std::log10(std::sqrt(mean_square)) : -200.0f;
  }
  return frames;
}

}  // namespace vonel::dsp::intensity
