// All complex roots of a real polynomial, by the Aberth-Ehrlich simultaneous iteration.
#pragma once

#include <complex>
#include <span>
#include <vector>

namespace vonel::dsp::roots {

// `coefficients` in ascending powers (c0 the constant term, cn the leading one). Returns the n
// roots in the order of their start points on a circle, converged or not (at most 200 sweeps);
// neither sorted nor polished. Throws EngineError::Corpus for fewer than two coefficients or a
// leading coefficient below 1e-30 in magnitude.
std::vector<std::complex<double>> polynomial_roots(std::span<const double> coefficients);

// The same search into a caller's buffers (formant tracking runs one per frame). Returns false,
// leaving `roots` empty, where polynomial_roots throws.
class RootFinder {
 public:
  bool find(std::span<const double> coefficients, std::vector<std::complex<double>>& roots);

 private:
  std::vector<std::complex<double>> snapshot_;
  std::vector<unsigned char> converged_;
};

}  // namespace vonel::dsp::roots
