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
#include "error/refusal.hpp"

namespace vonel::dsp::formants {

namespace {

constexpr double kPi = 3.141592653589793;
// Roots this close to the unit circle are not resonances (and give no usable bandwidth).
constexpr double kMaxRootMagnitude = 0.999999999;

// The window of the fit: a Gaussian that falls to e^-12 at the ends of its n samples, less that
// value and scaled back to a peak of 1 (it reaches 0 at the ends, and its side lobes lie below
// -120 dB). Over the span of twice the frame its effective length is about the frame's, as in
// Praat's Burg tracker, whose readings of recorded vowels this one follows (see formants()).
std::vector<float> falling_to_zero(size_t n) {
  // exp(-12 u^2), u from -1 to 1 over the window: sigma = (n / 2) / sqrt(24).
  std::vector<float> w =
      windowing::gaussian(n, static_cast<float>(static_cast<double>(n) / (2.0 * std::sqrt(24.0))));
  const float edge = static_cast<float>(std::exp(-12.0));
  for (float& v : w) v = (v - edge) / (1.0f - edge);
  return w;
}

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
  // 2 n saturates, so that an absurd n_formants asks for an order no frame can hold.
  return n_formants > SIZE_MAX / 2 ? SIZE_MAX : 2 * n_formants;
}

size_t analysis_span(size_t frame) { return frame + 2 * (frame / 2); }

void check_params(uint32_t sample_rate, const FormantParams& params) {
  check(sample_rate > 0, "formants: sample_rate must be > 0");
  check(params.frame_size_seconds > 0.0f, "formants: frame_size_seconds must be > 0");
  check(params.hop_seconds > 0.0f, "formants: hop_seconds must be > 0");
  check(params.n_formants > 0, "formants: n_formants must be > 0");
  refusal::require_finite("formants", "frame_size_seconds", params.frame_size_seconds);
  refusal::require_finite("formants", "hop_seconds", params.hop_seconds);
  refusal::require_finite("formants", "pre_emphasis", params.pre_emphasis);
  if (!(params.max_bandwidth_hz > 0.0f))
    refusal::refuse("formants", "max_bandwidth_hz", "above 0", params.max_bandwidth_hz);
  refusal::require_finite("formants", "min_frequency_hz", params.min_frequency_hz);
}

std::vector<FormantFrame> formants(std::span<const float> samples, uint32_t sample_rate,
                                   const FormantParams& params) {
  check_params(sample_rate, params);

  const size_t order = params.lpc_order ? *params.lpc_order : default_lpc_order(params.n_formants);
  const float rate = static_cast<float>(sample_rate);
  const size_t frame = base::round_to<size_t>(params.frame_size_seconds * rate);
  const size_t hop = base::round_to<size_t>(params.hop_seconds * rate);
  const size_t n = samples.size();
  if (frame == 0 || frame > n || hop == 0) return {};

  // The samples fitted: the span around the frame, as it is or resampled to the analysis rate.
  // The span's own rate is sample_rate times fitted / span (within a sample per span of the
  // analysis rate). Its periodic extension joins the span's two ends, and the resampling rings
  // where they differ; that ringing falls off away from the ends, where the window below is
  // already small.
  const size_t span = analysis_span(frame);
  const uint32_t band_rate = analysis_rate(sample_rate, params.n_formants);
  size_t fitted_length = span;
  if (band_rate < sample_rate) {
    const std::optional<size_t> m = resampled_length(span, sample_rate, band_rate);
    if (!m) return {};  // the span leaves fewer than 2 samples in the band
    fitted_length = *m;
  }
  if (order >= fitted_length) return {};
  std::optional<FrameResampler> resampler;
  if (fitted_length != span) resampler.emplace(span, fitted_length);

  const std::vector<float> window = falling_to_zero(fitted_length);
  const size_t n_frames = stft::frame_count(n, frame, hop);
  std::vector<FormantFrame> out;
  out.reserve(n_frames);

  const double rate64 = static_cast<double>(sample_rate);
  const double half_frame = static_cast<double>(frame) / (2.0 * rate64);
  const double fitted_rate =
      resampler ? rate64 * static_cast<double>(fitted_length) / static_cast<double>(span) : rate64;
  const float nyquist_limit = static_cast<float>(fitted_rate) * 0.5f - 50.0f;
  const float pe = params.pre_emphasis;
  const size_t reach = (span - frame) / 2;  // samples of the span before the frame's start

  std::vector<float> buffer(span);
  std::vector<float> band(resampler ? fitted_length : 0);
  std::vector<double> polynomial(order + 1);
  std::vector<std::complex<double>> roots;
  std::vector<Candidate> kept;
  kept.reserve(order);
  lpc::Fitter fitter;
  roots::RootFinder finder;

  for (size_t j = 0; j < n_frames; ++j) {
    const size_t start = j * hop;
    FormantFrame& result = out.emplace_back();
    result.time_seconds = half_frame + static_cast<double>(start) / rate64;

    // The span, zeros where it reaches beyond the signal.
    const size_t first = start > reach ? start - reach : 0;  // the span's first sample inside
    const size_t skipped = first + reach - start;             // its samples before the signal
    const size_t inside = std::min(span - skipped, n - first);
    std::fill(buffer.begin(), buffer.begin() + skipped, 0.0f);
    std::copy(samples.begin() + first, samples.begin() + first + inside, buffer.begin() + skipped);
    std::fill(buffer.begin() + skipped + inside, buffer.end(), 0.0f);

    if (resampler) resampler->resample(buffer, band);
    const std::span<float> fitted = resampler ? std::span<float>(band) : std::span<float>(buffer);
    // Pre-emphasis at the rate of the fit (its response over the band is the first difference's
    // there, whatever the signal's rate), then the window. The span's first sample is taken
    // without its predecessor, so that a frame depends only on the samples of its span.
    for (size_t i = fitted.size() - 1; i > 0; --i)
      fitted[i] = (fitted[i] - pe * fitted[i - 1]) * window[i];
    fitted[0] *= window[0];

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
