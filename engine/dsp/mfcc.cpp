#include "dsp/mfcc.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "dsp/limits.hpp"
#include "error/refusal.hpp"
#include "base/numeric.hpp"
#include "dsp/simd.hpp"
#include "dsp/stft.hpp"
#include "dsp/windowing.hpp"
#include "error/error.hpp"

namespace vonel::dsp::mfcc {

namespace {

constexpr float kMelBreak = 15.000001f;      // 1000 Hz on the Slaney scale
constexpr float kLogStep = 0.068751775f;     // ln(6.4) / 27
constexpr float kHzPerMel = 66.666664f;      // 200 / 3, the linear part

using simd::f32x4;
using simd::kLanes;

// The filterbank kept as each band's run of bins from its first to its last non-zero weight
// (skipping the zero weights outside the run leaves every sum unchanged: adding +0 to a sum of
// non-negative terms is exact). Frames go through it kLanes at a time: the power spectra are
// held bin by bin across the block's frames, so that each band's weighted sum over its bins, in
// bin order, runs in every lane at once.
class MelBands {
 public:
  MelBands(size_t n_mels, size_t n_fft, float sample_rate, float f_min, float f_max)
      : n_bins_(n_fft / 2 + 1), power_(n_bins_, f32x4{}) {
    check_buffer(saturating_product(n_mels, n_bins_), "mel filterbank");
    const std::vector<float> dense = slaney_mel_filterbank(n_mels, n_fft, sample_rate, f_min, f_max);
    bands_.reserve(n_mels);
    for (size_t j = 0; j < n_mels; ++j) {
      const float* row = dense.data() + j * n_bins_;
      size_t first = 0;
      while (first < n_bins_ && row[first] == 0.0f) ++first;
      size_t end = n_bins_;
      while (end > first && row[end - 1] == 0.0f) --end;
      bands_.push_back({first, end, weights_.size()});
      weights_.insert(weights_.end(), row + first, row + end);
    }
  }

  size_t n_mels() const { return bands_.size(); }

  // re^2 + im^2 of one frame's bins into lane `lane` of the block.
  void set_power(size_t lane, const std::complex<float>* bins) {
    for (size_t k = 0; k < n_bins_; ++k) {
      const float re = bins[k].real(), im = bins[k].imag();
      power_[k][lane] = re * re + im * im;
    }
  }

  // energy[j] = sum over band j's bins, in order, of weight * power, for every lane.
  void energies(f32x4* energy) const {
    for (size_t j = 0; j < bands_.size(); ++j) {
      const Band& b = bands_[j];
      const float* w = weights_.data() + b.offset;
      const f32x4* p = power_.data() + b.first;
      f32x4 sum{};
      for (size_t k = 0; k < b.end - b.first; ++k) sum = sum + w[k] * p[k];
      energy[j] = sum;
    }
  }

 private:
  struct Band {
    size_t first, end, offset;
  };
  size_t n_bins_;
  std::vector<Band> bands_;
  std::vector<float> weights_;
  std::vector<f32x4> power_;
};

// Frames through window, FFT, power and the filterbank; block(first_frame, count, energies) is
// called for each block of up to kLanes frames (lanes count and above hold nothing of use).
template <class FrameAt, class Block>
void mel_energy_blocks(size_t n_frames, std::span<const float> window, FrameAt&& frame_at,
                       MelBands& bands, Block&& block) {
  std::vector<f32x4> energy(bands.n_mels());
  size_t lane = 0, first = 0;
  stft::for_each_spectrum(n_frames, window, frame_at, [&](size_t f, const std::complex<float>* bins) {
    bands.set_power(lane, bins);
    if (++lane == kLanes || f + 1 == n_frames) {
      bands.energies(energy.data());
      block(first, lane, static_cast<const f32x4*>(energy.data()));
      first = f + 1;
      lane = 0;
    }
  });
}

template <class Block>
void mel_energy_blocks(const float* x, size_t n_frames, size_t hop, std::span<const float> window,
                       MelBands& bands, Block&& block) {
  mel_energy_blocks(n_frames, window, [x, hop](size_t f) { return x + f * hop; }, bands, block);
}

// Lanes 0 .. count-1 of column j of the block into rows first .. first+count-1 of `out`.
inline void scatter(Matrix& out, size_t first, size_t count, size_t j, f32x4 v) {
  float* cell = out.data.data() + first * out.cols + j;
  for (size_t lane = 0; lane < count; ++lane) cell[lane * out.cols] = v[lane];
}

Matrix no_frames(size_t cols) { return Matrix{{}, 0, cols}; }

Matrix allocate(size_t rows, size_t cols, const char* what) {
  check_buffer(saturating_product(rows, cols), what);
  return Matrix{std::vector<float>(rows * cols), rows, cols};
}

// Mirror index into a signal of `len` samples (len >= 1) for any position, without repeating
// the edge samples: ..., x[2], x[1], | x[0], ..., x[len-1], | x[len-2], x[len-3], ...
// Positions further out than the signal is long keep reflecting back and forth.
size_t mirror(int64_t j, size_t len) {
  if (len == 1) return 0;
  const int64_t period = 2 * static_cast<int64_t>(len - 1);
  int64_t r = j % period;
  if (r < 0) r += period;
  return static_cast<size_t>(r < static_cast<int64_t>(len) ? r : period - r);
}

}  // namespace

float hz_to_mel(float hz) {
  if (hz >= 1000.0f) return std::log(hz / 1000.0f) / kLogStep + kMelBreak;
  return hz / kHzPerMel;
}

float mel_to_hz(float mel) {
  if (mel >= kMelBreak) return 1000.0f * std::exp((mel - kMelBreak) * kLogStep);
  return mel * kHzPerMel;
}

std::vector<float> slaney_mel_filterbank(size_t n_mels, size_t n_fft, float sample_rate,
                                         float f_min, float f_max) {
  const size_t n_bins = n_fft / 2 + 1;
  check_buffer(saturating_product(n_mels, n_bins), "mel filterbank");
  const float mel_lo = hz_to_mel(f_min);
  const float mel_hi = hz_to_mel(f_max);
  std::vector<float> edges(n_mels + 2);
  for (size_t i = 0; i < edges.size(); ++i)
    edges[i] = mel_to_hz(mel_lo + ((mel_hi - mel_lo) * static_cast<float>(i)) / static_cast<float>(n_mels + 1));

  std::vector<float> bank(n_mels * n_bins);
  for (size_t j = 0; j < n_mels; ++j) {
    const float lower = edges[j], centre = edges[j + 1], upper = edges[j + 2];
    const float rise = std::max(centre - lower, 1e-12f);
    const float fall = std::max(upper - centre, 1e-12f);
    const float area = 2.0f / std::max(upper - lower, 1e-12f);
    float* row = bank.data() + j * n_bins;
    for (size_t k = 0; k < n_bins; ++k) {
      // rate * k / n_fft: right for odd FFT lengths too.
      const float f = (sample_rate * static_cast<float>(k)) / static_cast<float>(n_fft);
      if (!(lower < f && f < upper)) continue;
      row[k] = (f <= centre ? (f - lower) / rise : (upper - f) / fall) * area;
    }
  }
  return bank;
}

Matrix log_mel(std::span<const float> samples, uint32_t sample_rate, size_t n_fft,
               size_t hop_length, size_t n_mels, float f_min, float f_max) {
  check(sample_rate > 0 && n_fft > 0 && hop_length > 0 && n_mels > 0 && f_max > f_min,
        "assertion failed: sample_rate > 0 && n_fft > 0 && hop_length > 0 && n_mels > 0 && f_max > f_min");
  check_buffer(n_mels, "n_mels");
  const size_t n_frames = stft::frame_count(samples.size(), n_fft, hop_length);
  if (n_frames == 0) return no_frames(n_mels);
  check_frame_length(n_fft, "n_fft");

  MelBands bands(n_mels, n_fft, static_cast<float>(sample_rate), f_min, f_max);
  const std::vector<float> window = windowing::hann(n_fft);
  Matrix out = allocate(n_frames, n_mels, "log-mel result");
  mel_energy_blocks(samples.data(), n_frames, hop_length, window, bands,
                    [&](size_t first, size_t count, const f32x4* energy) {
                      for (size_t j = 0; j < n_mels; ++j) scatter(out, first, count, j, simd::ln(energy[j] + 1e-10f));
                    });
  return out;
}

Matrix mfcc(std::span<const float> samples, uint32_t sample_rate, size_t n_mels, size_t n_mfcc,
            float frame_size_seconds, float hop_seconds, float f_min, float f_max) {
  check(sample_rate > 0, "assertion failed: sample_rate > 0");
  check(frame_size_seconds > 0.0f, "assertion failed: frame_size_seconds > 0.0");
  check(hop_seconds > 0.0f, "assertion failed: hop_seconds > 0.0");
  if (n_mels < n_mfcc) assertion_failed(fmt::format("n_mels ({}) must be >= n_mfcc ({})", n_mels, n_mfcc));
  check(n_mfcc > 0, "assertion failed: n_mfcc > 0");
  check(f_max > f_min, "assertion failed: f_max > f_min");
  const float rate = static_cast<float>(sample_rate);
  check_grid_seconds("mfcc", "frame_size_seconds", frame_size_seconds, rate);
  check_grid_seconds("mfcc", "hop_seconds", hop_seconds, rate);
  // Mel edges below 0 Hz or at an infinity are no band of the spectrum.
  check_frequency("mfcc", "f_min", f_min);
  refusal::require_finite("mfcc", "f_max", f_max);
  check_buffer(n_mels, "n_mels");

  const size_t frame = base::round_to<size_t>(frame_size_seconds * rate);
  const size_t hop = base::round_to<size_t>(hop_seconds * rate);
  if (frame == 0 || hop == 0 || frame > samples.size()) return no_frames(n_mfcc);
  const size_t n_frames = stft::frame_count(samples.size(), frame, hop);
  check_frame_length(frame, "MFCC frame length");
  check_buffer(saturating_product(n_mfcc, n_mels), "DCT matrix");

  MelBands bands(n_mels, frame, rate, f_min, f_max);
  const std::vector<float> window = windowing::hann(frame);
  // Orthonormal DCT-II, row i and column k at dct[i * n_mels + k].
  std::vector<float> dct(n_mfcc * n_mels);
  const float m = static_cast<float>(n_mels);
  const float s0 = std::sqrt(1.0f / m), s = std::sqrt(2.0f / m);
  for (size_t i = 0; i < n_mfcc; ++i)
    for (size_t k = 0; k < n_mels; ++k)
      dct[i * n_mels + k] = (i == 0 ? s0 : s) *
                            std::cos(((static_cast<float>(i) * 3.1415927f) * (static_cast<float>(k) + 0.5f)) / m);

  Matrix out = allocate(n_frames, n_mfcc, "MFCC result");
  std::vector<f32x4> log_mel(n_mels);
  mel_energy_blocks(samples.data(), n_frames, hop, window, bands,
                    [&](size_t first, size_t count, const f32x4* energy) {
                      for (size_t k = 0; k < n_mels; ++k) log_mel[k] = simd::ln(energy[k] + 1e-10f);
                      for (size_t i = 0; i < n_mfcc; ++i) {
                        const float* row = dct.data() + i * n_mels;
                        f32x4 sum{};
                        for (size_t k = 0; k < n_mels; ++k) sum = sum + row[k] * log_mel[k];
                        scatter(out, first, count, i, sum);
                      }
                    });
  return out;
}

Matrix log_mel_whisper(std::span<const float> samples, uint32_t sample_rate, size_t n_fft,
                       size_t hop_length, size_t n_mels, std::optional<size_t> target_frames) {
  check(sample_rate > 0 && n_fft > 0 && hop_length > 0 && n_mels > 0,
        "assertion failed: sample_rate > 0 && n_fft > 0 && hop_length > 0 && n_mels > 0");
  check_buffer(n_mels, "n_mels");
  check_buffer(n_fft, "n_fft");
  const size_t p = n_fft / 2;

  // The signal: the samples, or exactly target_frames * hop_length of them (cut or zero-padded).
  size_t len = samples.size();
  if (target_frames) {
    len = saturating_product(*target_frames, hop_length);
    check_buffer(len, "target_frames * hop_length");
  }
  size_t n_frames = 0;
  if (target_frames) {
    n_frames = *target_frames;
  } else if (len > p) {
    const size_t raw = (len + 2 * p - n_fft) / hop_length + 1;  // the last frame is dropped
    n_frames = raw < 2 ? 0 : raw - 1;
  }
  if (n_frames == 0) return no_frames(n_mels);
  // With target_frames the frames may be far longer than the signal; every buffer below scales
  // with n_fft, so it is bounded before any is allocated.
  check_frame_length(n_fft, "n_fft");
  check_buffer(saturating_product(n_frames, n_mels), "log-mel result");
  const float rate = static_cast<float>(sample_rate);
  MelBands bands(n_mels, n_fft, rate, 0.0f, rate * 0.5f);

  // Frame f covers positions f * hop - p .. + n_fft of the signal, reflected at both ends without
  // repeating the edge samples. Frames inside the given samples are read in place; the others
  // are assembled. With target_frames every requested frame is computed: a signal too short to
  // reflect p samples once keeps reflecting (as NumPy's "reflect" padding does), where the frame
  // count would otherwise collapse to zero.
  const size_t given = std::min(len, samples.size());
  std::vector<float> assembled(n_fft);
  auto frame_at = [&](size_t f) -> const float* {
    const int64_t start = static_cast<int64_t>(f * hop_length) - static_cast<int64_t>(p);
    if (start >= 0 && static_cast<size_t>(start) + n_fft <= given) return samples.data() + start;
    for (size_t i = 0; i < n_fft; ++i) {
      const int64_t j = start + static_cast<int64_t>(i);
      const size_t at = j >= 0 && static_cast<size_t>(j) < len ? static_cast<size_t>(j) : mirror(j, len);
      assembled[i] = at < given ? samples[at] : 0.0f;  // zero padding up to target_frames
    }
    return assembled.data();
  };

  const std::vector<float> window = windowing::hann_periodic(n_fft);
  Matrix out = allocate(n_frames, n_mels, "log-mel result");
  // log10 as ln times log10(e); energies at or below the 1e-10 floor (NaN included) take the
  // floor's own logarithm exactly.
  const float floor_log = std::log10(1e-10f);
  f32x4 largest = simd::splat(-std::numeric_limits<float>::infinity());
  mel_energy_blocks(n_frames, window, frame_at, bands,
                    [&](size_t first, size_t count, const f32x4* energy) {
                      for (size_t j = 0; j < n_mels; ++j) {
                        const f32x4 e = energy[j];
                        f32x4 v = simd::select(e > 1e-10f, simd::ln(simd::max_or(e, simd::splat(1e-10f))) * 0.43429448f,
                                            simd::splat(floor_log));
                        for (size_t lane = count; lane < kLanes; ++lane) v[lane] = floor_log;
                        largest = simd::max_or(largest, v);
                        scatter(out, first, count, j, v);
                      }
                    });
  float top = largest[0];
  for (size_t lane = 1; lane < kLanes; ++lane) top = std::max(top, largest[lane]);
  const float floor = top - 8.0f;
  float* v = out.data.data();
  for (size_t i = 0; i < out.data.size(); ++i) v[i] = ((v[i] > floor ? v[i] : floor) + 4.0f) * 0.25f;
  return out;
}

}  // namespace vonel::dsp::mfcc
