// Short-time Fourier transform: frames of the window's length starting at sample 0 and advancing
// by the hop while a whole frame fits (no padding), each multiplied by the window and transformed
// by an unnormalised real FFT of the window's length.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/fft.hpp"
#include "dsp/simd.hpp"

namespace vonel::dsp::stft {

struct Stft {
  std::vector<std::complex<float>> data;  // frame-major: frame f, bin k at f * n_bins + k
  size_t n_frames = 0;
  size_t n_bins = 0;  // window length / 2 + 1, also when there are no frames
};

struct Shape {
  size_t n_frames = 0;
  size_t n_bins = 0;
};

// Frames of `frame` samples every `hop` samples that fit whole in `n_samples`.
constexpr size_t frame_count(size_t n_samples, size_t frame, size_t hop) {
  return n_samples < frame ? 0 : (n_samples - frame) / hop + 1;
}

// The shape of the STFT of `n_samples` samples. Stops on an empty window ("STFT requires a
// non-empty window"), a zero hop ("STFT requires hop_size > 0"), on a window length above the
// buffer limit (or, when a frame fits, above the frame length limit) and on a result above the
// buffer limit.
Shape shape(size_t n_samples, size_t window_length, size_t hop);

// The caller-facing checks of a framed transform (stft, spectrogram), which refuse its arguments
// (EngineError::refused) before any of the stops above: "frame_size must be > 0", "hop_size must
// be > 0", and, for a given window, "window length {n} does not match frame_size {m}".
void check_frame_and_hop(uint64_t frame_size, uint64_t hop_size);
void check_window_length(size_t window_length, uint64_t frame_size);
// The window of a framed transform that is given none: the symmetric Hann window of the frame.
std::vector<float> default_window(size_t frame_size);

Stft stft(std::span<const float> samples, std::span<const float> window, size_t hop);
// The same, written into `out` (shape(...).n_frames * n_bins values) instead of a new list.
void stft_into(std::span<const float> samples, std::span<const float> window, size_t hop,
               std::complex<float>* out);

// The loop every framed spectral analysis shares: for frame f = 0 .. n_frames-1, the N samples
// at frame_at(f) (N = window length) times the window go through the cached real FFT of length
// N, and visit(f, bins) sees its N/2 + 1 bins. No allocation per frame.
template <class FrameAt, class Visit>
void for_each_spectrum(size_t n_frames, std::span<const float> window, FrameAt&& frame_at,
                       Visit&& visit) {
  if (n_frames == 0) return;  // no plan (and no buffers cached for the thread) for no work
  const size_t n = window.size();
  auto& plan = fft::RealForward32::get(n);
  for (size_t f = 0; f < n_frames; ++f) {
    simd::multiply(plan.in(), frame_at(f), window.data(), n);
    plan.execute();
    visit(f, static_cast<const std::complex<float>*>(plan.out()));
  }
}

// The same over frames of a contiguous signal every `hop` samples; the caller guarantees that
// every frame lies inside x.
template <class Visit>
void for_each_spectrum(const float* x, size_t n_frames, size_t hop, std::span<const float> window,
                       Visit&& visit) {
  for_each_spectrum(n_frames, window, [x, hop](size_t f) { return x + f * hop; }, visit);
}

}  // namespace vonel::dsp::stft
