#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "pitch/internal.hpp"
#include "pitch/pitch.hpp"
#include "pitch/yin_internal.hpp"
#include "pitch_support.hpp"

namespace pitch = vonel::pitch;
using pitch::PitchFrame;
using pitch::PitchParams;
using vonel::audio::Audio;

using pitch_support::mono;
using pitch_support::noise;
using pitch_support::sine;

TEST(PitchYin, DifferenceFunctionOfAShortFrame) {
  // dif = [_, 12, 0, 4], running sums 12, 12, 16
  const std::vector<float> d = pitch::yin_cmndf(std::vector<float>{1, -1, 1, -1}, 3);
  EXPECT_EQ(d, (std::vector<float>{1, 1, 0, 0.75f}));
  EXPECT_EQ(pitch::yin_cmndf({}, 5), std::vector<float>{1.0f});
  EXPECT_EQ(pitch::yin_cmndf(std::vector<float>{0, 0, 0}, 9), (std::vector<float>{1, 1, 1}));
}

TEST(PitchYin, LaggedDifferencesAreTheSequentialSums) {
  // Several lags advance at once in vector lanes; each sum must still be its own terms in index
  // order, bit for bit, on this CPU's vector width and the portable one.
  for (const size_t len : {480u, 97u, 9u}) {
    std::vector<float> frame = noise(len + pitch::detail::kFramePad, 3);
    std::fill(frame.begin() + len, frame.end(), 1e30f);  // past the frame: must not count
    for (const size_t top : {len - 1, len / 2, size_t{1}}) {
      std::vector<float> fast(top), portable(top);
      pitch::detail::lagged_differences(frame.data(), len, top, fast.data());
      pitch::detail::lagged_differences_portable(frame.data(), len, top, portable.data());
      for (size_t tau = 1; tau <= top; ++tau) {
        float s = 0.0f;
        for (size_t j = 0; j + tau < len; ++j) s += (frame[j] - frame[j + tau]) * (frame[j] - frame[j + tau]);
        EXPECT_EQ(fast[tau - 1], s) << len << " lag " << tau;
        EXPECT_EQ(portable[tau - 1], s) << len << " lag " << tau;
      }
    }
  }
}

TEST(PitchYin, TrackIsEachFramesOwnDifferenceFunction) {
  // Frames go through the difference function a group at a time, frames that overlap sharing
  // their terms. Each frame's pick must still come from its own sums in index order, bit for bit
  // (what yin_frame_pick forms from the frame alone): for runs of frames that take over each other's
  // registers (three or two overlapping), frames that overlap more than that, hops longer than a
  // frame, a last group part full, and samples that poison some sums.
  const std::vector<pitch_support::GridCase> cases = {
      {"noise, defaults", noise(8000, 7), 0.03f, 0.01f, 75, 500},
      {"two overlapping, odd lengths", noise(5003, 11), 0.0251f, 0.0191f, 100, 700},
      {"many overlapping", noise(3000, 9), 0.03f, 0.0023f, 75, 500},
      {"hop longer than a frame", noise(7000, 10), 0.01f, 0.0411f, 200, 900},
      {"infinite and NaN samples", pitch_support::poisoned_noise(), 0.03f, 0.01f, 75, 500},
      {"one frame", noise(480, 12), 0.03f, 0.01f, 75, 500},
  };
  const auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  for (const pitch_support::GridCase& c : cases) {
    const PitchParams p = c.params();
    const auto g = pitch::detail::yin_grid(c.x.size(), 16000.0f, p);
    const size_t m = std::min(g.frame_len - 1, g.lag_max);
    const auto track = pitch::yin(mono(c.x), p);
    const pitch::detail::Quiet quiet(c.x, p.silence_threshold);
    ASSERT_EQ(track.size(), g.n_frames) << c.what;
    ASSERT_GT(track.size(), 0u) << c.what;
    for (size_t k = 0; k < track.size(); ++k) {
      const pitch::YinPick pick = pitch::detail::yin_frame_pick(
          std::span<const float>(c.x).subspan(g.start(k), g.frame_len), m, g.lag_min, g.lag_max,
          p.yin_threshold);
      EXPECT_PRED2(same, track[k].frequency_hz, 16000.0f / std::max(pick.lag, 0x1p-23f))
          << c.what << " frame " << k;
      const bool silent = quiet(c.x.data() + g.start(k), g.frame_len);
      EXPECT_PRED2(same, track[k].voicing, silent ? 0.0f : pitch::detail::unit_clamp(1.0f - pick.value))
          << c.what << " frame " << k;
    }
  }
}

TEST(PitchYin, PickLag) {
  struct Case {
    std::vector<float> d;
    size_t lo, hi;
    float threshold;
    float lag, value;
  };
  const Case cases[] = {
      // the only dip below the threshold sits at lo: unrefined
      {{1, 0.5f, 0.05f, 0.3f, 0.6f, 0.9f}, 2, 4, 0.1f, 2, 0.05f},
      // the first dip below the threshold wins over a deeper later one, refined by a parabola
      {{1, 0.9f, 0.2f, 0.0f, 0.2f, 0.9f, 0.0f, 0.9f}, 1, 6, 0.1f, 3, 0.0f},
      // no dip below the threshold: the global minimum, refined inside the range
      {{1, 0.9f, 0.6f, 0.4f, 0.5f, 0.8f}, 1, 4, 0.1f, 3.0f + 0.5f * (0.6f - 0.5f) / 0.3f, 0.0f},
      // an empty range judges nothing
      {{1, 0.5f}, 1, 5, 0.1f, 1, 1},
  };
  for (const Case& c : cases) {
    const pitch::YinPick p = pitch::yin_pick_lag(c.d, c.lo, c.hi, c.threshold);
    EXPECT_FLOAT_EQ(p.lag, c.lag);
    if (c.value != 0.0f) {
      EXPECT_FLOAT_EQ(p.value, c.value);
    }
  }
  // the refined minimum's value lies below the sampled one
  const pitch::YinPick p = pitch::yin_pick_lag(cases[2].d, 1, 4, 0.1f);
  EXPECT_LT(p.value, 0.4f);
}

TEST(PitchPyin, NarrowRangeHasTwoBinsAndSwitchProbabilityIsBounded) {
  const std::vector<float> x = sine(101.0, 8000, 16000, 0.5);
  PitchParams p;
  p.min_freq_hz = 100;
  p.max_freq_hz = 102;  // under 1/24 octave: 0 semitones, so 2 bins (100 and 102 Hz)
  for (const PitchFrame& f : pitch::pyin(mono(x, 16000), p))
    EXPECT_TRUE(std::fabs(f.frequency_hz - 100.0f) < 1e-3f || std::fabs(f.frequency_hz - 102.0f) < 1e-3f)
        << f.frequency_hz;
  // 0 is used as 1e-6 and 0.9 as 0.5: both still decode a clean tone
  for (float sp : {0.0f, 0.9f, std::numeric_limits<float>::quiet_NaN()}) {
    PitchParams q;
    q.switch_prob = sp;
    const auto track = pitch::pyin(mono(x, 16000), q);
    ASSERT_FALSE(track.empty());
    for (const PitchFrame& f : track) EXPECT_NEAR(f.frequency_hz, 101.0f, 1.0f) << sp;
  }
}

TEST(PitchPyin, NoiseBetweenToneStretchesKeepsTheToneVoiced) {
  // Any transition kernel (a zero width makes every transition the floor) decodes the same
  // voiced stretches; the decoder's summary of far sources must pick what a full scan picks.
  std::vector<float> x = noise(24000, 9);
  for (size_t j = 0; j < 8000; ++j) x[j] = float(0.6 * std::sin(2 * M_PI * 180.0 * double(j) / 16000.0));
  for (size_t j = 16000; j < 24000; ++j) x[j] = float(0.6 * std::sin(2 * M_PI * 240.0 * double(j) / 16000.0));
  for (float width : {0.5f, 0.0f, 5.0f}) {
    PitchParams p;
    p.transition_semitones = width;
    const auto track = pitch::pyin(mono(x, 16000), p);
    for (const PitchFrame& f : track) {
      if (f.time_seconds < 0.45) {
        EXPECT_NEAR(f.frequency_hz, 180.0f, 2.0f) << width;
      }
      if (f.time_seconds > 1.05) {
        EXPECT_NEAR(f.frequency_hz, 240.0f, 2.5f) << width;
      }
    }
  }
}

TEST(PitchSwipe, GridAndFrameTimes) {
  // One second at 16 kHz, defaults: 101 frames at k * h, h the 32-bit hop widened. Every
  // spectrum is stamped at its centre, so every frame, the first and the last included, has
  // spectra on both sides and an estimate.
  const std::vector<float> x = sine(200.0, 16000, 16000, 0.5);
  const auto track = pitch::swipe(mono(x, 16000), {});
  ASSERT_EQ(track.size(), 101u);
  for (size_t k = 0; k < track.size(); ++k) {
    EXPECT_EQ(track[k].time_seconds, double(k) * double(0.01f));
    EXPECT_NEAR(track[k].frequency_hz, 200.0f, 6.0f) << k;
    EXPECT_GT(track[k].voicing, 0.1f) << k;
  }
  EXPECT_NEAR(track[50].frequency_hz, 200.0f, 4.0f);
  // ranges with no window: a ceiling far above the rate, an empty signal
  PitchParams p;
  p.max_freq_hz = 1e7f;
  EXPECT_TRUE(pitch::swipe(mono(x, 16000), p).empty());
  EXPECT_TRUE(pitch::swipe(mono({}, 16000), {}).empty());
}

TEST(PitchPyin, DecoderStepEqualsAPlainScanOfEverySource) {
  // The decoder summarises the sources whose transition is the floor and takes the others from
  // the envelope of their parabolas; it must still give what visiting every source in order
  // gives, ties (values on a coarse grid, or rounded together far below 0) included.
  const float floor_log = -69.07755f;
  std::mt19937 gen(7);
  for (const bool wide : {true, false})
  for (const size_t v : {2u, 16u, 37u, 660u}) {
    for (const float width : {0.0f, 1.0f, 10.0f, 300.0f}) {
      std::vector<float> kernel(v), lt(v);
      float ksum = 0.0f;
      for (size_t d = 0; d < v; ++d) {
        kernel[d] = std::exp(-(float(d) * float(d)) / (width * (2.0f * width)));
        ksum += kernel[d];
      }
      if (!(ksum > 0.0f)) ksum = 1.0f;
      for (size_t d = 0; d < v; ++d) lt[d] = kernel[d] > 0.0f ? std::log(kernel[d] / ksum) : floor_log;
      const float stay = std::log(1.0f - 0.05f), change = std::log(0.05f);
      // Late in a long recording the scores lie far below 0, where a unit in the last place
      // exceeds the transitions' steps between neighbouring bins and values tie after rounding.
      for (int round = 0; round < 12; ++round) {
        const float offset = round < 6 ? 0.0f : -2.5e5f;
        // Scores: a voiced peak, a flat unvoiced layer, deep floors, and coarse values for ties.
        std::vector<float> prev(2 * v);
        std::uniform_int_distribution<int> level(0, 20), bin(0, int(v) - 1);
        const size_t peak = size_t(bin(gen));
        for (size_t s = 0; s < 2 * v; ++s) {
          const float base = s < v ? -140.0f - float(level(gen)) : -20.0f - float(level(gen)) * 0.5f;
          prev[s] = (round % 2 == 1 ? base : std::round(base)) + offset;
        }
        // half the rounds have a clear voiced peak; without one, the flat layers tie at the top
        if (round % 6 < 2) prev[peak] = -3.0f + offset;
        if (round % 6 == 3) prev[v + peak] = -std::numeric_limits<float>::infinity();
        // a bin with no finite score at all is no source for either kind of target
        if (round % 6 == 4) prev[peak] = prev[v + peak] = -std::numeric_limits<float>::infinity();
        // smooth layers (near-ties between neighbours all along), and NaN, which never wins
        if (round % 6 == 2) {
          for (size_t k = 0; k < v; ++k) {
            const float x = float(k) - float(peak);
            prev[k] = -60.0f - 0.003f * x * x + offset;
            prev[v + k] = -20.0f - 0.0007f * x * x + offset;
          }
        }
        if (round % 6 == 5) {
          prev[peak] = std::numeric_limits<float>::quiet_NaN();
          prev[v + (peak + 1) % v] = std::numeric_limits<float>::quiet_NaN();
        }
        std::vector<float> cur(2 * v);
        std::vector<uint16_t> back(2 * v);
        pitch::detail::pyin_step(v, stay, change, lt, prev.data(), cur.data(), back.data(), wide);
        for (size_t j = 0; j < v; ++j) {
          float best_v = -std::numeric_limits<float>::infinity(), best_u = best_v;
          size_t arg_v = 0, arg_u = 0;
          for (size_t k = 0; k < v; ++k) {
            const float l = lt[j > k ? j - k : k - j];
            if (l + (stay + prev[k]) > best_v) best_v = l + (stay + prev[k]), arg_v = k;
            if (l + (change + prev[v + k]) > best_v) best_v = l + (change + prev[v + k]), arg_v = v + k;
            if (l + (change + prev[k]) > best_u) best_u = l + (change + prev[k]), arg_u = k;
            if (l + (stay + prev[v + k]) > best_u) best_u = l + (stay + prev[v + k]), arg_u = v + k;
          }
          ASSERT_EQ(cur[j], best_v) << wide << " " << v << " " << width << " " << round << " " << j;
          ASSERT_EQ(back[j], arg_v) << wide << " " << v << " " << width << " " << round << " " << j;
          ASSERT_EQ(cur[v + j], best_u) << wide << " " << v << " " << width << " " << round << " " << j;
          ASSERT_EQ(back[v + j], arg_u) << wide << " " << v << " " << width << " " << round << " " << j;
        }
      }
    }
  }
}
