// The frame grid, the Hann window and the FFT autocorrelation shared by the trackers.
#include <algorithm>
#include <cmath>
#include <string>

#include "dsp/numeric.hpp"
#include "error/error.hpp"
#include "dsp/windowing.hpp"
#include "dsp/limits.hpp"
#include "pitch/internal.hpp"

namespace vonel::pitch {

namespace detail {

size_t samples_of(float value) { return dsp::round_to<size_t>(value); }

void check_floor(const char* tracker, float min_freq_hz) {
  if (min_freq_hz < kLowestFloorHz)
    assertion_failed(std::string(tracker) + ": min_freq_hz must be at least 10 Hz");
}

FrameGrid frame_grid(size_t n, float sr, const PitchParams& params, size_t frame_len) {
  FrameGrid g;
  g.frame_len = frame_len;
  g.hop_len = samples_of(params.hop_size_seconds * sr);
  g.lag_min = samples_of(sr / params.max_freq_hz);
  g.lag_max = samples_of(sr / params.min_freq_hz);
  if (n >= frame_len && g.hop_len != 0 && g.lag_min != 0 && g.lag_min < g.lag_max)
    g.n_frames = (n - frame_len) / g.hop_len + 1;
  // A frame longer than the signal yields no frame and costs nothing; one that is analysed must
  // fit the frame length limit before any buffer is sized from it.
  if (g.n_frames > 0) dsp::check_frame_length(frame_len, "pitch frame length");
  return g;
}

FrameAutocorr::FrameAutocorr(size_t n, size_t max_lag) : n_(n) {
  if (n == 0) {
    out_.assign(1, 0.0f);
    return;
  }
  m_ = std::min(max_lag, n - 1);
  fft_len_ = 1;
  while (fft_len_ <= n + m_) fft_len_ *= 2;
  fwd_ = &dsp::fft::RealForward32::get(fft_len_);
  inv_ = &dsp::fft::RealInverse32::get(fft_len_);
  // The plans' buffers are shared with every other user of this length on the thread.
  std::fill(fwd_->in(), fwd_->in() + fft_len_, 0.0f);
  out_.resize(m_ + 1);
}

const float* FrameAutocorr::run() {
  if (n_ == 0) return out_.data();
  fwd_->execute();
  const std::complex<float>* bins = fwd_->out();
  std::complex<float>* power = inv_->in();
  const size_t n_bins = fft_len_ / 2 + 1;
  for (size_t k = 0; k < n_bins; ++k) {
    const float re = bins[k].real(), im = bins[k].imag();
    power[k] = {re * re + im * im, 0.0f};
  }
  inv_->execute();
  const float scale = 1.0f / static_cast<float>(fft_len_);
  const float* r = inv_->out();
  for (size_t k = 0; k <= m_; ++k) out_[k] = r[k] * scale;
  return out_.data();
}

WindowedAutocorr::WindowedAutocorr(size_t len, size_t max_lag)
    : w_(dsp::windowing::hann(len)),
      rw_(autocorr_full(w_, max_lag)),
      usable_(rw_[0] != 0.0f && !std::isnan(rw_[0])),
      len_(static_cast<float>(len)),
      ac_(len, max_lag) {}

const float* WindowedAutocorr::run(const float* frame) {
  const size_t n = w_.size();
  float sum = 0.0f;
  for (size_t j = 0; j < n; ++j) sum += frame[j];
  const float mean = sum / len_;
  float* y = ac_.input();
  for (size_t j = 0; j < n; ++j) y[j] = (frame[j] - mean) * w_[j];
  return ac_.run();
}

}  // namespace detail

std::vector<float> autocorr_full(std::span<const float> x, size_t max_lag) {
  detail::FrameAutocorr ac(x.size(), max_lag);
  if (!x.empty()) std::copy(x.begin(), x.end(), ac.input());
  const float* r = ac.run();
  return {r, r + ac.n_lags()};
}

}  // namespace vonel::pitch
