#include "dsp/resample.hpp"

#include <algorithm>
#include <complex>

#include "dsp/fft.hpp"
#include "dsp/limits.hpp"
#include "error/error.hpp"

namespace vonel::dsp {

size_t resampled_length(size_t n, uint32_t from_hz, uint32_t to_hz) {
  const unsigned __int128 wide = static_cast<unsigned __int128>(n) * to_hz / from_hz;
  return wide > kMaxBufferValues ? static_cast<size_t>(-1) : static_cast<size_t>(wide);
}

std::vector<float> resample_to_hz(std::span<const float> samples, uint32_t from_hz, uint32_t to_hz) {
  const size_t n = samples.size();
  if (n == 0) return {};
  if (n == 1 || from_hz == to_hz) return {samples.begin(), samples.end()};
  check(from_hz != 0, "attempt to divide by zero");
  check_buffer(n, "resample_to_hz input");
  const size_t m = resampled_length(n, from_hz, to_hz);
  if (m < 2) return {samples.begin(), samples.end()};
  check_buffer(m, "resample_to_hz output");

  // One-off plans: the transform lengths are the signal's own, so caching them per thread
  // would pin signal-sized buffers for the thread's lifetime.
  fft::Complex32 forward(n, false);
  std::complex<float>* x = forward.in();
  for (size_t i = 0; i < n; ++i) x[i] = {samples[i], 0.0f};
  forward.execute();
  const std::complex<float>* spectrum = forward.out();

  fft::Complex32 inverse(m, true);
  std::complex<float>* y = inverse.in();
  std::fill(y, y + m, std::complex<float>{});
  const size_t h = std::min(m, n) / 2;
  for (size_t k = 0; k <= h; ++k) y[k] = spectrum[k];
  // Negative frequencies; for even lengths these writes may land on (and replace) the bin at h.
  for (size_t i = 1; i <= h; ++i) y[m - i] = spectrum[n - i];
  inverse.execute();

  const float scale = 1.0f / static_cast<float>(n);
  std::vector<float> out(m);
  const std::complex<float>* z = inverse.out();
  for (size_t j = 0; j < m; ++j) out[j] = z[j].real() * scale;
  return out;
}

}  // namespace vonel::dsp
