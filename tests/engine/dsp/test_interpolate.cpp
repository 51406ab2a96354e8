// Reading between samples: the windowed sinc follows a band-limited waveform between its samples
// (where a straight line or the nearest sample misreads it), a constant reads as itself up to the
// signal's edges, and the parabola's vertex is that of the quadratic through the three points.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/interpolate.hpp"

namespace dsp = vonel::dsp;

TEST(WindowedSinc, ReadsABandLimitedWaveformBetweenSamples) {
  // a sine at a fifth of the sampling rate: a linear reading between samples misses by up to 19 %
  const double w = 2.0 * std::numbers::pi * 0.2;
  std::vector<float> x(400);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(w * static_cast<double>(i)));
  const dsp::WindowedSinc sinc(16);
  for (double at = 100.0; at < 300.0; at += 0.37)
    EXPECT_NEAR(sinc.at(x, at), std::sin(w * at), 2e-3) << at;
  EXPECT_EQ(sinc.at(x, 123.0), static_cast<double>(x[123]));  // a whole position reads its sample
  // the weights themselves, for a lag between whole lags, delay the samples alike
  std::vector<double> h(32);
  sinc.weights(0.25, h.data());
  double sum = 0.0, delayed = 0.0;
  for (size_t i = 0; i < h.size(); ++i) {
    sum += h[i];
    delayed += h[i] * static_cast<double>(x[200 - 15 + i]);
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  EXPECT_NEAR(delayed, std::sin(w * 200.25), 2e-3);
}

TEST(WindowedSinc, AConstantReadsAsItselfUpToTheEdges) {
  const std::vector<float> x(10, 0.75f);
  dsp::WindowedSinc sinc(4);
  for (double at : {0.1, 0.5, 4.5, 8.9, 9.5}) EXPECT_NEAR(sinc.at(x, at), 0.75, 1e-12) << at;
  sinc.set_depth(16);  // a deeper sinc than the signal is long
  EXPECT_EQ(sinc.depth(), 16u);
  EXPECT_NEAR(sinc.at(x, 3.3), 0.75, 1e-12);
}

TEST(ParabolaVertex, VertexOfTheQuadraticThroughThreePoints) {
  // y = 2 - 3 (t - 0.3)^2 at t = -1, 0, 1
  const auto y = [](double t) { return 2.0 - 3.0 * (t - 0.3) * (t - 0.3); };
  const dsp::ParabolaVertex<double> v = dsp::parabola_vertex(y(-1.0), y(0.0), y(1.0));
  EXPECT_DOUBLE_EQ(v.curvature, -6.0);
  EXPECT_NEAR(v.offset, 0.3, 1e-12);
  EXPECT_NEAR(v.value, 2.0, 1e-12);
  const dsp::ParabolaVertex<float> flat = dsp::parabola_vertex(1.0f, 1.0f, 1.0f);
  EXPECT_EQ(flat.curvature, 0.0f);  // no vertex: callers look at the curvature first
}
