// What the trackers share inside the pitch subsystem: the frame grid, the symmetric Hann window
// and the FFT autocorrelation of successive frames of one length.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>
#include <algorithm>

#include "dsp/extrema.hpp"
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


// A parabola through three lags reads a peak of a frame's window-corrected autocorrelation well
// when the lags sample its fastest strong cycles four or more times. A voice's strongest high
// cycles, its third and fourth formants, lie up to about 3.5 kHz, so that holds from a rate of
// 14 kHz. At 8 kHz (telephone speech) the peaks are about a sample wide: an /i/ at 220 Hz read
// 0.86 of its period's true height at whole lags and its double period's higher, so the trackers
// took the octave below in every frame. Below kWholeLagRateHz the autocorrelation is read at lags
// 1/k of a sample apart, k = ceil(kWholeLagRateHz / rate) (at most kMaxLagSubdivisions): the
// frame's transform padded k-fold before the inverse, the exact band-limited reading between lags.
constexpr float kWholeLagRateHz = 14000.0f;
constexpr size_t kMaxLagSubdivisions = 4;
size_t lag_subdivisions(float sr);

// Linear autocorrelation of frames of n samples for lags 0 .. min(max_lag, n - 1), by FFT with the
// calling thread's cached plans, read at `sub` points per lag (value i at lag i / sub; sub 1 reads
// the whole lags alone). The caller writes each frame into input() and calls run(); the zero
// padding behind the frame is laid once. Holds the thread's plans for its lifetime, so one
// instance per length is in use at a time on a thread.
class FrameAutocorr {
 public:
  FrameAutocorr(size_t n, size_t max_lag, size_t sub);
  size_t n_lags() const { return sub_ * m_ + 1; }
  float* input() { return fwd_ ? fwd_->in() : nullptr; }
  // Lags 0 .. n_lags() - 1 (in steps of 1 / sub), valid until the next run().
  const float* run();

 private:
  size_t n_ = 0, m_ = 0, fft_len_ = 0, sub_ = 1;
  dsp::fft::RealForward32* fwd_ = nullptr;
  dsp::fft::RealInverse32* inv_ = nullptr;
  std::vector<float> out_;
};

// The autocorrelation of mean-removed, Hann-windowed frames of one length, and the window's own
// autocorrelation (computed once) to divide it by, for lags 0 .. min(max_lag, len - 1), both read
// at `sub` points per lag as FrameAutocorr reads them.
class WindowedAutocorr {
 public:
  WindowedAutocorr(size_t len, size_t max_lag, size_t sub);
  // The window's autocorrelation.
  const std::vector<float>& window() const { return rw_; }
  // Whether the window's lag-0 term can divide (neither 0 nor NaN).
  bool usable() const { return usable_; }
  // The autocorrelation of the frame (len samples, adding up to `sum`: frame_sums), valid until
  // the next call.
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
// The same for the frames k0 .. k0 + count - 1 into sums[0 .. count - 1]: a long recording's
// frames a block at a time, without a buffer as long as the track.
void frame_sums(std::span<const float> x, const FrameGrid& g, size_t k0, size_t count,
                double* sums);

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

// Refuses a floor below kLowestFloorHz: "<tracker>: min_freq_hz must be at least 10 Hz, got <floor>".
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

// The highest lag of a window-corrected autocorrelation: rho[lag] = ry[lag] / rw[lag] for
// lag0 <= lag <= top (every quotient, as one lag alone gives it), and of the lags whose |rw| is at
// least 1e-12 the first with the largest rho (a running best from the lowest finite float at lag0,
// replaced only by a strictly larger value, so a NaN never wins). Four lags at a time, each lane
// keeping its own first best: the lanes' bests are then the same lag as one pass in lag order
// finds. rho has room for a vector past top.
struct LagPeak {
  size_t lag;
  float value;
};
LagPeak window_corrected_best(const float* ry, const float* rw, size_t lag0, size_t top, float* rho);

// What no frame's period can be, shared by the trackers (Praat's trackers have both rules):
//
// - A quiet frame: its peak lies below `silence_threshold` (0.03) of the recording's peak. A vowel's
//   resonances ringing on into digital silence after its last pulse repeat at F1's period, above
//   the range, and so correlated best at twice it (about 425 Hz for an /a/): 64-100 % of those
//   frames were voiced there. Such a stretch is far below the voice that made it; 0.03 of the peak
//   is where Praat's unvoiced candidate outweighs a perfect correlation.
// - A lag at the edge of the range that is no peak of the curve (the curve still falls into the
//   shortest lag from shorter ones): the frame repeats at a period outside the range, not there.
//   Mains hum (50 or 60 Hz, below the default 75 Hz floor) read its best lag at the 500 Hz ceiling
//   and was voiced there in 59-100 % of its frames.
class Quiet {
 public:
  Quiet(std::span<const float> x, float silence_threshold);
  bool operator()(const float* frame, size_t len) const {
    return dsp::peak_magnitude({frame, len}) < floor_;
  }

 private:
  float floor_;
};
// Whether the frame's autocorrelation about its mean rises from lag - 1 into lag (a true peak at
// the shortest lag searched must), in 32-bit sums of four lanes.
bool rises_into(const float* frame, size_t len, size_t lag);

// Whether a frame holds nothing but a slow drift (a recorder's offset wandering, nothing
// riding on it): less than a tenth of its energy about its mean lies off its own least-squares
// straight line. Such a frame correlates best at the shortest lag searched, as every smooth
// frame does, and has no period there; a voice, even one of two cycles in the frame, keeps far
// more than a tenth of its energy off any line. NaN samples give false.
bool drift_only(const float* frame, size_t len);

}  // namespace vonel::pitch::detail
