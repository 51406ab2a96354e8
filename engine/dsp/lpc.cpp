#include "dsp/lpc.hpp"

#include <utility>

#include <fmt/format.h>

#include "dsp/simd.hpp"
#include "error/error.hpp"
#include "error/refusal.hpp"

namespace vonel::dsp::lpc {

namespace {

// 2^-23, the 32-bit machine epsilon: the floor of a frame's autocorrelation energy, and, squared,
// the fraction of a frame's energy below which Burg's denominators count as zero.
constexpr double kEpsilon = 1.1920928955078125e-7;

}  // namespace

std::string_view keyword(LpcMethod method) {
  return method == LpcMethod::Burg ? "burg" : "autocorrelation";
}

std::optional<LpcMethod> method_of(std::string_view keyword) {
  if (keyword == "autocorrelation") return LpcMethod::Autocorrelation;
  if (keyword == "burg") return LpcMethod::Burg;
  return std::nullopt;
}

LpcMethod parse_method(std::string_view text) {
  if (const auto method = method_of(text)) return *method;
  throw EngineError::refused("unknown LPC method " + refusal::quoted_argument(text) + "; expected " +
                             std::string(kMethodKeywords));
}

Fitter::Status Fitter::fit(LpcMethod method, std::span<const float> samples, size_t order) {
  failed_order_ = 0;
  if (order == 0) return Status::ZeroOrder;
  if (samples.size() <= order) return Status::TooShort;
  a_.assign(order + 1, 0.0);
  a_[0] = 1.0;
  previous_.resize(order + 1);
  reflection_.resize(order);
  return method == LpcMethod::Burg ? burg(samples, order) : autocorrelation(samples, order);
}

void Fitter::finish(size_t order, double error) {
  coefficients_.resize(order);
  for (size_t j = 0; j < order; ++j) coefficients_[j] = static_cast<float>(a_[j + 1]);
  error_ = static_cast<float>(error);
}

// a'[j] = a[j] + k a[i - j] for j = 1 .. i - 1 and a'[i] = k, from the old coefficients.
static void step_up(std::vector<double>& a, std::vector<double>& previous, size_t i, double k) {
  for (size_t j = 1; j < i; ++j) previous[j] = a[j];
  for (size_t j = 1; j < i; ++j) a[j] = previous[j] + k * previous[i - j];
  a[i] = k;
}

Fitter::Status Fitter::autocorrelation(std::span<const float> x, size_t p) {
  const size_t n = x.size();
  r_.assign(p + 1, 0.0);
  // The product of two 32-bit floats is exact in 64 bits, so only the sums round.
  for (size_t k = 0; k <= p; ++k) {
    double sum = 0.0;
    for (size_t j = 0; j + k < n; ++j) sum += static_cast<double>(x[j]) * static_cast<double>(x[j + k]);
    r_[k] = sum;
  }
  if (!(r_[0] > kEpsilon)) return Status::ZeroEnergy;  // NaN samples are refused here too
  double e = r_[0];
  for (size_t i = 1; i <= p; ++i) {
    double acc = r_[i];
    for (size_t j = 1; j < i; ++j) acc += a_[j] * r_[i - j];
    const double k = -acc / e;
    reflection_[i - 1] = static_cast<float>(k);
    step_up(a_, previous_, i, k);
    e = e * (1.0 - k * k);
    if (!(e > 0.0)) {
      failed_order_ = i;
      return Status::Breakdown;
    }
  }
  finish(p, e);
  return Status::Ok;
}

namespace {

// Two doubles at a time in the loops below: the compiler leaves them in single steps at its
// default level.
using simd::f64x2;
using simd::load;
using simd::store;

// The sums of an order: num = sum of f[i] b[i - 1] and den = sum of f[i]^2 + b[i - 1]^2 over
// m <= i < n, in four running sums each (lane i mod 4 from m), so that the additions do not wait
// on one another: a frame of 550 samples at order 10 spent a quarter of the formant tracker's
// time in one chain of them.
void order_sums(const double* f, const double* b, size_t m, size_t n, double& num, double& den) {
  f64x2 num01{}, num23{}, den01{}, den23{};
  size_t i = m;
  for (; i + 4 <= n; i += 4) {
    const f64x2 f01 = load(f + i), f23 = load(f + i + 2);
    const f64x2 b01 = load(b + i - 1), b23 = load(b + i + 1);
    num01 += f01 * b01;
    num23 += f23 * b23;
    den01 += f01 * f01 + b01 * b01;
    den23 += f23 * f23 + b23 * b23;
  }
  double lanes_num[4] = {num01[0], num01[1], num23[0], num23[1]};
  double lanes_den[4] = {den01[0], den01[1], den23[0], den23[1]};
  for (size_t l = 0; i < n; ++i, ++l) {
    lanes_num[l] += f[i] * b[i - 1];
    lanes_den[l] += f[i] * f[i] + b[i - 1] * b[i - 1];
  }
  num = (lanes_num[0] + lanes_num[1]) + (lanes_num[2] + lanes_num[3]);
  den = (lanes_den[0] + lanes_den[1]) + (lanes_den[2] + lanes_den[3]);
}

// f[i] += k b[i - 1] and b_next[i] = k f[i] + b[i - 1] (f as it was), for m <= i < n.
void update(double* f, const double* b, double* b_next, size_t m, size_t n, double k) {
  const f64x2 k2 = f64x2{} + k;
  size_t i = m;
  for (; i + 2 <= n; i += 2) {
    const f64x2 fo = load(f + i), bo = load(b + i - 1);
    store(f + i, fo + k2 * bo);
    store(b_next + i, k2 * fo + bo);
  }
  for (; i < n; ++i) {
    const double fo = f[i], bo = b[i - 1];
    f[i] = fo + k * bo;
    b_next[i] = k * fo + bo;
  }
}

}  // namespace

Fitter::Status Fitter::burg(std::span<const float> x, size_t p) {
  const size_t n = x.size();
  forward_.resize(n);
  backward_.resize(n);
  next_backward_.resize(n);
  double energy = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double v = x[i];
    forward_[i] = v;
    backward_[i] = v;
    energy += v * v;
  }
  // Both floors are relative to the frame's own energy: absolute ones refuse every quiet
  // recording (a vowel below about -60 dBFS) and the well-predicted frames of a clean vowel at
  // high sample rates, whose denominators shrink with the prediction error. A frame has nothing
  // left to predict once its residual is down at the rounding of its 32-bit samples, an RMS of
  // 2^-23 of the frame's: a power of 2^-46 of its energy. (The residual of a clean vowel at
  // 44.1 kHz levels off about 1e-9 below its energy, under 2^-23.)
  if (!(energy > 0.0)) return Status::ZeroEnergy;  // all zeros, or NaN
  double e = energy / static_cast<double>(n);
  const double floor = kEpsilon * kEpsilon * energy;
  double* f = forward_.data();
  double* b = backward_.data();
  double* b_next = next_backward_.data();
  for (size_t m = 1; m <= p; ++m) {
    double num = 0.0, den = 0.0;
    order_sums(f, b, m, n, num, den);
    if (!(den > floor)) {
      failed_order_ = m;
      return Status::ZeroDenominator;
    }
    const double k = -2.0 * num / den;
    reflection_[m - 1] = static_cast<float>(k);
    step_up(a_, previous_, m, k);
    // The new backward errors go to a second buffer, so that the loop reads only values from
    // before this order and runs in vector steps; the next order reads b[i - 1] for i > m alone.
    update(f, b, b_next, m, n, k);
    std::swap(b, b_next);
    e = e * (1.0 - k * k);
    if (!(e > 0.0)) {
      failed_order_ = m;
      return Status::Breakdown;
    }
  }
  finish(p, e);
  return Status::Ok;
}

namespace {

LpcResult run(LpcMethod method, std::span<const float> samples, size_t order) {
  Fitter fitter;
  using S = Fitter::Status;
  const bool burg = method == LpcMethod::Burg;
  switch (fitter.fit(method, samples, order)) {
    case S::Ok:
      break;
    case S::ZeroOrder:
      throw EngineError::corpus("LPC order must be >= 1");
    case S::TooShort:
      throw EngineError::corpus(fmt::format("{}: samples.len() = {} must exceed order = {}",
                                            burg ? "Burg LPC" : "LPC", samples.size(), order));
    case S::ZeroEnergy:
      throw EngineError::corpus(burg ? "Burg LPC: zero-energy frame (signal is all zeros)"
                                     : "LPC: zero-energy frame, autocorrelation R[0] is ~0");
    case S::ZeroDenominator:
      throw EngineError::corpus(fmt::format(
          "Burg LPC: zero denominator at order {} (signal too short or degenerate)", fitter.failed_order()));
    case S::Breakdown:
      throw EngineError::corpus(
          burg ? fmt::format("Burg LPC: gain became non-positive at order {}", fitter.failed_order())
               : fmt::format("LPC: Levinson-Durbin breakdown at order {} (gain became non-positive)",
                             fitter.failed_order()));
  }
  LpcResult result;
  result.coefficients.assign(fitter.coefficients().begin(), fitter.coefficients().end());
  result.reflection.assign(fitter.reflection().begin(), fitter.reflection().end());
  result.error = fitter.error();
  result.method = method;
  return result;
}

}  // namespace

LpcResult autocorr_lpc(std::span<const float> samples, size_t order) {
  return run(LpcMethod::Autocorrelation, samples, order);
}

LpcResult burg_lpc(std::span<const float> samples, size_t order) {
  return run(LpcMethod::Burg, samples, order);
}

}  // namespace vonel::dsp::lpc
