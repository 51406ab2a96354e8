#include "dsp/formants.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

#include "base/numeric.hpp"
#include "dsp/resample.hpp"
#include "dsp/roots.hpp"
#include "dsp/stft.hpp"
#include "dsp/windowing.hpp"
#include "error/error.hpp"

namespace vonel::dsp::formants {

namespace {

constexpr double kPi = 3.141592653589793;
// Roots this close to the unit circle are not resonances (and give no usable bandwidth).
constexpr double kMaxRootMagnitude = 0.999999999;

struct Candidate {
  float frequency;
  float bandwidth;
};

}  // namespace

uint32_t analysis_rate(uint32_t sample_rate, size_t n_formants) {
  // 2 kCeilingPerFormantHz n in 64 bits, compared before it can wrap.
  const uint64_t per_formant = 2 * uint64_t{kCeilingPerFormantHz};
  if (n_formants >= sample_rate / per_formant + 1) return sample_rate;
  return static_cast<uint32_t>(per_formant * n_formants);
}

size_t default_lpc_order(size_t n_formants) {
  // 2 n + 2 saturates, so that an absurd n_formants asks for an order no frame can hold.
  const size_t max_n = (SIZE_MAX - 2) / 2;
  return n_formants > max_n ? SIZE_MAX : 2 * n_formants + 2;
}

std::vector<FormantFrame> formants(std::span<const float> samples, uint32_t sample_rate,
                                   const FormantParams& params) {
  check(sample_rate > 0, "formants: sample_rate must be > 0");
  check(params.frame_size_seconds > 0.0f, "formants: frame_size_seconds must be > 0");
  check(params.hop_seconds > 0.0f, "formants: hop_seconds must be > 0");
  check(params.n_formants > 0, "formants: n_formants must be > 0");

  const size_t order = params.lpc_order ? *params.lpc_order : default_lpc_order(params.n_formants);
  const float rate = static_cast<float>(sample_rate);
  const size_t frame = base::round_to<size_t>(params.frame_size_seconds * rate);
  const size_t hop = base::round_to<size_t>(params.hop_seconds * rate);
  const size_t n = samples.size();
  if (frame == 0 || frame > n || hop == 0) return {};

  // The frame as fitted: the windowed frame itself, or its resampling to the analysis rate. The
  // window goes on first, so that the resampler's periodic extension joins two zeros rather than
  // the frame's two ends. The analysed frame spans the frame's own duration, so its rate is
  // sample_rate times analysed / frame (within a sample per frame of the analysis rate).
  const uint32_t band_rate = analysis_rate(sample_rate, params.n_formants);
  size_t analysed = frame;
  if (band_rate < sample_rate) {
    const std::optional<size_t> m = resampled_length(frame, sample_rate, band_rate);
    if (!m) return {};  // the frame leaves fewer than 2 samples in the band
    analysed = *m;
  }
  if (order >= analysed) return {};
  std::optional<FrameResampler> resampler;
  if (analysed != frame) resampler.emplace(frame, analysed);

  const std::vector<float> window = windowing::hann(frame);
  const size_t n_frames = stft::frame_count(n, frame, hop);
  std::vector<FormantFrame> out;
  out.reserve(n_frames);

  const double rate64 = static_cast<double>(sample_rate);
  const double half_frame = static_cast<double>(frame) / (2.0 * rate64);
  const double fitted_rate =
      resampler ? rate64 * static_cast<double>(analysed) / static_cast<double>(frame) : rate64;
  const float nyquist_limit = static_cast<float>(fitted_rate) * 0.5f - 50.0f;
  // The coefficient is the first difference's at the rate of the fit: 0.97 is a pre-emphasis from
  // 53 Hz at 11 kHz, whatever the signal's rate. At the signal's own rate, the filter whose zero
  // lies at the same frequency in Hz has the coefficient raised to the ratio of the rates (its
  // sign kept); the same coefficient where nothing is resampled.
  const double given = static_cast<double>(params.pre_emphasis);
  const double raised = std::copysign(std::pow(std::fabs(given), fitted_rate / rate64), given);
  const float pe = resampler ? static_cast<float>(raised) : params.pre_emphasis;

  std::vector<float> buffer(frame);
  std::vector<float> band(resampler ? analysed : 0);
  std::vector<double> polynomial(order + 1);
  std::vector<std::complex<double>> roots;
  std::vector<Candidate> kept;
  kept.reserve(order);
  lpc::Fitter fitter;
  roots::RootFinder finder;

  for (size_t j = 0; j < n_frames; ++j) {
    const size_t start = j * hop;
    const float* x = samples.data() + start;
    FormantFrame& result = out.emplace_back();
    result.time_seconds = half_frame + static_cast<double>(start) / rate64;

    // Each frame's first sample is taken without its predecessor, so that a frame depends only
    // on its own samples.
    if (pe == 0.0f) {
      for (size_t i = 0; i < frame; ++i) buffer[i] = x[i] * window[i];
    } else {
      buffer[0] = x[0] * window[0];
      for (size_t i = 1; i < frame; ++i) buffer[i] = (x[i] - pe * x[i - 1]) * window[i];
    }

    if (resampler) resampler->resample(buffer, band);
    const std::span<const float> fitted = resampler ? band : buffer;
    if (fitter.fit(params.method, fitted, order) != lpc::Fitter::Status::Ok) continue;
    // z^p + a1 z^(p-1) + ... + ap, in ascending powers.
    const std::span<const float> a = fitter.coefficients();
    for (size_t k = 0; k < order; ++k) polynomial[k] = a[order - 1 - k];
    polynomial[order] = 1.0;
    if (!finder.find(polynomial, roots)) continue;

    kept.clear();
    for (const std::complex<double>& z : roots) {
      const double magnitude = std::hypot(z.real(), z.imag());
      if (!(magnitude < kMaxRootMagnitude)) continue;
      const double angle = std::atan2(z.imag(), z.real());
      if (!(angle > 0.0)) continue;
      const float frequency = static_cast<float>(angle * fitted_rate / (2.0 * kPi));
      const float bandwidth = static_cast<float>(-std::log(magnitude) * fitted_rate / kPi);
      if (frequency <= nyquist_limit && frequency >= params.min_frequency_hz &&
          bandwidth <= params.max_bandwidth_hz)
        kept.push_back({frequency, bandwidth});
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Candidate& l, const Candidate& r) { return l.frequency < r.frequency; });
    const size_t count = std::min(kept.size(), params.n_formants);
    result.frequencies.resize(count);
    result.bandwidths.resize(count);
    for (size_t i = 0; i < count; ++i) {
      result.frequencies[i] = kept[i].frequency;
      result.bandwidths[i] = kept[i].bandwidth;
    }
  }
  return out;
}

}  // namespace vonel::dsp::formants
