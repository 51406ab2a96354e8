// Linear prediction of one frame: the autocorrelation method (Levinson-Durbin) and Burg's
// method. The frame is used as given; windowing and pre-emphasis are the caller's.
//
// Both recursions run in 64-bit floats and hand back 32-bit results: in 32-bit floats the
// Levinson-Durbin recursion loses its positive error power by order 8 on a clean vowel (about
// 44 dB of prediction gain), and the frame then comes back empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vonel::dsp::lpc {

enum class LpcMethod : uint8_t { Autocorrelation = 0, Burg = 1 };

// The keywords that name the methods at the Python boundary: "autocorrelation" and "burg".
std::string_view keyword(LpcMethod method);
// The method a keyword names (exact, case-sensitive), or none.
std::optional<LpcMethod> method_of(std::string_view keyword);
// What a caller says when the keyword names no method: "'autocorrelation' or 'burg'".
inline constexpr std::string_view kMethodKeywords = "'autocorrelation' or 'burg'";
// The method a keyword names; for any other text, none, with `refusal` set to the caller's
// message: unknown LPC method "<text>"; expected 'autocorrelation' or 'burg'.
std::optional<LpcMethod> parse_method(std::string_view text, std::string& refusal);

// The fit of order p: A(z) = 1 + a1 z^-1 + ... + ap z^-p (the leading 1 is not stored).
struct LpcResult {
  std::vector<float> coefficients;  // a1 .. ap
  std::vector<float> reflection;    // k1 .. kp, the reflection coefficient found at each order
  // Final prediction-error power: on the scale of the frame's total energy for the
  // autocorrelation method, of its mean square for Burg's method.
  float error = 0;
  LpcMethod method = LpcMethod::Autocorrelation;
};

// Both throw EngineError::Corpus: order 0, a frame not longer than the order, a frame without
// energy, or a recursion that breaks down.
LpcResult autocorr_lpc(std::span<const float> samples, size_t order);
LpcResult burg_lpc(std::span<const float> samples, size_t order);

// The same fits without exceptions, for callers that fit many frames (formant tracking): the
// buffers are kept between calls and a failure is a status rather than an error.
class Fitter {
 public:
  enum class Status { Ok, ZeroOrder, TooShort, ZeroEnergy, ZeroDenominator, Breakdown };

  // On Ok, coefficients() and reflection() hold `order` values each and error() the final power;
  // otherwise failed_order() is the order at which the recursion stopped (ZeroDenominator,
  // Breakdown).
  Status fit(LpcMethod method, std::span<const float> samples, size_t order);

  std::span<const float> coefficients() const { return coefficients_; }
  std::span<const float> reflection() const { return reflection_; }
  float error() const { return error_; }
  size_t failed_order() const { return failed_order_; }

 private:
  Status autocorrelation(std::span<const float> x, size_t order);
  Status burg(std::span<const float> x, size_t order);
  void finish(size_t order, double error);

  std::vector<double> a_, previous_, r_, forward_, backward_, next_backward_;
  std::vector<float> coefficients_, reflection_;
  float error_ = 0;
  size_t failed_order_ = 0;
};

}  // namespace vonel::dsp::lpc
