/*
 * Validates framed-transform arguments, works out the result's dimensions and runs the shared
 * spectrum loop to fill a frame-major array. Both stft and stft_into take their counts from shape,
 * which has to pass before memory is sized or samples are read. The frame, hop and window-length
 * checks throw EngineError for callers to handle, while shape raises assertion stops.
 */
#include "dsp/stft.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "dsp/limits.hpp"
#include "dsp/windowing.hpp"
#include "error/error.hpp"

namespace vonel::dsp::stft {

void check_frame_and_hop(uint64_t frame_size, uint64_t hop_size) {
  if (frame_size == 0) throw EngineError::refused("frame_size must be > 0");
  if (hop_size == 0) throw EngineError::refused("hop_size must be > 0");
}

void check_window_length(size_t window_length, uint64_t frame_size) {
  if (window_length != frame_size)
    throw EngineError::refused(
        fmt::format("window length {} does not match frame_size {}", window_length, frame_size));
}

std::vector<float> default_window(size_t frame_size) { return windowing::hann(frame_size); }

Shape shape(size_t n_samples, size_t window_length, size_t hop) {
  check(window_length > 0, "STFT requires a non-empty window");
  check(hop > 0, "STFT requires hop_size > 0");
  check_buffer(window_length, "STFT window length");
  // The hop check has to precede this, as frame_count divides by it. With 10 samples, a window of
  // 4 and a hop of 3: (10 - 4) / 3 + 1 = 3 frames of 4 / 2 + 1 = 3 bins.
  Shape s{frame_count(n_samples, window_length, hop), window_length / 2 + 1};
  // A window longer than the signal yields no frame and costs nothing; one that is transformed
  // must fit the frame length limit.
  if (s.n_frames > 0) check_frame_length(window_length, "STFT window length");
  check_buffer(saturating_product(s.n_frames, s.n_bins), "STFT result");
  return s;
}

void stft_into(std::span<const float> samples, std::span<const float> window, size_t hop,
               std::complex<float>* out) {
  const Shape s = shape(samples.size(), window.size(), hop);
  for_each_spectrum(samples.data(), s.n_frames, hop, window,
                    [&](size_t f, const std::complex<float>* bins) {
                      // bins points into the plan's output, which the next frame's transform
                      // overwrites, so the values are copied out during the visit.
                      std::copy(bins, bins + s.n_bins, out + f * s.n_bins);
                    });
}

Stft stft(std::span<const float> samples, std::span<const float> window, size_t hop) {
  const Shape s = shape(samples.size(), window.size(), hop);
  Stft result;
  result.n_frames = s.n_frames;
  result.n_bins = s.n_bins;
  // stft_into writes through a bare pointer, so the storage must have its full size first. With no
  // frames it stays empty, though n_bins is still set.
  result.data.resize(s.n_frames * s.n_bins);
  stft_into(samples, window, hop, result.data.data());
  return result;
}

}  // namespace vonel::dsp::stft
