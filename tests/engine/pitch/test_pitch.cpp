#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "dsp/fft.hpp"
#include "error/error.hpp"
#include "pitch/internal.hpp"
#include "pitch/pitch.hpp"
#include "pitch_support.hpp"

namespace pitch = vonel::pitch;
using pitch::PitchFrame;
using pitch::PitchMethod;
using pitch::PitchParams;
using vonel::audio::Audio;
using pitch_support::mono;
using pitch_support::noise;
using pitch_support::sine;

namespace {

// The autocorrelation family, which shares one frame grid and its degenerate cases.
const PitchMethod kAllBuilt[] = {PitchMethod::Autocorrelation, PitchMethod::WindowedAutocorrelation,
                                 PitchMethod::Boersma};
const PitchMethod kAllMethods[] = {PitchMethod::Autocorrelation, PitchMethod::WindowedAutocorrelation,
                                   PitchMethod::Boersma,         PitchMethod::Yin,
                                   PitchMethod::Pyin,            PitchMethod::Swipe};

void expect_same_track(const std::vector<PitchFrame>& a, const std::vector<PitchFrame>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].time_seconds, b[i].time_seconds) << i;
    EXPECT_EQ(a[i].frequency_hz, b[i].frequency_hz) << i;
    EXPECT_EQ(a[i].voicing, b[i].voicing) << i;
  }
}

}  // namespace

TEST(PitchAutocorrFull, EqualsTheLinearAutocorrelation) {
  const std::vector<float> small = pitch::autocorr_full(std::vector<float>{1, 2, 3}, 5);
  ASSERT_EQ(small.size(), 3u);  // lags 0 .. 2 through an 8-point transform
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(small[k], (std::vector<float>{14, 8, 3})[k], 1e-5);
  EXPECT_EQ(pitch::autocorr_full({}, 10), std::vector<float>{0.0f});
  for (size_t n : {1u, 7u, 480u, 641u})
    for (size_t max_lag : {0u, 3u, 213u, 5000u}) {
      const std::vector<float> x = noise(n, unsigned(n + max_lag));
      const std::vector<float> r = pitch::autocorr_full(x, max_lag);
      ASSERT_EQ(r.size(), std::min(max_lag, n - 1) + 1);
      for (size_t k = 0; k < r.size(); ++k) {
        double direct = 0;
        for (size_t j = 0; j + k < n; ++j) direct += double(x[j]) * double(x[j + k]);
        EXPECT_NEAR(r[k], direct, 1e-4 * (1.0 + std::fabs(direct))) << n << " lag " << k;
      }
    }
}

TEST(PitchGrid, FramesStepByTheHopAndAreStampedAtTheirCentre) {
  const PitchParams p;
  for (PitchMethod m : {PitchMethod::Autocorrelation, PitchMethod::WindowedAutocorrelation}) {
    const auto track = pitch::pitch(mono(std::vector<float>(16000)), p, m);
    ASSERT_EQ(track.size(), 98u);
    EXPECT_DOUBLE_EQ(track.front().time_seconds, 0.015);
    EXPECT_DOUBLE_EQ(track.back().time_seconds, (15520.0 + 240.0) / 16000.0);
  }
  // Boersma's window spans three periods of the floor: 640 samples at 75 Hz.
  const auto track = pitch::boersma(mono(std::vector<float>(16000)), p);
  ASSERT_EQ(track.size(), (16000u - 640u) / 160u + 1u);
  EXPECT_DOUBLE_EQ(track.front().time_seconds, 0.02);
}

TEST(PitchGrid, DegenerateParametersGiveAnEmptyTrack) {
  struct Case {
    const char* what;
    size_t n;
    PitchParams p;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Case> cases;
  auto add = [&](const char* what, size_t n, auto edit) {
    PitchParams p;
    edit(p);
    cases.push_back({what, n, p});
  };
  add("floor equals ceiling", 16000, [](PitchParams& p) { p.min_freq_hz = p.max_freq_hz = 200; });
  add("floor above ceiling", 16000, [](PitchParams& p) { p.min_freq_hz = 600; });
  add("signal shorter than a frame", 300, [](PitchParams&) {});
  add("hop of 0", 16000, [](PitchParams& p) { p.hop_size_seconds = 0; });
  // A shortest lag of 0 is no period: it used to report +inf Hz at voicing 1.
  add("ceiling above twice the rate", 16000, [](PitchParams& p) { p.max_freq_hz = 40000; });
  add("negative ceiling", 16000, [](PitchParams& p) { p.max_freq_hz = -500; });
  add("NaN ceiling", 16000, [&](PitchParams& p) { p.max_freq_hz = nan; });
  for (const Case& c : cases)
    for (PitchMethod m : kAllBuilt)
      EXPECT_TRUE(pitch::pitch(mono(sine(200, c.n)), c.p, m).empty())
          << c.what << " method " << int(m);
  // A floor of 0 asks for an unbounded window.
  PitchParams p;
  p.min_freq_hz = 0;
  EXPECT_TRUE(pitch::boersma(mono(sine(200, 16000)), p).empty());
}

TEST(PitchGrid, ShortestLagOfOneStillTracks) {
  // 16000 / 20000 rounds to 1: the highest ceiling the grid accepts.
  PitchParams p;
  p.max_freq_hz = 20000;
  for (PitchMethod m : kAllBuilt) {
    const auto track = pitch::pitch(mono(sine(200, 16000)), p, m);
    ASSERT_FALSE(track.empty());
    for (const PitchFrame& f : track) EXPECT_TRUE(std::isfinite(f.frequency_hz));
  }
}

TEST(PitchGrid, FramesShorterThanTheShortestLagAreJudgedByNoLag) {
  // 16 samples against a shortest lag of 32: the ceiling's frequency, unvoiced, in every frame
  // (the windowed tracker looked one lag below the shortest, past its frame's lags).
  PitchParams p;
  p.frame_size_seconds = 0.001f;
  for (PitchMethod m : {PitchMethod::Autocorrelation, PitchMethod::WindowedAutocorrelation}) {
    const auto track = pitch::pitch(mono(sine(200, 16000)), p, m);
    ASSERT_EQ(track.size(), 100u) << int(m);
    for (const PitchFrame& f : track) {
      EXPECT_EQ(f.frequency_hz, 500.0f) << int(m);
      EXPECT_EQ(f.voicing, 0.0f) << int(m);
    }
  }
}

TEST(PitchAutocorrelation, LagSumsAreTheSequentialSums) {
  // The lag sums advance several lags at once; each must still be its own terms added in index
  // order, bit for bit, for every lag range (whole blocks of each size, a last overlapping block,
  // single lags), on both the vector width this CPU runs and the portable one, and so must the
  // lag-0 sum formed alongside them.
  for (const size_t len : {480u, 97u}) {
    std::vector<float> frame = noise(len + pitch::detail::kFramePad, 11);
    std::fill(frame.begin() + len, frame.end(), 1e30f);  // past the frame: must not count
    std::vector<float> with_inf = frame;
    with_inf[len * 5 / 8] = std::numeric_limits<float>::infinity();  // longer lags never meet it
    for (const auto* x : {&frame, &with_inf})
      for (auto [lag_min, top] : {std::pair<size_t, size_t>{32, 213}, {32, 479}, {32, 127},
                                  {32, 223}, {32, 200}, {5, 53}, {100, 120}, {448, 479}, {1, 32},
                                  {1, 96}, {40, 60}, {7, 7}}) {
        if (top >= len) continue;
        std::vector<float> by[2];
        for (auto sums : {&pitch::detail::lagged_sums, &pitch::detail::lagged_sums_portable}) {
          std::vector<float>& r = by[sums == &pitch::detail::lagged_sums_portable];
          r.assign(top - lag_min + 1, -1.0f);
          const float energy = sums(x->data(), len, lag_min, top, r.data());
          for (size_t lag = 0; lag <= top; lag = lag == 0 ? lag_min : lag + 1) {
            float s = 0.0f;
            for (size_t j = 0; j + lag < len; ++j) s += (*x)[j] * (*x)[j + lag];
            const float got = lag == 0 ? energy : r[lag - lag_min];
            if (std::isnan(s))
              EXPECT_TRUE(std::isnan(got)) << lag;
            else
              EXPECT_EQ(got, s) << len << ": " << lag_min << ".." << top << " lag " << lag;
          }
        }
        // Bit for bit the same on both paths, NaN payloads included.
        EXPECT_EQ(std::memcmp(by[0].data(), by[1].data(), by[0].size() * sizeof(float)), 0)
            << len << ": " << lag_min << ".." << top;
      }
  }
}

// The lag sums of a frame y less its own mean as the tracker defines them, step by step in 32-bit
// floats: the lag sums of y, each added in index order from +0; m = total / len (total the
// frame's sum, head and tail the sums of its first and last lag samples, all added from +0 from
// the frame's ends); the sum at lag τ becomes (s - m ((total - tail) + (total - head))) +
// ((len - τ) m) m; a frame whose samples all equal its first is all +0. Element 0 is lag 0,
// element 1 + τ - lag_min lag τ.
std::vector<float> centred_lag_sums(const float* y, size_t len, size_t lag_min, size_t top) {
  std::vector<float> head(top + 1, 0.0f), tail(top + 1, 0.0f);
  for (size_t t = 1; t <= top; ++t) {
    head[t] = head[t - 1] + y[t - 1];
    tail[t] = tail[t - 1] + y[len - t];
  }
  float total = 0.0f;
  bool constant = true;
  for (size_t j = 0; j < len; ++j) {
    total += y[j];
    constant &= y[j] == y[0];
  }
  const float m = total / float(len);
  std::vector<float> out;
  for (size_t lag = 0; lag <= top; lag = lag == 0 ? lag_min : lag + 1) {
    float s = 0.0f;
    for (size_t j = 0; j + lag < len; ++j) s += y[j] * y[j + lag];
    const float covered = (total - tail[lag]) + (total - head[lag]);
    out.push_back(constant ? 0.0f : (s - m * covered) + (float(len - lag) * m) * m);
  }
  return out;
}

// One frame of the plain autocorrelation tracker at 16 kHz: the frame less sampled_mean
// (`offset`), its centred lag sums, the first largest and its share of the lag-0 sum.
std::pair<float, float> plain_autocorrelation_frame(const float* x, size_t len, size_t lag_min,
                                                    size_t top, float offset) {
  std::vector<float> y(len);
  for (size_t j = 0; j < len; ++j) y[j] = x[j] - offset;
  const std::vector<float> r = centred_lag_sums(y.data(), len, lag_min, top);
  float best = std::numeric_limits<float>::lowest();
  size_t best_lag = lag_min;
  for (size_t lag = lag_min; lag <= top; ++lag)
    if (r[1 + lag - lag_min] > best) best = r[1 + lag - lag_min], best_lag = lag;
  const float q = std::max(best, 0.0f) / r[0];
  // a best at the shortest lag that the curve does not rise into is no period
  if ((best_lag == lag_min && !pitch::detail::rises_into(x, len, lag_min)) ||
      (best_lag == top && pitch::detail::rises_into(x, len, top + 1)))
    return {16000.0f / float(best_lag), 0.0f};
  return {16000.0f / float(best_lag), r[0] > 0.0f && q > 0.0f ? std::min(q, 1.0f) : 0.0f};
}

TEST(PitchAutocorrelation, PicksTheLargestSumAndItsShare) {
  const std::vector<float> x = noise(8000, 7);
  const auto track = pitch::autocorrelation(mono(x), {});
  ASSERT_EQ(track.size(), 48u);
  for (size_t k = 0; k < track.size(); ++k) {
    const auto [frequency, voicing] =
        plain_autocorrelation_frame(x.data() + k * 160, 480, 32, 213, pitch::detail::sampled_mean(x));
    EXPECT_EQ(track[k].frequency_hz, frequency);
    EXPECT_EQ(track[k].voicing, voicing);
  }
}

TEST(PitchAutocorrelation, EachFrameLessItsOwnMean) {
  // A recorder's offset correlates perfectly with itself at every lag: each frame's mean is taken
  // out, so that an offset, or a step in it, moves no pick and no voicing beyond rounding, and a
  // frame of one value (an offset alone) is digital silence.
  const std::vector<float> x = noise(8000, 7);
  const auto plain = pitch::autocorrelation(mono(x), {});
  for (const float offset : {0.3f, -0.05f}) {
    std::vector<float> shifted = x;
    for (size_t j = 0; j < shifted.size(); ++j) shifted[j] += j < 4000 ? offset : -offset;
    const auto track = pitch::autocorrelation(mono(shifted), {});
    ASSERT_EQ(track.size(), plain.size());
    for (size_t k = 0; k < track.size(); ++k) {
      if (k * 160 < 4000 && k * 160 + 480 > 4000) continue;  // frames across the step
      EXPECT_EQ(track[k].frequency_hz, plain[k].frequency_hz) << offset << " frame " << k;
      EXPECT_NEAR(track[k].voicing, plain[k].voicing, 1e-3) << offset << " frame " << k;
    }
  }
  std::vector<float> constant(8000, 0.3f);
  std::fill(constant.begin() + 5000, constant.end(), -0.7f);
  const auto silence = pitch::autocorrelation(mono(std::vector<float>(8000, 0.0f)), {});
  const auto track = pitch::autocorrelation(mono(constant), {});
  for (size_t k = 0; k < track.size(); ++k) {
    if (k * 160 < 5000 && k * 160 + 480 > 5000) continue;
    EXPECT_EQ(track[k].frequency_hz, silence[k].frequency_hz) << k;
    EXPECT_EQ(track[k].voicing, 0.0f) << k;
  }
}

TEST(PitchAutocorrelation, TrackIsTheSequentialLagSumsOnEveryGrid) {
  // Frames go through the lag sums several at a time, one vector lane per frame. Every frame's
  // pick and share must still come from its own sums added in index order, bit for bit: for frame
  // counts that leave a group part full, frame and hop lengths that are not multiples of the
  // vector width, lag counts that end in short blocks, and samples that poison some sums.
  std::vector<float> voiced = sine(140, 12001);
  const std::vector<float> hiss = noise(voiced.size(), 5);
  for (size_t j = 0; j < voiced.size(); ++j) voiced[j] = 0.6f * voiced[j] + 0.2f * hiss[j];
  std::fill(voiced.begin() + 4000, voiced.begin() + 5000, 0.0f);  // a silent stretch
  std::vector<float> on_offset = voiced;
  for (float& v : on_offset) v += 0.25f;  // the silent stretch is one value
  const std::vector<pitch_support::GridCase> cases = {
      {"voiced with silence on an offset, odd hop", on_offset, 0.03f, 0.0037f, 75, 500},
      {"noise, defaults", noise(8000, 7), 0.03f, 0.01f, 75, 500},
      {"voiced with silence, odd hop", voiced, 0.03f, 0.0037f, 75, 500},
      {"odd frame, floor past the frame", voiced, 0.0251f, 0.01f, 30, 400},
      {"few lags", noise(5000, 9), 0.02f, 0.005f, 400, 500},
      {"hop longer than a frame", noise(7000, 10), 0.01f, 0.0173f, 120, 900},
      {"hop of three samples", noise(1500, 13), 0.03f, 0.0002f, 75, 500},
      {"infinite and NaN samples", pitch_support::poisoned_noise(), 0.03f, 0.01f, 75, 500},
      {"one frame", noise(480, 12), 0.03f, 0.01f, 75, 500},
  };
  for (const pitch_support::GridCase& c : cases) {
    const PitchParams p = c.params();
    const size_t len = size_t(std::lround(c.frame_s * 16000.0f));
    const size_t hop = size_t(std::lround(c.hop_s * 16000.0f));
    const size_t lag_min = size_t(std::lround(16000.0f / c.ceiling_hz));
    const size_t top = std::min(size_t(std::lround(16000.0f / c.floor_hz)), len - 1);
    const auto track = pitch::autocorrelation(mono(c.x), p);
    ASSERT_EQ(track.size(), (c.x.size() - len) / hop + 1) << c.what;
    const float offset = pitch::detail::sampled_mean(c.x);
    for (size_t k = 0; k < track.size(); ++k) {
      const auto [frequency, voicing] = plain_autocorrelation_frame(c.x.data() + k * hop, len, lag_min, top, offset);
      EXPECT_EQ(track[k].frequency_hz, frequency) << c.what << " frame " << k;
      EXPECT_EQ(track[k].voicing, voicing) << c.what << " frame " << k;
    }
  }
}

TEST(PitchAutocorrelation, GroupSumsAreTheSequentialSumsOnEveryWidth) {
  // Every kernel this CPU can run (the portable 4-lane one included), with one frame per lane
  // and with two or three frames per lane that share their products (overlapping, or apart with
  // rows between them that no frame takes), and with longer runs whose frames take over the
  // registers of the ones done (three, two or one overlapping at a time): each frame's lag sums
  // and lag-0 sum are its terms in index order, and so is its difference function (the squared
  // differences, lags 1 .. top); each frame's pick is its first largest sum.
  namespace detail = pitch::detail;
  const size_t len = 97;
  for (const detail::GroupKernel& kernel : detail::group_kernels())
    for (auto [families, hop] : {std::pair<size_t, size_t>{1, 0}, {2, 30}, {3, 41}, {3, 120}, {7, 33}, {6, 50}, {5, 120}}) {
      const size_t lanes = kernel.lanes;
      const size_t rows = len + (families - 1) * hop;
      std::vector<std::vector<float>> lane;
      for (size_t i = 0; i < lanes; ++i) lane.push_back(noise(rows, unsigned(20 + i)));
      lane[lanes - 1].assign(rows, 0.0f);                              // silence: every sum +0
      lane[lanes - 2].assign(rows, 0.3f);                              // one value: centred, +0
      lane[0][60] = std::numeric_limits<float>::infinity();            // short lags meet it
      lane[1][len - 1] = std::numeric_limits<float>::quiet_NaN();      // every lag of frame 0
      std::vector<float> side((rows + detail::kGroupPadRows) * lanes, 1e30f);  // pad: unread
      for (size_t i = 0; i < lanes; ++i)
        for (size_t j = 0; j < rows; ++j) side[j * lanes + i] = lane[i][j];
      for (auto [lag_min, top] : {std::pair<size_t, size_t>{32, 96}, {1, 1}, {5, 53}, {40, 60}}) {
        const size_t n_lags = top - lag_min + 1;
        std::vector<float> r(families * n_lags * lanes, -1.0f), energy(families * lanes, -1.0f);
        std::vector<float> best(families * lanes);
        std::vector<int32_t> row(families * lanes, -1);
        std::vector<float> dif(families * top * lanes, -1.0f);
        kernel.sums(side.data(), len, hop, families, lag_min, top, r.data(), energy.data());
        kernel.differences(side.data(), len, hop, families, top, dif.data());
        for (size_t d = 0; d < families; ++d) {
          const float* rd = r.data() + d * n_lags * lanes;
          kernel.pick(rd, n_lags, best.data(), row.data());
          for (size_t i = 0; i < lanes; ++i) {
            const float* f = lane[i].data() + d * hop;
            float want_best = std::numeric_limits<float>::lowest();
            int32_t want_row = 0;
            for (size_t lag = 0; lag <= top; lag = lag == 0 ? lag_min : lag + 1) {
              float s = 0.0f;
              for (size_t j = 0; j + lag < len; ++j) s += f[j] * f[j + lag];
              const float got = lag == 0 ? energy[d * lanes + i] : rd[(lag - lag_min) * lanes + i];
              if (std::isnan(s))
                EXPECT_TRUE(std::isnan(got)) << lanes << " lanes, frame " << d << " lane " << i;
              else
                EXPECT_EQ(got, s) << lanes << " lanes, " << families << " frames " << hop
                                  << " apart, frame " << d << " lane " << i << " lag " << lag;
              if (lag != 0 && s > want_best) want_best = s, want_row = int32_t(lag - lag_min);
            }
            for (size_t lag = 1; lag <= top; ++lag) {  // YIN's difference function
              float s = 0.0f;
              for (size_t j = 0; j + lag < len; ++j) s += (f[j] - f[j + lag]) * (f[j] - f[j + lag]);
              const float got = dif[(d * top + lag - 1) * lanes + i];
              EXPECT_TRUE(got == s || (std::isnan(got) && std::isnan(s)))
                  << lanes << " lanes, " << families << " frames " << hop << " apart, frame " << d
                  << " lane " << i << " difference at lag " << lag << ": " << got << " " << s;
            }
            EXPECT_EQ(best[i], want_best) << lanes << " lanes, frame " << d << " lane " << i;
            EXPECT_EQ(row[i], want_row) << lanes << " lanes, frame " << d << " lane " << i;
          }
        }
        // Each frame less its own mean, from the same sums, and its pick: lane by lane the
        // scalar steps.
        kernel.centred_pick(side.data(), len, hop, families, lag_min, top, r.data(), energy.data(),
                            best.data(), row.data());
        for (size_t d = 0; d < families; ++d)
          for (size_t i = 0; i < lanes; ++i) {
            const std::vector<float> want = centred_lag_sums(lane[i].data() + d * hop, len, lag_min, top);
            float want_best = std::numeric_limits<float>::lowest();
            int32_t want_row = 0;
            for (size_t k = 1; k < want.size(); ++k)
              if (want[k] > want_best) want_best = want[k], want_row = int32_t(k - 1);
            const float got = energy[d * lanes + i];
            EXPECT_TRUE(got == want[0] || (std::isnan(got) && std::isnan(want[0])))
                << lanes << " lanes, frame " << d << " lane " << i << " centred energy " << got << " " << want[0];
            EXPECT_EQ(best[d * lanes + i], want_best) << lanes << " lanes, centred, frame " << d << " lane " << i;
            EXPECT_EQ(row[d * lanes + i], want_row) << lanes << " lanes, centred, frame " << d << " lane " << i;
          }
      }
    }
}

TEST(PitchAutocorrelation, SineFramesAndSilence) {
  // A 200 Hz sine whose frames all start at phase 0 (the hop is two periods).
  const auto plain = pitch::autocorrelation(mono(sine(200, 16000)), {});
  ASSERT_EQ(plain.size(), 98u);
  for (const PitchFrame& f : plain) {
    EXPECT_EQ(f.frequency_hz, 200.0f);
    EXPECT_NEAR(f.voicing, 400.0 / 480.0, 1e-4);  // the sum at lag 80 covers 400 of 480 samples
  }
  const auto windowed = pitch::windowed_autocorrelation(mono(sine(200, 16000)), {});
  ASSERT_EQ(windowed.size(), 98u);
  for (const PitchFrame& f : windowed) {
    EXPECT_NEAR(16000.0 / f.frequency_hz, 80.0, 1e-3);
    EXPECT_GT(f.voicing, 0.999f);
  }
  for (PitchMethod m : {PitchMethod::Autocorrelation, PitchMethod::WindowedAutocorrelation}) {
    const auto zero = pitch::pitch(mono(std::vector<float>(16000)), {}, m);
    ASSERT_EQ(zero.size(), 98u);
    for (const PitchFrame& f : zero) {
      EXPECT_EQ(f.frequency_hz, 500.0f);
      EXPECT_EQ(f.voicing, 0.0f);
    }
  }
}

TEST(PitchAutocorrelation, FloorBeyondTheFrameSearchesUpToTheFrame) {
  // 30 Hz at 16 kHz is a lag of 533, beyond the 480-sample frame: lags stop at 479.
  PitchParams p;
  p.min_freq_hz = 30;
  for (PitchMethod m : {PitchMethod::Autocorrelation, PitchMethod::WindowedAutocorrelation}) {
    const auto track = pitch::pitch(mono(noise(16000, 3)), p, m);
    ASSERT_EQ(track.size(), 98u);
    for (const PitchFrame& f : track) EXPECT_GE(f.frequency_hz, 16000.0f / 479.0f - 0.01f);
  }
}

TEST(PitchAutocorrelation, FrameLengthOfZeroGivesUnjudgedFramesAtEachHop) {
  PitchParams p;
  p.frame_size_seconds = 1e-5f;  // 0.16 samples
  for (PitchMethod m : {PitchMethod::Autocorrelation, PitchMethod::WindowedAutocorrelation}) {
    const auto track = pitch::pitch(mono(sine(200, 1600)), p, m);
    ASSERT_EQ(track.size(), 11u);  // starts 0, 160, ..., 1600
    for (size_t k = 0; k < track.size(); ++k) {
      EXPECT_DOUBLE_EQ(track[k].time_seconds, double(k * 160) / 16000.0);
      EXPECT_EQ(track[k].frequency_hz, 500.0f);
      EXPECT_EQ(track[k].voicing, 0.0f);
    }
  }
}

TEST(PitchAutocorrelation, NotANumberSampleIsNotVoiced) {
  std::vector<float> x = sine(200, 16000);
  x[1000] = std::numeric_limits<float>::quiet_NaN();
  for (PitchMethod m : kAllBuilt) {
    const auto track = pitch::pitch(mono(x), {}, m);
    ASSERT_FALSE(track.empty());
    size_t poisoned = 0;
    for (const PitchFrame& f : track) {
      const size_t start = size_t(std::lround(f.time_seconds * 16000.0)) -
                           (m == PitchMethod::Boersma ? 320 : 240);
      const size_t len = m == PitchMethod::Boersma ? 640 : 480;
      if (start <= 1000 && 1000 < start + len) {
        ++poisoned;
        EXPECT_EQ(f.voicing, 0.0f) << int(m) << " at " << f.time_seconds;
      } else {
        EXPECT_GT(f.voicing, 0.8f) << int(m) << " at " << f.time_seconds;
      }
    }
    EXPECT_GE(poisoned, 3u);
  }
}

TEST(PitchBoersma, HarmonicComplexIsTrackedAtItsFundamental) {
  std::vector<float> x(8000);
  for (size_t j = 0; j < x.size(); ++j) {
    const double t = 2.0 * M_PI * double(j) / 16000.0;
    x[j] = float(0.5 * std::sin(150 * t) + 0.3 * std::sin(300 * t) + 0.2 * std::sin(450 * t));
  }
  const auto track = pitch::boersma(mono(x), {});
  ASSERT_EQ(track.size(), 47u);
  for (size_t k = 0; k < track.size(); ++k) {
    EXPECT_NEAR(track[k].time_seconds, 0.02 + 0.01 * double(k), 1e-12);
    EXPECT_NEAR(track[k].frequency_hz, 150.0, 0.01);  // not the subharmonic 75 Hz
    EXPECT_EQ(track[k].voicing, 1.0f);
  }
}

TEST(PitchBoersma, SilenceIsUnvoicedWhateverItsNeighbours) {
  const auto zero = pitch::boersma(mono(std::vector<float>(16000)), {});
  ASSERT_FALSE(zero.empty());
  for (const PitchFrame& f : zero) {
    EXPECT_EQ(f.frequency_hz, 0.0f);
    EXPECT_EQ(f.voicing, 0.0f);
  }
  // Voiced, 0.3 s of zeros, voiced.
  std::vector<float> x = sine(220, 24000, 16000, 0.5);
  std::fill(x.begin() + 8000, x.begin() + 12800, 0.0f);
  const auto track = pitch::boersma(mono(x), {});
  size_t silent = 0;
  for (const PitchFrame& f : track) {
    const double start = f.time_seconds * 16000.0 - 320.0;
    if (start >= 8000.0 && start + 640.0 <= 12800.0) {
      ++silent;
      EXPECT_EQ(f.frequency_hz, 0.0f) << f.time_seconds;
      EXPECT_EQ(f.voicing, 0.0f) << f.time_seconds;
    } else if (start + 640.0 <= 8000.0 || start >= 12800.0) {
      EXPECT_NEAR(f.frequency_hz, 220.0, 0.5) << f.time_seconds;
      EXPECT_GT(f.voicing, 0.9f);
    }
  }
  EXPECT_EQ(silent, 27u);
}

TEST(PitchBoersma, NoiseIsUnvoiced) {
  for (uint32_t rate : {16000u, 44100u}) {
    const auto track = pitch::boersma(mono(noise(rate, rate), rate), {});
    ASSERT_FALSE(track.empty());
    for (const PitchFrame& f : track) EXPECT_EQ(f.voicing, 0.0f) << rate << " " << f.time_seconds;
  }
}

TEST(PitchDispatch, RoutesEachMethodAndSendsValuesPastTheLastToSwipe) {
  const Audio a = mono(sine(180, 8000));
  expect_same_track(pitch::pitch(a, {}, PitchMethod::Autocorrelation), pitch::autocorrelation(a, {}));
  expect_same_track(pitch::pitch(a, {}, PitchMethod::WindowedAutocorrelation),
                    pitch::windowed_autocorrelation(a, {}));
  expect_same_track(pitch::pitch(a, {}, PitchMethod::Boersma), pitch::boersma(a, {}));
  expect_same_track(pitch::pitch(a, {}, PitchMethod::Yin), pitch::yin(a, {}));
  expect_same_track(pitch::pitch(a, {}, PitchMethod::Pyin), pitch::pyin(a, {}));
  expect_same_track(pitch::pitch(a, {}, PitchMethod::Swipe), pitch::swipe(a, {}));
  expect_same_track(pitch::pitch(a, {}, PitchMethod(7)), pitch::swipe(a, {}));
}

TEST(PitchDispatch, StereoIsMixedDown) {
  const std::vector<float> left = sine(160, 8000), right = noise(8000, 5);
  std::vector<float> interleaved, mixed;
  for (size_t j = 0; j < left.size(); ++j) {
    interleaved.push_back(left[j]);
    interleaved.push_back(right[j]);
    mixed.push_back((-0.0f + left[j] + right[j]) / 2.0f);
  }
  const Audio stereo{{interleaved.begin(), interleaved.end()}, 16000, 2};
  for (PitchMethod m : kAllMethods) expect_same_track(pitch::pitch(stereo, {}, m), pitch::pitch(mono(mixed), {}, m));
}

TEST(PitchPlans, CreatedOncePerLengthAndThread) {
  std::thread([] {
    const Audio a = mono(sine(200, 16000));
    const uint64_t before = vonel::dsp::fft::plans_created_on_this_thread();
    pitch::windowed_autocorrelation(a, {});
    EXPECT_EQ(vonel::dsp::fft::plans_created_on_this_thread() - before, 2u);  // forward, inverse
    pitch::windowed_autocorrelation(a, {});
    pitch::autocorr_full(std::vector<float>(480, 1.0f), 213);  // same length: same plans
    EXPECT_EQ(vonel::dsp::fft::plans_created_on_this_thread() - before, 2u);
    pitch::boersma(a, {});  // 640 samples and 213 lags: the same 1024-point transforms
    EXPECT_EQ(vonel::dsp::fft::plans_created_on_this_thread() - before, 2u);
    PitchParams low;
    low.min_freq_hz = 40;  // 1200 samples and 400 lags: one new pair, 2048 points
    pitch::boersma(a, low);
    pitch::boersma(a, low);
    EXPECT_EQ(vonel::dsp::fft::plans_created_on_this_thread() - before, 4u);
  }).join();
}

TEST(PitchThreads, ConcurrentTrackingEqualsSequential) {
  std::vector<Audio> inputs;
  for (unsigned i = 0; i < 4; ++i) {
    std::vector<float> x = sine(110.0 + 40.0 * i, 24000, 16000, 0.4);
    const std::vector<float> n = noise(x.size(), i);
    for (size_t j = 0; j < x.size(); ++j) x[j] += 0.05f * n[j];
    inputs.push_back(mono(x));
  }
  std::vector<std::vector<std::vector<PitchFrame>>> expected(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i)
    for (PitchMethod m : kAllMethods) expected[i].push_back(pitch::pitch(inputs[i], {}, m));
  std::vector<std::vector<std::vector<PitchFrame>>> got(inputs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < inputs.size(); ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        got[i].clear();
        for (PitchMethod m : kAllMethods) got[i].push_back(pitch::pitch(inputs[i], {}, m));
      }
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < inputs.size(); ++i)
    for (size_t m = 0; m < expected[i].size(); ++m) expect_same_track(got[i][m], expected[i][m]);
}
