// What the trackers share inside the pitch subsystem: the frame grid, the symmetric Hann window
// and the FFT autocorrelation of successive frames of one length.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>
#include <algorithm>

#include "dsp/fft.hpp"
#include "dsp/interpolate.hpp"
#include "pitch/lag_sums.hpp"
#include "pitch/pitch.hpp"

namespace vonel::pitch::detail {

// Samples from a length in seconds times the rate, formed in 32-bit floats and rounded half away
// from zero (negative or NaN gives 0, too large saturates).
size_t samples_of(float value);

// Frame k starts at k * hop_len and covers frame_len samples; frames follow while they fit.
struct FrameGrid {
  size_t frame_len = 0;
  size_t hop_len = 0;
  size_t lag_min = 0;  // shortest lag searched (from the frequency ceiling)
  size_t lag_max = 0;  // longest lag searched (from the frequency floor)
  size_t n_frames = 0;

  size_t start(size_t k) const { return k * hop_len; }
  // The frame's centre in seconds.
  double time(size_t k, uint32_t sample_rate) const {
    return static_cast<double>(start(k) + frame_len / 2) / static_cast<double>(sample_rate);
  }
};

// The grid over n samples at rate sr for frames of frame_len samples. It has no frames unless
// n >= frame_len, the hop is at least one sample and 0 < lag_min < lag_max: a shortest lag of 0
// (a ceiling above twice the sample rate, or a negative or NaN ceiling) is no period at all and
// would report an infinite frequency.
FrameGrid frame_grid(size_t n, float sr, const PitchParams& params, size_t frame_len);


// Linear autocorrelation of frames of n samples for lags 0 .. min(max_lag, n - 1), by FFT with the
// calling thread's cached plans. The caller writes each frame into input() and calls run(); the
// zero padding behind the frame is laid once. Holds the thread's plans for its lifetime, so one
// instance per length is in use at a time on a thread.
class FrameAutocorr {
 public:
  FrameAutocorr(size_t n, size_t max_lag);
  size_t n_lags() const { return m_ + 1; }
  float* input() { return fwd_ ? fwd_->in() : nullptr; }
  // Lags 0 .. n_lags() - 1, valid until the next run().
  const float* run();

 private:
  size_t n_ = 0, m_ = 0, fft_len_ = 0;
  dsp::fft::RealForward32* fwd_ = nullptr;
  dsp::fft::RealInverse32* inv_ = nullptr;
  std::vector<float> out_;
};

// The autocorrelation of mean-removed, Hann-windowed frames of one length, and the window's own
// autocorrelation (computed once) to divide it by, for lags 0 .. min(max_lag, len - 1).
class WindowedAutocorr {
 public:
  WindowedAutocorr(size_t len, size_t max_lag);
  // The window's autocorrelation.
  const std::vector<float>& window() const { return rw_; }
  // Whether the window's lag-0 term can divide (neither 0 nor NaN).
  bool usable() const { return usable_; }
  // The frame's (len samples) autocorrelation, valid until the next call.
  const float* run(const float* frame);
  // The same for a frame whose samples add up to `sum` (frame_sums).
  const float* run(const float* frame, double sum);

 private:
  std::vector<float> w_;
  std::vector<float> rw_;
  bool usable_;
  FrameAutocorr ac_;
};

// The sum of each frame of the grid over x, its samples added in order from +0 in 64 bits. The sum
// of a constant frame is exact (2^26 samples, the frame length limit, of 24 significant bits fit
// in 53), so its mean is that constant and the frame less its mean is exactly zero: a 32-bit sum
// left a residue that correlated perfectly with itself.
std::vector<double> frame_sums(std::span<const float> x, const FrameGrid& g);

// A level near the signal's own mean, for trackers that lay their frames less it: the mean of at
// most kMeanSamples samples spread evenly over the signal (every ceil(n / kMeanSamples)-th from
// the first), summed in 64 bits, as a 32-bit float; 0 when it is not finite. Reading the whole of
// a long signal for it would cost a sweep of memory, and the frames need only lie near it.
constexpr size_t kMeanSamples = 4096;
float sampled_mean(std::span<const float> x);

// The mean of n samples that add up to `sum`, as a 32-bit float.
inline float frame_mean(double sum, size_t n) { return static_cast<float>(sum / static_cast<double>(n)); }

// The mono signal of an Audio: a single channel is read in place, only a mixdown gets a buffer.
class MonoSignal {
 public:
  explicit MonoSignal(const audio::Audio& audio) : view_(audio.mono_view(mixed_)) {}
  std::span<const float> view() const { return view_; }

 private:
  std::vector<float> mixed_;
  std::span<const float> view_;
};

// The frames of a grid (with frames) laid side by side for the group kernels (lag_sums.hpp), a
// group at a time: lane i of the group from frame k0 carries the run of frames k0 + i * run() ..,
// frame d of the run from row d * hop. Where more than kMaxFamilies frames overlap, a run is that
// many frames; elsewhere it grows to about kRunRows rows (a group stays in the core's own cache),
// or to what spreads the frames there are over the lanes. Rows past the signal, and lanes past the
// last frame, are zeros. Every sample is laid less `offset` (sampled_mean, for trackers that take
// each frame's mean out: the frames are then nearly centred whatever constant the signal carries,
// while their rows stay shared, and the offset does not depend on how the frames are grouped).
class FrameGroups {
 public:
  FrameGroups(std::span<const float> x, const FrameGrid& g, float offset = 0.0f);
  FrameGroups(const FrameGroups&) = delete;  // the rows point into its own buffer
  FrameGroups& operator=(const FrameGroups&) = delete;
  size_t lanes() const { return lanes_; }
  size_t run() const { return run_; }
  // The frames of a group: lanes x run.
  size_t size() const { return lanes_ * run_; }
  // Rows per lane: the frame length and the run's hops.
  size_t rows() const { return rows_; }
  // Lays out the group from frame k0 and returns its rows, which start on a cache line.
  const float* lay(size_t k0);

 private:
  static constexpr size_t kRunRows = 4096;
  std::span<const float> x_;
  FrameGrid g_;
  size_t lanes_, run_, rows_;
  float offset_;
  std::vector<float> store_;
  float* rows_at_;
  std::vector<float> tails_;  // lanes that run past the signal, zero-padded
  std::vector<const float*> from_;
};

// The lowest frequency floor that the difference-function and spectral trackers accept. Their
// work grows with the longest period (YIN's frames hold two of them and cost frame x lags, SWIPE's
// largest window is eight periods), so a floor near 0 would ask for unbounded work and memory;
// vocal fry, the lowest voice, sits well above it. A NaN floor is left to the degenerate-range rule.
constexpr float kLowestFloorHz = 10.0f;
// Stops with "<tracker>: min_freq_hz must be at least 10 Hz" for a floor below kLowestFloorHz.
void check_floor(const char* tracker, float min_freq_hz);

// Clamps a voicing value into [0, 1]; NaN gives 0.
inline float unit_clamp(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Parabola through the values a, b, c at lags τ - 1, τ, τ + 1 (b the local peak): the vertex's lag
// and height when the parabola is curved enough (|a - 2b + c| > 1e-12) and its vertex lies within
// one lag of τ, else τ and b.
struct RefinedPeak {
  float lag;
  float peak;
};
inline RefinedPeak refine_peak(float a, float b, float c, size_t tau) {
  const dsp::ParabolaVertex<float> v = dsp::parabola_vertex(a, b, c);
  if (std::fabs(v.curvature) > 1e-12f && std::fabs(v.offset) < 1.0f)
    return {static_cast<float>(tau) + v.offset, v.value};
  return {static_cast<float>(tau), b};
}

// Voicing of a peak against the frame's energy: peak / energy cut to [0, 1], and 0 when the
// quotient is negative or not a number (a frame holding a NaN sample is not voiced).
inline float voicing_ratio(float peak, float energy) {
  const float q = peak / energy;
  return q > 0.0f ? (q < 1.0f ? q : 1.0f) : 0.0f;
}

// Whether a frame holds nothing but a slow drift (a recorder's offset wandering, nothing
// riding on it): less than a tenth of its energy about its mean lies off its own least-squares
// straight line. Such a frame correlates best at the shortest lag searched, as every smooth
// frame does, and has no period there; a voice, even one of two cycles in the frame, keeps far
// more than a tenth of its energy off any line. NaN samples give false.
bool drift_only(const float* frame, size_t len);

}  // namespace vonel::pitch::detail
