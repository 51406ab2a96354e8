#include "dsp/formants.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

#include "base/numeric.hpp"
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

size_t default_lpc_order(uint32_t sample_rate, size_t n_formants) {
  // 2 n + 2 saturates, so that an absurd n_formants asks for an order no frame can hold.
  const size_t max_n = (SIZE_MAX - 2) / 2;
  const size_t per_formant = n_formants > max_n ? SIZE_MAX : 2 * n_formants + 2;
  // round(sr / 1000) with halves away from zero, in integers (exact for every rate).
  const size_t per_khz = (static_cast<size_t>(sample_rate) + 500) / 1000 + 2;
  return std::max(per_formant, per_khz);
}

std::vector<FormantFrame> formants(std::span<const float> samples, uint32_t sample_rate,
                                   const FormantParams& params) {
  check(sample_rate > 0, "formants: sample_rate must be > 0");
  check(params.frame_size_seconds > 0.0f, "formants: frame_size_seconds must be > 0");
  check(params.hop_seconds > 0.0f, "formants: hop_seconds must be > 0");
  check(params.n_formants > 0, "formants: n_formants must be > 0");

  const size_t order = params.lpc_order ? *params.lpc_order : default_lpc_order(sample_rate, params.n_formants);
  const float rate = static_cast<float>(sample_rate);
  const size_t frame = base::round_to<size_t>(params.frame_size_seconds * rate);
  const size_t hop = base::round_to<size_t>(params.hop_seconds * rate);
  const size_t n = samples.size();
  if (frame == 0 || frame > n || hop == 0 || order >= frame) return {};

  const std::vector<float> window = windowing::hann(frame);
  const size_t n_frames = stft::frame_count(n, frame, hop);
  std::vector<FormantFrame> out;
  out.reserve(n_frames);

  const double rate64 = static_cast<double>(sample_rate);
  const double half_frame = static_cast<double>(frame) / (2.0 * rate64);
  const float nyquist_limit = rate * 0.5f - 50.0f;
  const float pe = params.pre_emphasis;

  std::vector<float> buffer(frame);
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

    if (fitter.fit(params.method, buffer, order) != lpc::Fitter::Status::Ok) continue;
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
      const float frequency = static_cast<float>(angle * rate64 / (2.0 * kPi));
      const float bandwidth = static_cast<float>(-std::log(magnitude) * rate64 / kPi);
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
