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

 private:
  std::vector<float> w_;
  std::vector<float> rw_;
  bool usable_;
  float len_;
  FrameAutocorr ac_;
};

// Unnormalised lag sums of one frame: r[τ - lag_min] = the sum over j in 0 .. len - 1 - τ of
// x[j] * x[j + τ], for τ = lag_min .. top (top < len), each added in 32-bit floats in index order
// from +0. x must be readable up to len + kFramePad (what lies there does not matter). Returns the
// lag-0 sum (the frame's energy), added the same way.
constexpr size_t kFramePad = 64;
float lagged_sums(const float* x, size_t len, size_t lag_min, size_t top, float* r);
// The same with 4-lane vectors only (what lagged_sums uses where the CPU has no wider ones).
float lagged_sums_portable(const float* x, size_t len, size_t lag_min, size_t top, float* r);

// The lag sums of a group of frames of len samples laid side by side, `lanes` of them per row:
// row j holds sample j of each lane, and lane i carries `families` (1 .. kMaxFamilies) frames,
// frame d starting at row d * hop. x has len + (families - 1) * hop rows and is readable for
// kGroupPadRows rows more (what lies there does not matter). r[(d * n_lags + τ - lag_min) * lanes
// + i] = the sum over j in 0 .. len - 1 - τ of frame d's x[j] * x[j + τ] in lane i, for
// τ = lag_min .. top (top < len, n_lags = top - lag_min + 1), and energy[d * lanes + i] its lag-0
// sum, each added in 32-bit floats in index order from +0. `lanes` is the vector width the CPU
// runs (group_lanes()).
constexpr size_t kMaxFamilies = 3;
constexpr size_t kGroupPadRows = 16;
size_t group_lanes();
void group_lagged_sums(const float* x, size_t len, size_t hop, size_t families, size_t lag_min,
                       size_t top, float* r, float* energy);
// The same with 4-lane groups (what the CPU without wider vectors runs).
constexpr size_t kPortableLanes = 4;
void group_lagged_sums_portable(const float* x, size_t len, size_t hop, size_t families,
                                size_t lag_min, size_t top, float* r, float* energy);
// Per lane i < group_lanes() of such sums r (n_lags rows of lanes values): best[i] = the largest
// value and best_row[i] its first row; a value replaces the running best (lowest finite float,
// row 0) only when strictly larger, so a NaN never does.
void group_best_lags(const float* r, size_t n_lags, float* best, int32_t* best_row);
void group_best_lags_portable(const float* r, size_t n_lags, float* best, int32_t* best_row);
// A group kernel: its sums, its pick and its lane count. group_kernels() lists every one this CPU
// can run, widest first and the portable one last; the first is what the tracker uses.
struct GroupKernel {
  void (*sums)(const float* x, size_t len, size_t hop, size_t families, size_t lag_min,
               size_t top, float* r, float* energy);
  void (*pick)(const float* r, size_t n_lags, float* best, int32_t* best_row);
  size_t lanes;
};
std::vector<GroupKernel> group_kernels();

// dif[τ - 1] = the sum over j in 0 .. len - 1 - τ of (x[j] - x[j + τ])² for τ = 1 .. top
// (top < len), each added in 32-bit floats in index order from +0: YIN's difference function.
// x must be readable up to len + kFramePad.
void lagged_differences(const float* x, size_t len, size_t top, float* dif);
void lagged_differences_portable(const float* x, size_t len, size_t top, float* dif);

// The mono signal of an Audio: a single channel is read in place, only a mixdown gets a buffer.
class MonoSignal {
 public:
  explicit MonoSignal(const audio::Audio& audio) : view_(audio.mono_view(mixed_)) {}
  std::span<const float> view() const { return view_; }

 private:
  std::vector<float> mixed_;
  std::span<const float> view_;
};

// Frames of `len` samples starting anywhere in x, readable up to len + kFramePad: the signal in
// place where it goes on that far, else a zero-padded copy.
class PaddedFrames {
 public:
  PaddedFrames(std::span<const float> x, size_t len) : x_(x), len_(len), copy_(len + kFramePad) {}
  const float* at(size_t start) {
    const float* f = x_.data() + start;
    if (x_.size() - start >= len_ + kFramePad) return f;
    std::copy(f, f + len_, copy_.begin());
    return copy_.data();
  }

 private:
  std::span<const float> x_;
  size_t len_;
  std::vector<float> copy_;
};

// Vector types for the hot loops (GCC vector extensions: SSE/NEON everywhere, AVX2 chosen at run
// time where the CPU has it), and the run-time check.
typedef float f32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
typedef double f64x2 __attribute__((vector_size(16)));
#if defined(__x86_64__) && defined(__GNUC__)
#define VONEL_PITCH_AVX2 1
typedef float f32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef double f64x4 __attribute__((vector_size(32)));
typedef float f32x16 __attribute__((vector_size(64)));
typedef int32_t i32x16 __attribute__((vector_size(64)));
#endif
// Whether the CPU runs AVX2 (false where it is not x86-64). Safe from static initialisers.
bool cpu_has_avx2();
// Whether the CPU runs AVX-512F with the OS saving its registers (false where it is not x86-64).
bool cpu_has_avx512();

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
  const float den = (a - 2.0f * b) + c;
  if (std::fabs(den) > 1e-12f) {
    const float delta = 0.5f * (a - c) / den;
    if (std::fabs(delta) < 1.0f) return {static_cast<float>(tau) + delta, b - 0.25f * (a - c) * delta};
  }
  return {static_cast<float>(tau), b};
}

// Voicing of a peak against the frame's energy: peak / energy cut to [0, 1], and 0 when the
// quotient is negative or not a number (a frame holding a NaN sample is not voiced).
inline float voicing_ratio(float peak, float energy) {
  const float q = peak / energy;
  return q > 0.0f ? (q < 1.0f ? q : 1.0f) : 0.0f;
}

}  // namespace vonel::pitch::detail
