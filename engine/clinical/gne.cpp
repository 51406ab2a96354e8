// Glottal-to-noise excitation ratio: how far the Hilbert envelopes of distant frequency bands of
// the LPC residual rise and fall together (pulsed excitation) rather than independently (noise).
#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "clinical/centred.hpp"
#include "clinical/clinical.hpp"
#include "dsp/fft.hpp"
#include "dsp/limits.hpp"
#include "dsp/lpc.hpp"
#include "base/numeric.hpp"
#include "dsp/resample.hpp"
#include "error/error.hpp"
#include "error/refusal.hpp"
#include "base/text.hpp"

namespace vonel::clinical {

namespace {

EngineError gne_error(std::string reason) { return EngineError::unreliable("gne", std::move(reason)); }

// The most bands whose envelopes are compared. Every pair of distant bands costs a pass over the
// whole signal, so the work grows with the square of the band count: 256 bands (a shift of
// 15.7 Hz over the default bands of 1000 Hz at 10 kHz, finer than any published setting, 80 to
// 500 Hz) keep a second of speech within about a third of a second, where a shift of 1 Hz
// (4001 bands) took over four minutes. Finer shifts sample the same smooth dependence of the
// correlation on the bands' place more densely; they carry nothing the coarser one misses.
constexpr size_t kMaxBands = 256;

// The span of the band centres: from half a bandwidth up to the Nyquist frequency less half a
// bandwidth (negative when no band fits). Both widths are positive and finite.
double centre_span(float fs, const GneParams& p) {
  const float half = p.bandwidth_hz * 0.5f;
  const float limit = fs * 0.5f - half;
  return static_cast<double>(limit) - static_cast<double>(half);
}

// Refuses parameters that name no analysis: widths and a rate that are no positive number.
void check_parameters(const GneParams& p) {
  refusal::require_positive("gne", "bandwidth_hz", p.bandwidth_hz);
  refusal::require_positive("gne", "fshift_hz", p.fshift_hz);
  if (p.downsample_hz == 0) refusal::refuse("gne", "downsample_hz", "a positive rate", 0.0);
}

// Refuses a band shift so fine that the bands outnumber kMaxBands.
void check_band_count(const GneParams& p) {
  const double span = centre_span(static_cast<float>(p.downsample_hz), p);
  // the centres fshift apart in that span (none when it is negative)
  if (span >= 0.0 && std::floor(span / static_cast<double>(p.fshift_hz)) + 1.0 > static_cast<double>(kMaxBands)) {
    refusal::refuse("gne", "fshift_hz",
                    fmt::format("at least {} Hz with bands of {} Hz at {} Hz (at most {} bands)",
                                base::shortest(static_cast<float>(span / static_cast<double>(kMaxBands - 1))),
                                base::shortest(p.bandwidth_hz), p.downsample_hz, kMaxBands),
                    p.fshift_hz);
  }
}

// Band centres from half a bandwidth up, fshift apart, while the band fits below the Nyquist
// frequency (32-bit accumulation); at most kMaxBands of them (check_parameters).
std::vector<float> band_centres(float fs, const GneParams& p) {
  const float half = p.bandwidth_hz * 0.5f;
  const float limit = fs * 0.5f - half;
  std::vector<float> centres;
  for (float c = half; c <= limit && centres.size() <= kMaxBands; c += p.fshift_hz) centres.push_back(c);
  return centres;
}

}  // namespace

float gne(const audio::Audio& audio, const GneParams& params) {
  check_parameters(params);
  // Everything that the parameters, the resampled length or the rate rule out is refused before
  // any work. The resampled signal is transformed whole, as one frame, in several buffers of its
  // length: that length, which downsample_hz sets, is bounded. A length of none (fewer than 2
  // samples) is a signal too short.
  const size_t n =
      dsp::resampled_length(audio.n_frames(), audio.sample_rate, params.downsample_hz).value_or(0);
  if (n > dsp::kMaxFrameLength)
    throw gne_error(fmt::format("downsample_hz {} gives more than {} samples, the frame length limit",
                                params.downsample_hz, dsp::kMaxFrameLength));
  check_band_count(params);
  const size_t p = params.lpc_order;
  // n <= 4 p, written so that a huge order cannot overflow
  if (p >= (n + 3) / 4 || n < 256) throw gne_error("signal too short");
  // Upsampled, the signal carries nothing above its own Nyquist frequency. Two bands far enough
  // apart to be compared (centres half a bandwidth apart or more) cannot both reach below it
  // unless that frequency lies above half a bandwidth: at a lower rate every pair sets rounding
  // residue against signal, and the length of the upsampled signal, not the signal, sets the work.
  if (!dsp::upsampling_carries(audio.sample_rate, params.downsample_hz, params.bandwidth_hz / 2.0))
    throw gne_error(fmt::format("sample rate {} Hz too low for bands of {} Hz", audio.sample_rate,
                                base::shortest(params.bandwidth_hz)));
  const float fs = static_cast<float>(params.downsample_hz);
  const std::vector<float> centres = band_centres(fs, params);

  // The bins of each band: from lo to hi.
  const float half = params.bandwidth_hz * 0.5f;
  const float nf = static_cast<float>(n);
  const size_t nyquist = n / 2;
  std::vector<std::pair<size_t, size_t>> bands;
  size_t widest = 1;
  for (float c : centres) {
    const size_t lo = std::max<size_t>(base::round_to<size_t>((c - half) * nf / fs), 1);
    const size_t hi = std::min(base::round_to<size_t>((c + half) * nf / fs), nyquist);
    bands.emplace_back(lo, hi);
    if (hi >= lo) widest = std::max(widest, hi - lo + 1);
  }

  // The residual's transform and the bands' inverse transforms, made before the resampler's: at a
  // length the whole chirp takes (a prime, say) all three go through chirps of that length, which
  // share their set-ups while they are alive together (dsp/fft.hpp).
  std::optional<dsp::fft::RealForward32> forward;
  std::optional<dsp::fft::Complex32> inverse;
  if (centres.size() >= 2) {
    forward.emplace(n);
    inverse.emplace(n, true, widest);
  }

  // Without its offset: a constant would take a share of the inverse filter's fit.
  const audio::Samples mono = detail::centred_mono_samples(audio);
  const std::vector<float> y = dsp::resample_to_hz(mono, audio.sample_rate, params.downsample_hz);

  std::vector<float> a;
  try {
    a = dsp::lpc::autocorr_lpc(y, p).coefficients;
  } catch (const EngineError&) {
    throw gne_error("LPC inverse filter failed");
  }
  if (centres.size() < 2) throw gne_error("too few frequency bands");

  // Inverse filter: the residual e = A(z) y, the first p samples from the past that exists; its
  // transform (real, so the bins up to the Nyquist frequency are all there is).
  float* e = forward->in();
  for (size_t i = 0; i < n; ++i) {
    float acc = y[i];
    for (size_t k = 1; k <= std::min(p, i); ++k) acc += a[k - 1] * y[i - k];
    e[i] = acc;
  }
  forward->execute();
  const std::complex<float>* X = forward->out();

  // Hilbert envelope of each band: the band's positive frequencies doubled, the rest zero. An
  // envelope does not change when its band moves in frequency (the analytic signal only turns by
  // e^(2 pi i j lo / n)), so each band is moved to bin 0: the inverse transform then has only the
  // band's bins as inputs, which a length with a large prime factor turns into a convolution over
  // n plus the band's width rather than twice n (at a tenth of the band, about half the work).
  const float scale = 1.0f / nf;
  std::vector<std::vector<float>> envelopes;
  std::vector<double> means, squares;  // per band: mean, and sum of squared deviations from it
  envelopes.reserve(centres.size());
  for (const auto& [lo, hi] : bands) {
    std::complex<float>* Z = inverse->in();
    std::fill(Z, Z + widest, std::complex<float>{});
    for (size_t k = lo; k <= hi; ++k) Z[k - lo] = 2.0f * X[k];
    std::vector<float> env(n);
    inverse->execute_magnitudes(env.data(), scale);
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(env[i]);
    const double mean = sum / static_cast<double>(n);
    double sq = 0.0;
    for (float v : env) sq += (static_cast<double>(v) - mean) * (static_cast<double>(v) - mean);
    envelopes.push_back(std::move(env));
    means.push_back(mean);
    squares.push_back(sq);
  }

  float best = 0.0f;
  for (size_t i = 0; i < centres.size(); ++i) {
    for (size_t j = i + 1; j < centres.size(); ++j) {
      if (!(std::fabs(centres[i] - centres[j]) >= half)) continue;  // bands too close
      if (!(squares[i] > 0.0 && squares[j] > 0.0)) continue;
      const float* u = envelopes[i].data();
      const float* v = envelopes[j].data();
      double cross = 0.0;
      for (size_t k = 0; k < n; ++k)
        cross += (static_cast<double>(u[k]) - means[i]) * (static_cast<double>(v[k]) - means[j]);
      const float r = static_cast<float>(cross / (std::sqrt(squares[i]) * std::sqrt(squares[j])));
      best = std::max(best, r);
    }
  }
  return best;
}

}  // namespace vonel::clinical
