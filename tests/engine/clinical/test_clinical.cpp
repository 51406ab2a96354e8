#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "clinical/clinical.hpp"
#include "clinical/select.hpp"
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

// Frame lengths that Python never passes: no frame walk may start with a hop of 0.
TEST(ClinicalFrameSizes, TooShortFramesAreRefused) {
  std::vector<float> x;
  for (size_t j = 0; j < 16000; ++j)
    x.push_back(static_cast<float>(0.5 * std::sin(2.0 * M_PI * 200.0 * double(j) / 16000.0)));
  const Audio a{{x.begin(), x.end()}, 16000, 1};
  for (size_t n : {size_t{0}, size_t{1}}) {
    clinical::CppsParams c;
    c.frame_seconds = static_cast<float>(n) / 16000.0f;  // n samples
    clinical::H1H2Params h;
    h.frame_seconds = static_cast<float>(n) / 16000.0f;
    clinical::HnrDParams d;
    d.frame_seconds = static_cast<float>(n) / 16000.0f;
    struct Case {
      std::function<void()> call;
      const char* measure;
      const char* reason;
    };
    const Case cases[] = {
        {[&] { clinical::cpps(a, c); }, "cpps", "degenerate quefrency ranges"},
        {[&] { clinical::h1_h2(a, h); }, "h1_h2", "frame size must be at least 2 samples"},
        {[&] { clinical::hnr_d(a, d); }, "hnr_d", "frame size must be at least 2 samples"},
    };
    for (const Case& k : cases) {
      try {
        k.call();
        ADD_FAILURE() << k.measure << " accepted frame size " << n;
      } catch (const vonel::EngineError& e) {
        EXPECT_EQ(e.kind(), vonel::ErrorKind::Unreliable);
        EXPECT_EQ(e.measure(), k.measure);
        EXPECT_EQ(e.reason(), k.reason);
      }
    }
  }
}

TEST(KthSmallest, AgreesWithSortingOnTiesZerosAndWideRanges) {
  std::mt19937_64 gen(4);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto as_keys = [](const std::vector<double>& v) {
    std::vector<uint64_t> keys(v.size());
    std::memcpy(keys.data(), v.data(), v.size() * sizeof(double));
    return keys;
  };
  std::vector<std::vector<double>> sets = {
      {0.0}, {3.0, 1.0}, std::vector<double>(2005, 0.25), {0.0, 0.0, 5e-324, 1e300, 1.0, 1.0, 2.0}};
  for (size_t n : {size_t{17}, size_t{1000}, size_t{2005}}) {
    std::vector<double> spread(n), clustered(n), ties(n);
    for (size_t i = 0; i < n; ++i) {
      spread[i] = std::pow(10.0, 40.0 * unit(gen) - 20.0);
      clustered[i] = 1.0 + 1e-12 * unit(gen);       // equal in every byte but the last few
      ties[i] = static_cast<double>(gen() % 5) * 0.5;  // five distinct values
    }
    sets.push_back(spread);
    sets.push_back(clustered);
    sets.push_back(ties);
  }
  for (const std::vector<double>& values : sets) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (size_t k : {size_t{0}, values.size() / 2, values.size() - 1}) {
      std::vector<uint64_t> keys = as_keys(values);
      EXPECT_EQ(clinical::detail::kth_smallest_nonnegative(keys, k), sorted[k])
          << "k " << k << " of " << values.size();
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
