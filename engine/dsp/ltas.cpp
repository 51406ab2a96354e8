#include "dsp/ltas.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/number_text.hpp"
#include "dsp/limits.hpp"
#include "error/refusal.hpp"
#include "base/numeric.hpp"
#include "dsp/stft.hpp"
#include "dsp/windowing.hpp"

namespace vonel::dsp::ltas {

namespace {

constexpr size_t kFrame = 2048;
constexpr size_t kHop = 1024;
// The level of a band that no FFT bin falls into.
constexpr float kEmptyBandDb = -296.98972f;

struct BandRange {
  size_t first, end;
};

// A method's band edges are frequencies: finite, not below 0 (a range that is empty or reversed
// holds no band, and reads as the methods say).
void check_edges(std::string_view method, std::initializer_list<std::pair<std::string_view, float>> edges) {
  for (const auto& [name, f] : edges) check_frequency(method, name, f);
}

BandRange bands_of(const Ltas& l, float lo, float hi) {
  const size_t first = base::saturating_cast<size_t>(std::floor(lo / l.bin_hz));
  const size_t end = std::min(base::saturating_cast<size_t>(std::ceil(hi / l.bin_hz)), l.levels_db.size());
  return {first, std::max(first, end)};
}

// The centre of band b in kHz.
double centre_khz(const Ltas& l, size_t b) {
  return static_cast<double>(l.bin_hz) * static_cast<double>(static_cast<float>(b) + 0.5f) / 1000.0;
}

// Mean linear power of the bands covering [lo, hi), at least 1e-30 (also for an empty range).
double mean_power(const Ltas& l, float lo, float hi) {
  const BandRange r = bands_of(l, lo, hi);
  if (r.first == r.end) return 1e-30;
  double sum = 0.0;
  for (size_t b = r.first; b < r.end; ++b) sum += std::pow(10.0, static_cast<double>(l.levels_db[b]) / 10.0);
  return std::max(sum / static_cast<double>(r.end - r.first), 1e-30);
}

}  // namespace

Ltas ltas(std::span<const float> samples, uint32_t sample_rate, float bin_hz) {
  refusal::require_positive("ltas", "bin_hz", bin_hz);
  const float rate = static_cast<float>(sample_rate);
  // A band narrower than the spectrum's bin spacing holds no bin at all, most of the time: its
  // "level" would be the floor of the logarithm, and a tilt fitted through such bands measures
  // where the empty ones lie (a clean vowel at 22.05 kHz: -0.38 dB/kHz at 1 Hz bands, -4.3 at
  // 100 Hz). From the spacing up every band holds at least one bin.
  const float bin_spacing = rate * 0.00048828125f;  // rate / 2048
  if (bin_hz < bin_spacing)
    refusal::refuse("ltas", "bin_hz",
                    fmt::format("at least the bin spacing of the {}-point spectrum, {} Hz at {} Hz", kFrame,
                                base::shortest(bin_spacing), sample_rate),
                    bin_hz);
  Ltas result;
  result.sample_rate = sample_rate;
  result.bin_hz = bin_hz;
  const size_t n = samples.size();
  if (n < kFrame) return result;

  const size_t n_bands = base::saturating_cast<size_t>(std::ceil((rate * 0.5f) / bin_hz));
  check_buffer(n_bands, "ltas band count");

  const size_t n_frames = stft::frame_count(n, kFrame, kHop);
  const std::vector<float> window = windowing::hann(kFrame);
  constexpr size_t n_bins = kFrame / 2 + 1;
  std::vector<double> power(n_bins, 0.0);
  stft::for_each_spectrum(samples.data(), n_frames, kHop, window,
                          [&](size_t, const std::complex<float>* bins) {
                            for (size_t k = 0; k < n_bins; ++k) {
                              const float re = bins[k].real(), im = bins[k].imag();
                              power[k] += static_cast<double>(re * re + im * im);
                            }
                          });

  // The band of a bin never decreases with the bin, so each band's bins form one run: the levels
  // are the only buffer that grows with the band count.
  auto band_of = [&](size_t k) { return base::saturating_cast<size_t>((bin_spacing * static_cast<float>(k)) / bin_hz); };
  result.levels_db.assign(n_bands, kEmptyBandDb);
  for (size_t k = 0; k < n_bins;) {
    const size_t b = band_of(k);
    if (b >= n_bands) break;
    double sum = 0.0;
    size_t count = 0;
    for (; k < n_bins && band_of(k) == b; ++k, ++count) sum += power[k] / static_cast<double>(n_frames);
    result.levels_db[b] = 10.0f * static_cast<float>(std::log10(sum / static_cast<double>(count) + 1e-30));
  }
  return result;
}

float Ltas::alpha_ratio() const {
  const float nyquist = static_cast<float>(sample_rate) * 0.5f;
  return static_cast<float>(10.0 * std::log10(mean_power(*this, 1000.0f, nyquist) / mean_power(*this, 0.0f, 1000.0f)));
}

float Ltas::slope(float low_lo, float low_hi, float high_lo, float high_hi) const {
  check_edges("slope", {{"low_lo", low_lo}, {"low_hi", low_hi}, {"high_lo", high_lo}, {"high_hi", high_hi}});
  return static_cast<float>(10.0 * std::log10(mean_power(*this, high_lo, high_hi) / mean_power(*this, low_lo, low_hi)));
}

float Ltas::tilt(float f_lo, float f_hi) const {
  check_edges("tilt", {{"f_lo", f_lo}, {"f_hi", f_hi}});
  const BandRange r = bands_of(*this, f_lo, f_hi);
  const size_t count = r.end - r.first;
  if (count < 2) return 0.0f;
  double mean_x = 0.0, mean_y = 0.0;
  for (size_t b = r.first; b < r.end; ++b) {
    mean_x += centre_khz(*this, b);
    mean_y += static_cast<double>(levels_db[b]);
  }
  mean_x /= static_cast<double>(count);
  mean_y /= static_cast<double>(count);
  double covariance = 0.0, variance = 0.0;
  for (size_t b = r.first; b < r.end; ++b) {
    const double dx = centre_khz(*this, b) - mean_x;
    covariance += dx * (static_cast<double>(levels_db[b]) - mean_y);
    variance += dx * dx;
  }
  if (std::abs(variance) < 1e-12) return 0.0f;
  return static_cast<float>(covariance / variance);
}

float Ltas::trend_slope(float fit_lo, float fit_hi, float low_lo, float low_hi, float high_lo,
                        float high_hi) const {
  // The line through every band (its level at 0 Hz left out: slope() takes a difference).
  const double per_khz = static_cast<double>(tilt(fit_lo, fit_hi));
  Ltas line = *this;
  for (size_t b = 0; b < line.levels_db.size(); ++b)
    line.levels_db[b] = static_cast<float>(per_khz * centre_khz(*this, b));
  return line.slope(low_lo, low_hi, high_lo, high_hi);
}

}  // namespace vonel::dsp::ltas
