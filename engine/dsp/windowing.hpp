// Window shapes, computed in 32-bit floats. Length 0 gives an empty window and length 1 gives
// [1.0] for every shape; otherwise the windows are symmetric (denominator n - 1) except
// hann_periodic (denominator n, the DFT-even form). A length above kMaxBufferValues stops the call.
#pragma once

#include <cstddef>
#include <vector>

namespace vonel::dsp::windowing {

std::vector<float> hann(size_t n);
std::vector<float> hann_periodic(size_t n);
std::vector<float> hamming(size_t n);
std::vector<float> blackman(size_t n);
// sigma in samples. sigma 0 gives the limiting window: 1 at an exact centre sample, 0 elsewhere.
std::vector<float> gaussian(size_t n, float sigma);
std::vector<float> kaiser(size_t n, float beta);

}  // namespace vonel::dsp::windowing
