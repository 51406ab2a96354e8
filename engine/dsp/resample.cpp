#include "dsp/resample.hpp"

#include <algorithm>
#include <complex>

#include <fmt/format.h>

#include "dsp/fft.hpp"
#include "dsp/limits.hpp"
#include "error/error.hpp"

namespace vonel::dsp {

namespace {

// The band that n samples keep at m: given bins 0..h of the input's transform, h = min(m, n) / 2,
// zeroes every bin above h up to m / 2 and, at an even m, the imaginary part of the Nyquist bin
// m / 2 (the inverse transform's real part reads only its real part).
void keep_band(std::complex<float>* bins, size_t n, size_t m) {
  const size_t h = std::min(m, n) / 2;
  std::fill(bins + h + 1, bins + m / 2 + 1, std::complex<float>{});
  if (m % 2 == 0) bins[m / 2].imag(0.0f);
}

}  // namespace

std::optional<size_t> resampled_length(size_t n, uint32_t from_hz, uint32_t to_hz) {
  if (n == 0 || from_hz == to_hz) return n;
  check(from_hz != 0, "attempt to divide by zero");
  const unsigned __int128 wide = static_cast<unsigned __int128>(n) * to_hz / from_hz;
  if (wide < 2) return std::nullopt;
  return wide > kMaxBufferValues ? static_cast<size_t>(-1) : static_cast<size_t>(wide);
}

bool upsampling_carries(uint32_t from_hz, uint32_t to_hz, double top_hz) {
  // Written so that a top that is no number refuses nothing: the analysis judges its own parameter.
  return from_hz >= to_hz || !(static_cast<double>(from_hz) / 2.0 <= top_hz);
}

std::vector<float> resample_to_hz(std::span<const float> samples, uint32_t from_hz, uint32_t to_hz) {
  const size_t n = samples.size();
  const std::optional<size_t> length = resampled_length(n, from_hz, to_hz);
  if (!length)
    assertion_failed(fmt::format("resample_to_hz: {} samples at {} Hz give fewer than 2 at {} Hz", n,
                                 from_hz, to_hz));
  if (n == 0 || from_hz == to_hz) return {samples.begin(), samples.end()};
  const size_t m = *length;
  check_buffer(n, "resample_to_hz input");
  check_buffer(m, "resample_to_hz output");

  // The band-limited signal keeps the bins 0..h of the input's spectrum, h = min(m, n) / 2, and
  // their mirror images; the output is the real part of the inverse transform. For a real input
  // that spectrum is Hermitian except at an even m's Nyquist bin m / 2, which (when m <= n) holds
  // the conjugate of the input's bin there: the real part keeps only its real part. So real
  // transforms of the half spectrum give the same samples at half the work, and since the kept
  // bins stay where they are, both run in place in one buffer.
  //
  // One-off plans: the transform lengths are the signal's own, so caching them per thread
  // would pin signal-sized buffers for the thread's lifetime.
  fft::RealInPlace32 transform(n, m, std::min(m, n) / 2);
  std::copy(samples.begin(), samples.end(), transform.real());
  transform.forward();
  keep_band(transform.bins(), n, m);
  transform.inverse();

  const float scale = 1.0f / static_cast<float>(n);
  std::vector<float> out(m);
  const float* z = transform.real();
  for (size_t j = 0; j < m; ++j) out[j] = z[j] * scale;
  return out;
}

FrameResampler::FrameResampler(size_t n, size_t m) : n_(n), m_(m) {
  VONEL_ASSERT(n > 0 && m > 0);
  // Made here, so that the first frame does not pay for the plans.
  fft::RealForward32::get(n);
  fft::RealInverse32::get(m);
}

void FrameResampler::resample(std::span<const float> in, std::span<float> out) {
  VONEL_ASSERT(in.size() == n_ && out.size() == m_);
  fft::RealForward32& forward = fft::RealForward32::get(n_);
  fft::RealInverse32& inverse = fft::RealInverse32::get(m_);
  std::copy(in.begin(), in.end(), forward.in());
  forward.execute();
  const size_t h = std::min(m_, n_) / 2;
  std::copy(forward.out(), forward.out() + h + 1, inverse.in());
  keep_band(inverse.in(), n_, m_);
  inverse.execute();
  const float scale = 1.0f / static_cast<float>(n_);
  for (size_t j = 0; j < m_; ++j) out[j] = inverse.out()[j] * scale;
}

}  // namespace vonel::dsp
