#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "clinical/clinical.hpp"
#include "clinical/theil.hpp"
#include "error/error.hpp"
#include "pitch/pitch.hpp"

namespace clinical = vonel::clinical;
using vonel::audio::Audio;

namespace {

// Two steady tones one after the other: the voiced frames fall into two groups of frequencies.
Audio two_tones(double first_hz, double second_hz, size_t first_n, size_t second_n) {
  std::vector<float> x;
  for (size_t j = 0; j < first_n; ++j)
    x.push_back(static_cast<float>(0.5 * std::sin(2.0 * M_PI * first_hz * double(j) / 16000.0)));
  for (size_t j = 0; j < second_n; ++j)
    x.push_back(static_cast<float>(0.5 * std::sin(2.0 * M_PI * second_hz * double(j) / 16000.0)));
  return Audio{{x.begin(), x.end()}, 16000, 1};
}

std::vector<float> voiced_frequencies(const Audio& a) {
  vonel::pitch::PitchParams p;
  p.min_freq_hz = 75.0f;
  p.max_freq_hz = 600.0f;
  std::vector<float> f;
  for (const auto& frame : vonel::pitch::autocorrelation(a, p))
    if (frame.voicing >= 0.45f && frame.frequency_hz > 0.0f) f.push_back(frame.frequency_hz);
  std::sort(f.begin(), f.end());
  return f;
}

}  // namespace

TEST(MedianVoicedF0, EvenCountTakesTheUpperMiddleValue) {
  // Lengths chosen so that the voiced frames split evenly between the tones: the two middle
  // values then differ, and neither their mean nor the lower one is the answer.
  bool found = false;
  for (size_t extra = 0; extra < 2000 && !found; extra += 40) {
    const Audio a = two_tones(200.0, 250.0, 8000, 8000 + extra);
    const std::vector<float> f = voiced_frequencies(a);
    if (f.size() % 2 != 0 || f[f.size() / 2 - 1] == f[f.size() / 2]) continue;
    found = true;
    EXPECT_EQ(clinical::median_voiced_f0(a, 75.0f, 600.0f), f[f.size() / 2]);
  }
  ASSERT_TRUE(found);
}

TEST(MedianVoicedF0, NoneWithoutAVoicedFrame) {
  const Audio silence{vonel::audio::Samples(16000, 0.0f), 16000, 1};
  EXPECT_FALSE(clinical::median_voiced_f0(silence, 75.0f, 600.0f).has_value());
  const Audio too_short{vonel::audio::Samples(100, 0.5f), 16000, 1};  // shorter than one frame
  EXPECT_FALSE(clinical::median_voiced_f0(too_short, 75.0f, 600.0f).has_value());
}

TEST(PerturbationEngine, ExactlySevenPulsesGiveSixPeriods) {
  // 7 cycles of a 200 Hz sine at 16 kHz and three quarters of another: less its mean (above 0),
  // the negative crests are the larger ones, which the pulses follow (neither sign leads, half a
  // period from the other), and the pulse windows find 7 of them.
  std::vector<float> x;
  for (size_t j = 0; j < 7 * 80 + 60; ++j)
    x.push_back(static_cast<float>(0.5 * std::sin(2.0 * M_PI * 200.0 * double(j) / 16000.0)));
  const clinical::PerturbationReport r =
      clinical::perturbation(Audio{{x.begin(), x.end()}, 16000, 1}, clinical::PerturbationParams{});
  EXPECT_EQ(r.n_periods, 6u);
  EXPECT_TRUE(std::isfinite(r.jitter_ppq5) && std::isfinite(r.shimmer_apq5));
  // Its first sample is exactly 0, one zero of the signal (no digital silence), and moves with the
  // rest when the offset is removed; the cycles' matches read a hair apart all the same.
  EXPECT_NEAR(r.jitter_local, 0.0f, 1e-4f);
}

// An expected period of two samples (the track's f0 near half the rate): a lag of one sample
// rounds to the very next sample, and the next pulse must still lie after the last one.
TEST(PerturbationEngine, PulsesMoveOnAtAPeriodOfTwoSamples) {
  std::vector<float> x;
  for (size_t j = 0; j < 26215; ++j)
    x.push_back(static_cast<float>(std::sin(2.0 * M_PI * 1042.8493748150368 * double(j) / 1000.0)));
  try {
    const clinical::PerturbationReport r =
        clinical::perturbation(Audio{{x.begin(), x.end()}, 1000, 1}, clinical::PerturbationParams{});
    EXPECT_LT(r.n_periods, x.size());
  } catch (const vonel::EngineError& e) {
    EXPECT_EQ(e.kind(), vonel::ErrorKind::Unreliable);
  }
}

// Frame lengths that Python never passes to h1_h2 (and hnr_d's shortest): no frame walk may start
// with a hop of 0, and a frame too short to hold two periods of the lowest voice reads nothing.
TEST(ClinicalFrameSizes, TooShortFramesAreRefused) {
  std::vector<float> x;
  for (size_t j = 0; j < 16000; ++j)
    x.push_back(static_cast<float>(0.5 * std::sin(2.0 * M_PI * 200.0 * double(j) / 16000.0)));
  const Audio a{{x.begin(), x.end()}, 16000, 1};
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{426}}) {
    clinical::H1H2Params h;
    h.frame_seconds = static_cast<float>(n) / 16000.0f;
    clinical::HnrDParams d;
    d.frame_seconds = static_cast<float>(n) / 16000.0f;
    const std::function<void()> calls[] = {[&] { clinical::h1_h2(a, h); },
                                           [&] { clinical::hnr_d(a, d); }};
    for (const auto& call : calls) {
      try {
        call();
        ADD_FAILURE() << "accepted a frame of " << n << " samples";
      } catch (const vonel::EngineError& e) {
        EXPECT_EQ(e.kind(), vonel::ErrorKind::Refused) << e.what();
        EXPECT_NE(std::string(e.what()).find("frame_seconds must be"), std::string::npos) << e.what();
      }
    }
  }
}

// Theil's slope against its definition, sorted: odd and even halves, ties, a line, too few points.
TEST(TheilSlope, MedianOfTheSlopesBetweenTheHalves) {
  std::mt19937_64 gen(9);
  std::normal_distribution<float> noise(0.0f, 3.0f);
  std::vector<float> scratch;
  for (size_t m : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{8}, size_t{503}, size_t{504}}) {
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<float> y(m);
      for (size_t i = 0; i < m; ++i)
        y[i] = kind == 0 ? -0.05f * float(i) + noise(gen) : kind == 1 ? float(i % 3) : 2.0f * float(i);
      const size_t half = m / 2;
      std::vector<float> slopes;
      for (size_t i = 0; i < half; ++i) slopes.push_back((y[i + half] - y[i]) * (1.0f / float(half)));
      std::sort(slopes.begin(), slopes.end());
      const float want = half == 0       ? 0.0f
                         : half % 2 == 1 ? slopes[half / 2]
                                         : 0.5f * (slopes[half / 2 - 1] + slopes[half / 2]);
      EXPECT_EQ(clinical::detail::theil_slope(y.data(), m, scratch), want) << m << " points, kind " << kind;
    }
  }
}

// The WAV reader refuses a sample rate of 0, but Audio can be built with one: GNE then stops at its
// resampler instead of dividing by it.
TEST(ClinicalZeroRate, GneStopsAtTheResampler) {
  const Audio a{vonel::audio::Samples(1000, 1.0f), 0, 1};
  std::string message = "(no stop)";
  try {
    clinical::gne(a, clinical::GneParams{});
  } catch (const vonel::AssertionFailure& e) {
    message = e.message();
  }
  EXPECT_EQ(message, "attempt to divide by zero");
}
