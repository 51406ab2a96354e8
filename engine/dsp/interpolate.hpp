// Reading a sampled function between its samples: the Hann-windowed sinc, and the parabola
// through three equally spaced points. Every measure that places a peak or reads a waveform
// between samples uses these, so that one placement rule holds across the engine.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace vonel::dsp {

// The band-limited reading between samples: a sinc under a Hann window reaching `depth` samples
// to either side (taps k = 1 - depth .. depth about the sample below the position), its weights
// scaled to sum to 1 so that a constant reads as itself. The taps' window phases are tabled once
// per depth. For the position i0 + f, tap k lies f - k away, where the sinc's numerator
// sin(pi (f - k)) is (-1)^k sin(pi f), a factor common to every weight that the scaling removes.
class WindowedSinc {
 public:
  explicit WindowedSinc(size_t depth = 0) { set_depth(depth); }

  // Retables the taps for another depth (nothing to do for the same one).
  void set_depth(size_t depth);
  size_t depth() const { return depth_; }

  // The weights h[i] of the taps i = 0 .. 2 depth - 1 (samples i0 + 1 - depth + i) for the
  // position i0 + f, 0 < f < 1, scaled to sum to 1.
  void weights(double f, double* h) const;

  // x read at `position` (0 <= position < x.size()): a whole-sample position reads the sample;
  // otherwise the taps that fall inside x, their weights scaled to sum to 1.
  double at(std::span<const float> x, double position) const;

 private:
  // The unscaled weight of tap i at the fraction f, given the window's phase (cf, sf) at f.
  double weight(size_t i, double f, double cf, double sf) const {
    return sign_[i] / (f - offset_[i]) * (1.0 + (cf * cos_[i] + sf * sin_[i]));
  }

  size_t depth_ = 0;
  std::vector<double> offset_, sign_, cos_, sin_;
};

// The parabola through (-1, a), (0, b), (1, c): its curvature a - 2 b + c, and where its vertex
// lies (as an offset from 0) and the value there. The vertex is a peak when the curvature is
// negative; with no curvature the offset and the value are no numbers or infinite, which callers
// test for through the curvature.
template <typename T>
struct ParabolaVertex {
  T curvature;
  T offset;
  T value;
};

template <typename T>
ParabolaVertex<T> parabola_vertex(T a, T b, T c) {
  const T curvature = (a - T(2) * b) + c;
  const T offset = T(0.5) * (a - c) / curvature;
  return {curvature, offset, b - T(0.25) * (a - c) * offset};
}

}  // namespace vonel::dsp
