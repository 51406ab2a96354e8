// Spectral building blocks: windows, STFT, power spectrogram, resampler, mel filterbank and
// features, intensity and LTAS. Peer values (librosa, scipy) are embedded where Python cannot
// reach the function.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "dsp/intensity.hpp"
#include "dsp/limits.hpp"
#include "dsp/ltas.hpp"
#include "dsp/mfcc.hpp"
#include "base/number_text.hpp"
#include "base/numeric.hpp"
#include "dsp/resample.hpp"
#include "dsp/simd.hpp"
#include "dsp/spectrogram.hpp"
#include "dsp/stft.hpp"
#include "dsp/windowing.hpp"
#include "error/error.hpp"

namespace base = vonel::base;
namespace dsp = vonel::dsp;
namespace win = vonel::dsp::windowing;

namespace {

// The text that stops f: an assertion's, or a refusal's (a size beyond the buffer limits, a
// parameter that names nothing to compute), marked as such.
template <class F>
std::string stop_message(F&& f) {
  try {
    f();
  } catch (const vonel::AssertionFailure& e) {
    return e.message();
  } catch (const vonel::EngineError& e) {
    return e.kind() == vonel::ErrorKind::Refused ? e.text() : "(not a refusal) " + e.display();
  }
  return "(no stop)";
}

std::vector<float> tone(size_t n, double rate, double hz, double amplitude = 0.5) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * double(i) / rate));
  return x;
}

}  // namespace

// ---- numeric helpers -----------------------------------------------------------------------------

TEST(Numeric, RoundingSaturatesAndMapsNaNToZero) {
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  struct Case {
    float v;
    size_t expected;
  };
  const Case cases[] = {
      {0.5f, 1},   {1.5f, 2},   {2.5f, 3},  {2.4999998f, 2}, {220.5f, 221}, {-0.4f, 0},
      {-3.0f, 0},  {NAN, 0},    {INFINITY, kMax}, {-INFINITY, 0}, {1e30f, kMax},
  };
  for (const Case& c : cases) EXPECT_EQ(base::round_to<size_t>(c.v), c.expected) << c.v;
  EXPECT_EQ(base::round_to<int32_t>(-2.5f), -3);  // halves away from zero on both sides
  EXPECT_EQ(base::round_to<int32_t>(-1e20f), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(base::saturating_cast<uint32_t>(4294967296.0), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(base::saturating_cast<uint32_t>(3.99), 3u);  // conversion truncates
  EXPECT_EQ(base::nan_max(NAN, 2.0f), 2.0f);
  EXPECT_EQ(base::nan_max(2.0f, NAN), 2.0f);
  EXPECT_EQ(base::nan_min(NAN, -1.0f), -1.0f);
  EXPECT_EQ(base::clamp(5.0f, 0.0f, 1.0f), 1.0f);
  EXPECT_TRUE(std::isnan(base::clamp(NAN, 0.0f, 1.0f)));
}

// ---- windows -------------------------------------------------------------------------------------

TEST(Windows, LengthsZeroAndOneAreTheSameForEveryShape) {
  using Make = std::vector<float> (*)(size_t);
  std::vector<Make> shapes = {win::hann, win::hann_periodic, win::hamming, win::blackman,
                              [](size_t n) { return win::gaussian(n, 2.0f); },
                              [](size_t n) { return win::kaiser(n, 8.6f); }};
  for (Make make : shapes) {
    EXPECT_TRUE(make(0).empty());
    EXPECT_EQ(make(1), std::vector<float>{1.0f});
  }
}

TEST(Windows, HannIsSymmetricAndPeriodicHannIsTheLongerOnesPrefix) {
  for (size_t n : {2u, 5u, 400u, 401u}) {
    const auto w = win::hann(n);
    EXPECT_EQ(w.front(), 0.0f);
    EXPECT_NEAR(w.back(), 0.0f, 1e-7f);
    for (size_t i = 0; i < n; ++i) EXPECT_NEAR(w[i], w[n - 1 - i], 1e-6f) << n << " " << i;
    const auto p = win::hann_periodic(n);
    const auto longer = win::hann(n + 1);
    EXPECT_EQ(p, std::vector<float>(longer.begin(), longer.end() - 1)) << n;
  }
}

TEST(Windows, GaussianWithZeroSigmaIsTheLimitingWindowNotNaN) {
  EXPECT_EQ(win::gaussian(5, 0.0f), (std::vector<float>{0, 0, 1, 0, 0}));
  EXPECT_EQ(win::gaussian(4, 0.0f), (std::vector<float>{0, 0, 0, 0}));
  // a small sigma approaches it
  const auto narrow = win::gaussian(5, 0.1f);
  EXPECT_EQ(narrow[2], 1.0f);
  EXPECT_LT(narrow[1], 1e-20f);
}

TEST(Windows, KaiserWithZeroBetaIsRectangular) {
  for (float v : win::kaiser(9, 0.0f)) EXPECT_EQ(v, 1.0f);
}

TEST(Windows, LengthAboveTheBufferLimitStopsBeforeAllocating) {
  EXPECT_EQ(stop_message([] { win::hann(dsp::kMaxBufferValues + 1); }),
            "window length: 1073741825 values exceed the limit of 1073741824");
  EXPECT_NE(stop_message([] { win::kaiser(std::numeric_limits<size_t>::max(), 1.0f); }), "(no stop)");
}

// ---- STFT and power spectrogram ------------------------------------------------------------------

TEST(Stft, FrameGridAndBinCount) {
  struct Case {
    size_t len, frame, hop, frames, bins;
  };
  const Case cases[] = {
      {1000, 400, 160, 4, 201},  // the last 120 samples unused
      {399, 400, 160, 0, 201},   // shorter than the window: no frames, bins still reported
      {400, 400, 160, 1, 201},   // exactly one window
      {5, 1, 2, 3, 1},           // N = 1: one bin per frame
      {513, 512, 1, 2, 257},
  };
  for (const Case& c : cases) {
    std::vector<float> x(c.len, 0.25f);
    const auto s = dsp::stft::stft(x, win::hann(c.frame), c.hop);
    EXPECT_EQ(s.n_frames, c.frames) << c.len << "/" << c.frame;
    EXPECT_EQ(s.n_bins, c.bins);
    EXPECT_EQ(s.data.size(), c.frames * c.bins);
  }
}

TEST(Stft, EachFrameIsTheDftOfTheWindowedSamples) {
  const size_t n = 64, hop = 24;
  std::vector<float> x(200);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.3 * double(i)) + 0.1 * double(i % 7));
  const auto w = win::hamming(n);
  const auto s = dsp::stft::stft(x, w, hop);
  ASSERT_EQ(s.n_frames, 6u);
  for (size_t f = 0; f < s.n_frames; ++f)
    for (size_t k = 0; k < s.n_bins; ++k) {
      std::complex<double> ref;
      for (size_t t = 0; t < n; ++t)
        ref += double(x[f * hop + t]) * double(w[t]) * std::polar(1.0, -2 * M_PI * double(k * t) / double(n));
      EXPECT_NEAR(std::abs(std::complex<double>(s.data[f * s.n_bins + k]) - ref), 0.0, 1e-4) << f << " " << k;
    }
}

TEST(Stft, PreconditionsAndLimits) {
  std::vector<float> x(100, 1.0f), empty;
  EXPECT_EQ(stop_message([&] { dsp::stft::stft(x, empty, 10); }), "STFT requires a non-empty window");
  EXPECT_EQ(stop_message([&] { dsp::stft::stft(x, win::hann(8), 0); }), "STFT requires hop_size > 0");
  // the empty window is checked first
  EXPECT_EQ(stop_message([&] { dsp::stft::stft(x, empty, 0); }), "STFT requires a non-empty window");
  // 10^6 samples at hop 1 with 4096-sample frames ask for ~2 * 10^9 bins
  EXPECT_EQ(stop_message([] { dsp::stft::shape(1000000, 4096, 1); }),
            "STFT result: 2040609345 values exceed the limit of 1073741824");
}

TEST(Spectrogram, PowerIsLaidOutBinsFirst) {
  using C = std::complex<float>;
  // 3 frames of 2 bins, frame-major
  const std::vector<C> data = {{1, 0}, {0, 2}, {3, 4}, {1, 1}, {0, 0}, {-2, 0}};
  EXPECT_EQ(dsp::spectrogram::power_spectrogram(data, 3, 2), (std::vector<float>{1, 25, 0, 4, 2, 4}));
  // frames without bins hold no values
  EXPECT_TRUE(dsp::spectrogram::power_spectrogram({}, 3, 0).empty());
  EXPECT_EQ(stop_message([&] { dsp::spectrogram::power_spectrogram(data, 4, 2); }),
            "assertion `left == right` failed: STFT length mismatch\n  left: 6\n right: 8");
}

// Every value is re * re + im * im of its STFT bin at k * n_frames + f, compared bit for bit, for
// frame counts on both sides of powers of two, odd and even window lengths, and windows long
// enough that fewer frames are gathered at a time; the transform straight from the samples stops
// like the STFT it stands for.
TEST(Spectrogram, PowerOfEveryBinAtItsPlaceWhateverTheFrameCount) {
  struct Case {
    size_t frames, window, hop;
  };
  const Case cases[] = {{1, 512, 160}, {63, 512, 160}, {64, 8, 3}, {65, 7, 7}, {130, 1, 1},
                        {200, 63, 17}, {129, 400, 160}, {67, 1023, 300}, {70, 4097, 1000},
                        {3, 140001, 50000}};
  for (const Case& c : cases) {
    std::vector<float> x((c.frames - 1) * c.hop + c.window + c.hop - 1);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.37 * double(i * i % 1009)));
    const auto w = win::hann(c.window);
    const auto s = dsp::stft::stft(x, w, c.hop);
    ASSERT_EQ(s.n_frames, c.frames);
    std::vector<float> expected(s.n_frames * s.n_bins);
    for (size_t f = 0; f < s.n_frames; ++f)
      for (size_t k = 0; k < s.n_bins; ++k) {
        const std::complex<float> v = s.data[f * s.n_bins + k];
        expected[k * s.n_frames + f] = v.real() * v.real() + v.imag() * v.imag();
      }
    std::vector<float> direct(expected.size(), -1.0f);
    dsp::spectrogram::power_spectrogram_into(x, w, c.hop, direct.data());
    const auto from_stft = dsp::spectrogram::power_spectrogram(s.data, s.n_frames, s.n_bins);
    ASSERT_EQ(from_stft.size(), expected.size());
    EXPECT_EQ(std::memcmp(direct.data(), expected.data(), expected.size() * sizeof(float)), 0)
        << c.frames << " frames of " << c.window;
    EXPECT_EQ(std::memcmp(from_stft.data(), expected.data(), expected.size() * sizeof(float)), 0)
        << c.frames << " frames of " << c.window;
  }
  std::vector<float> x(100, 1.0f), empty, out;
  EXPECT_EQ(stop_message([&] { dsp::spectrogram::power_spectrogram_into(x, empty, 10, out.data()); }),
            "STFT requires a non-empty window");
  EXPECT_EQ(stop_message([&] { dsp::spectrogram::power_spectrogram_into(x, win::hann(8), 0, out.data()); }),
            "STFT requires hop_size > 0");
  // no frame fits: nothing is written
  dsp::spectrogram::power_spectrogram_into(x, win::hann(101), 1, nullptr);
}

// ---- resampling ----------------------------------------------------------------------------------

TEST(Resample, AgreesWithScipyAwayFromTheNyquistBin) {
  // Band-limited to bins 0..7 of 24 (no energy at either length's Nyquist bin), so scipy's
  // halving of the Nyquist bin does not come into play. Expected values: scipy.signal.resample.
  const std::vector<float> x = {
      -0.250220776f, -0.0216594636f, 0.0557934009f, -0.113876194f, 0.206751153f, 0.647771001f,
      0.482750744f,  0.205112621f,   0.154938415f,  -0.217735916f, -0.687975347f, -0.55349791f,
      -0.247951195f, -0.24980697f,   -0.0348918997f, 0.36415872f,  0.233407781f, -0.116301507f,
      -0.0571686476f, 0.0232132357f, -0.029723959f, 0.273376584f,  0.524290323f,  0.109245799f};
  const std::vector<double> down = {
      -0.250220775, 0.0804488352, -0.113876194, 0.479910034, 0.482750745, 0.182233421,
      -0.217735916, -0.697871137, -0.247951194, -0.200409865, 0.364158723, 0.0269504279,
      -0.0571686488, -0.0208679217, 0.27337658, 0.382939547};
  const std::vector<double> up = {
      -0.250220776, -0.148414668, 0.0321199678, 0.0806322515, -0.0284797356, -0.113876194,
      0.00919564397, 0.319893059, 0.60056338, 0.651731343, 0.482750744, 0.278922584,
      0.189763545, 0.173364692, 0.0640107273, -0.217735916, -0.549082041, -0.714571806,
      -0.623787324, -0.400650121, -0.247951195, -0.235656028, -0.242963265, -0.113886886,
      0.148284558, 0.36415872, 0.359954579, 0.15080996, -0.0728436499, -0.139128452,
      -0.0571686476, 0.0244650105, 0.00768433064, -0.0365385101, 0.0417248545, 0.273376584,
      0.493948242, 0.490597547, 0.225829388, -0.104159843};
  const auto y_down = dsp::resample_to_hz(x, 48000, 32000);
  ASSERT_EQ(y_down.size(), down.size());
  for (size_t i = 0; i < down.size(); ++i) EXPECT_NEAR(y_down[i], down[i], 1e-6) << i;
  const auto y_up = dsp::resample_to_hz(x, 24000, 40000);
  ASSERT_EQ(y_up.size(), up.size());
  for (size_t i = 0; i < up.size(); ++i) EXPECT_NEAR(y_up[i], up[i], 1e-6) << i;
}

TEST(Resample, WholeSignalsOfLengthsWithLargePrimeFactorsKeepTheirBand) {
  // Cosines on bins of the input keep their amplitude and phase on the same bins of the output; a
  // cosine on the output's Nyquist bin keeps half its real part, alternating. Each case sends one
  // side or both through the chirp-z convolution (a prime factor above ten thousand, 2^16 points
  // or more) or through the split transforms (160003 = 43 * 61^2 to 100001 = 11 * 9091 both, 100007
  // = 97 * 1031 forward, 256016 = 16 * 16001 to 160010 = 10 * 16001 both, 62501 up to 100001 back);
  // the other goes through FFTW's own steps.
  struct Case {
    size_t n;
    uint32_t from_hz, to_hz;
  };
  for (const Case c : {Case{65537, 16000, 10000}, Case{40961, 10000, 16000}, Case{100000, 100000, 65542},
                       Case{196613, 48000, 16000}, Case{441011, 44100, 16000}, Case{160003, 16000, 10000},
                       Case{100007, 10000, 16000}, Case{256016, 16000, 10000}, Case{62501, 10000, 16000}}) {
    const size_t m = *dsp::resampled_length(c.n, c.from_hz, c.to_hz);
    const size_t h = std::min(c.n, m) / 2;
    struct Cosine {
      size_t bin;
      double amplitude, phase;
    };
    std::vector<Cosine> cosines = {{0, 0.1, 0.0}, {1, 0.3, 0.4}, {h / 3, 0.5, -1.2}, {h - 1, 0.2, 2.0}};
    const bool nyquist = m < c.n && m % 2 == 0;
    if (nyquist) cosines.push_back({m / 2, 0.4, 0.7});
    const auto at = [&](size_t j, size_t length, bool output) {
      double v = 0.0;
      for (const Cosine& q : cosines) {
        const double angle = 2.0 * M_PI * static_cast<double>(q.bin * j % length) / static_cast<double>(length);
        if (output && nyquist && q.bin == m / 2)
          v += 0.5 * q.amplitude * std::cos(q.phase) * (j % 2 == 0 ? 1.0 : -1.0);
        else
          v += q.amplitude * std::cos(angle + q.phase);
      }
      return v;
    };
    std::vector<float> x(c.n);
    for (size_t j = 0; j < c.n; ++j) x[j] = static_cast<float>(at(j, c.n, false));
    const std::vector<float> y = dsp::resample_to_hz(x, c.from_hz, c.to_hz);
    ASSERT_EQ(y.size(), m);
    double worst = 0.0;
    for (size_t i = 0; i < m; ++i) worst = std::max(worst, std::fabs(y[i] - at(i, m, true)));
    EXPECT_LT(worst, 2e-5) << c.n << " -> " << m;
  }
}

TEST(Resample, LengthsAndUnchangedCases) {
  std::vector<float> x(1000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 13) * 0.01f;
  EXPECT_EQ(dsp::resample_to_hz(x, 44100, 16000).size(), 362u);
  EXPECT_EQ(dsp::resample_to_hz(x, 16000, 16000), x);
  // one sample is a constant at any rate
  EXPECT_EQ(dsp::resample_to_hz(std::vector<float>{0.5f}, 8000, 16000), std::vector<float>(2, 0.5f));
  EXPECT_TRUE(dsp::resample_to_hz(std::vector<float>{}, 8000, 16000).empty());
  // a constant keeps its value up and down
  const std::vector<float> c(300, 0.25f);
  for (float v : dsp::resample_to_hz(c, 16000, 44100)) EXPECT_NEAR(v, 0.25f, 1e-6f);
  for (float v : dsp::resample_to_hz(c, 44100, 16000)) EXPECT_NEAR(v, 0.25f, 1e-6f);
}

// The resampler as it is defined: the complex spectrum of the input (imaginary parts 0), bins
// 0..h = min(m, n) / 2 kept, then X[n - i] written to Y[m - i] for i = 1..h (replacing Y[h] when
// m is even and m <= n; placing an even n's Nyquist bin twice when m > n), the real part of the
// inverse transform over n. Direct transforms in double precision.
std::vector<double> resample_by_definition(const std::vector<float>& x, size_t m) {
  const size_t n = x.size();
  std::vector<std::complex<double>> X(n), Y(m);
  for (size_t k = 0; k < n; ++k)
    for (size_t t = 0; t < n; ++t) X[k] += double(x[t]) * std::polar(1.0, -2.0 * M_PI * double(k * t % n) / double(n));
  const size_t h = std::min(m, n) / 2;
  for (size_t k = 0; k <= h; ++k) Y[k] = X[k];
  for (size_t i = 1; i <= h; ++i) Y[m - i] = X[n - i];
  std::vector<double> y(m);
  for (size_t j = 0; j < m; ++j) {
    std::complex<double> acc;
    for (size_t k = 0; k < m; ++k) acc += Y[k] * std::polar(1.0, 2.0 * M_PI * double(j * k % m) / double(m));
    y[j] = acc.real() / double(n);
  }
  return y;
}

TEST(Resample, EqualsTheComplexSpectrumDefinitionForEveryParity) {
  // A signal with energy up to and at the Nyquist bin (the alternating term), where the
  // definition's bin rules matter: odd and even lengths, up and down, and a change of rate that
  // keeps the length.
  struct Case {
    size_t n;
    uint32_t from, to;
  };
  for (const Case c : {Case{240, 48000, 16000}, Case{240, 48000, 32000}, Case{241, 48000, 16000},
                       Case{241, 44100, 16000}, Case{240, 16000, 44100}, Case{240, 16000, 48000},
                       Case{241, 16000, 48000}, Case{241, 8000, 22050}, Case{300, 16000, 10000},
                       Case{301, 16000, 10000}, Case{2, 100, 101}, Case{3, 100, 101}, Case{6, 16000, 5334}}) {
    std::vector<float> x(c.n);
    for (size_t i = 0; i < c.n; ++i)
      x[i] = static_cast<float>(0.3 + 0.5 * std::sin(0.37 * double(i)) + 0.2 * std::cos(2.9 * double(i)) +
                                (i % 2 ? -0.25 : 0.25));
    const std::vector<float> y = dsp::resample_to_hz(x, c.from, c.to);
    const size_t m = static_cast<size_t>(uint64_t(c.n) * c.to / c.from);
    const std::vector<double> expected = resample_by_definition(x, m);
    ASSERT_EQ(y.size(), m) << c.n << " " << c.from << " -> " << c.to;
    double peak = 0.0;
    for (double v : expected) peak = std::max(peak, std::fabs(v));
    for (size_t j = 0; j < m; ++j)
      EXPECT_NEAR(y[j], expected[j], 1e-6 * peak) << c.n << " " << c.from << " -> " << c.to << " at " << j;
    // The frame resampler gives the same samples, twice over the same plans.
    dsp::FrameResampler frames(c.n, m);
    std::vector<float> z(m);
    for (int round = 0; round < 2; ++round) {
      frames.resample(x, z);
      for (size_t j = 0; j < m; ++j)
        EXPECT_NEAR(z[j], expected[j], 1e-6 * peak) << c.n << " " << c.from << " -> " << c.to << " at " << j;
    }
  }
}

TEST(Resample, RefusesWhatItCannotResampleInsteadOfHandingTheInputBack) {
  // Fewer than 2 samples at the new rate: the length is none and the resampler stops, rather than
  // giving back n samples at the old rate.
  struct Case {
    size_t n;
    uint32_t from, to;
  };
  for (const Case c : {Case{3, 48000, 16000}, Case{1, 16000, 8000}, Case{2000, 100000000, 10000},
                       Case{6000, 4294967295u, 16000}}) {
    const std::vector<float> x(c.n, 0.25f);
    EXPECT_FALSE(dsp::resampled_length(c.n, c.from, c.to).has_value()) << c.n << " at " << c.from;
    EXPECT_EQ(stop_message([&] { dsp::resample_to_hz(x, c.from, c.to); }),
              fmt::format("resample_to_hz: {} samples at {} Hz give fewer than 2 at {} Hz", c.n, c.from, c.to));
  }
  EXPECT_EQ(dsp::resampled_length(3, 48000, 32000), 2u);
  EXPECT_EQ(dsp::resampled_length(1, 16000, 16000), 1u);
  EXPECT_EQ(dsp::resampled_length(0, 16000, 8000), 0u);
  EXPECT_EQ(dsp::resampled_length(6000, 1, 4000000000u), static_cast<size_t>(-1));
}

TEST(Resample, ZeroSourceRateAndHugeOutputStopInsteadOfCrashing) {
  const std::vector<float> x(10, 0.1f);
  EXPECT_EQ(stop_message([&] { dsp::resample_to_hz(x, 0, 16000); }), "attempt to divide by zero");
  EXPECT_EQ(dsp::resample_to_hz(x, 0, 0), x);  // equal rates come back unchanged first
  EXPECT_EQ(stop_message([&] { dsp::resample_to_hz(x, 1, 4000000000u); }),
            "resample_to_hz output: 18446744073709551615 values exceed the limit of 1073741824");
}

// ---- mel filterbank and features -----------------------------------------------------------------

// Non-zero runs of librosa.filters.mel(sr, n_fft, n_mels, htk=False, norm='slaney') rows.
struct MelRow {
  size_t band, first;
  std::vector<float> weights;
};

void expect_rows(const std::vector<float>& bank, size_t n_bins, const std::vector<MelRow>& rows) {
  for (const MelRow& r : rows) {
    const float* row = bank.data() + r.band * n_bins;
    for (size_t k = 0; k < n_bins; ++k) {
      const bool inside = k >= r.first && k < r.first + r.weights.size();
      EXPECT_NEAR(row[k], inside ? r.weights[k - r.first] : 0.0f, 1e-6f) << r.band << " " << k;
    }
  }
}

TEST(MelFilterbank, EqualsLibrosaForEvenAndOddFftLengths) {
  // 25 ms frames at 22.05 kHz: n_fft 551, so bin k lies at rate * k / 551.
  const auto odd = dsp::mfcc::slaney_mel_filterbank(26, 551, 22050.0f, 0.0f, 11025.0f);
  ASSERT_EQ(odd.size(), 26u * 276u);
  expect_rows(odd, 276,
              {{0, 1, {0.00263500563f, 0.00527001126f, 0.00790501665f, 0.00568899652f, 0.00305399089f, 0.000418985175f}},
               {12, 41, {4.17668671e-05f, 0.000801850925f, 0.00156193494f, 0.00232201908f, 0.00308210333f,
                         0.00384218735f, 0.00387884001f, 0.00320946914f, 0.00254009804f, 0.00187072682f,
                         0.00120135583f, 0.000531984726f}}});
  // the top band of the odd length spans bins 214 .. 275
  const float* top = odd.data() + 25 * 276;
  EXPECT_EQ(top[213], 0.0f);
  EXPECT_NEAR(top[214], 9.36642482e-06f, 1e-9f);
  EXPECT_NEAR(top[243], 0.000798893045f, 1e-9f);
  EXPECT_NEAR(top[275], 1.22906622e-05f, 1e-9f);

  const auto even = dsp::mfcc::slaney_mel_filterbank(40, 400, 16000.0f, 0.0f, 8000.0f);
  expect_rows(even, 201,
              {{0, 1, {0.00739020947f, 0.012404521f, 0.00501431152f}},
               {39, 172, {2.07225949e-05f, 0.000151816261f, 0.000282909954f, 0.000414003589f, 0.000545097282f,
                          0.000676190946f, 0.000807284669f, 0.000938378333f, 0.00106947194f, 0.00120056572f,
                          0.00133165938f, 0.00146275305f, 0.00159384671f, 0.00172494038f, 0.00170121551f,
                          0.00157970004f, 0.00145818468f, 0.00133666932f, 0.00121515396f, 0.00109363848f,
                          0.000972123176f, 0.000850607757f, 0.000729092339f, 0.000607576978f,
                          0.000486061588f, 0.000364546169f, 0.000243030794f, 0.000121515397f}}});
  // every band has weights and overlaps only its two neighbours
  for (size_t j = 0; j < 40; ++j) {
    const float* row = even.data() + j * 201;
    EXPECT_GT(*std::max_element(row, row + 201), 0.0f) << j;
    for (size_t other = 0; other < 40; ++other) {
      if (other + 1 >= j && other <= j + 1) continue;
      const float* o = even.data() + other * 201;
      for (size_t k = 0; k < 201; ++k) EXPECT_FALSE(row[k] > 0 && o[k] > 0) << j << " " << other;
    }
  }
  // the band whose lower edge is 0 Hz gives bin 0 (exactly on the edge) no weight
  EXPECT_EQ(even[0], 0.0f);
}

TEST(MelFilterbank, EveryBandOfAnOddFftLengthMatchesLibrosa) {
  // librosa.filters.mel(sr=22050, n_fft=551, n_mels=26, fmin=60, fmax=9000, htk=False,
  // norm='slaney'): each row's first and one-past-last non-zero bin and its sum.
  struct Row {
    size_t first, end;
    double sum;
  };
  const Row rows[] = {
      {2, 8, 0.0249112697},     {5, 11, 0.0249112698},    {8, 13, 0.0253237011},    {11, 16, 0.0249881882},
      {13, 19, 0.0249112691},   {16, 22, 0.0249112701},   {19, 25, 0.0249112698},   {22, 28, 0.0250795048},
      {25, 31, 0.0250486081},   {28, 35, 0.0249446875},   {31, 39, 0.0249463851},   {35, 44, 0.0250448795},
      {39, 49, 0.0248704739},   {44, 56, 0.0250753653},   {49, 62, 0.0249973919},   {56, 70, 0.0250119388},
      {62, 79, 0.0249510936},   {70, 89, 0.0249690325},   {79, 99, 0.0250164866},   {89, 112, 0.0249983759},
      {99, 126, 0.0249701602},  {112, 141, 0.0250007091}, {126, 159, 0.0249804495}, {141, 178, 0.0249895053},
      {159, 201, 0.0249873284}, {178, 225, 0.0249928189}};
  const auto bank = dsp::mfcc::slaney_mel_filterbank(26, 551, 22050.0f, 60.0f, 9000.0f);
  ASSERT_EQ(bank.size(), 26u * 276u);
  for (size_t j = 0; j < 26; ++j) {
    const float* row = bank.data() + j * 276;
    size_t first = 0, end = 276;
    while (first < 276 && row[first] == 0.0f) ++first;
    while (end > first && row[end - 1] == 0.0f) --end;
    EXPECT_EQ(first, rows[j].first) << j;
    EXPECT_EQ(end, rows[j].end) << j;
    EXPECT_NEAR(std::accumulate(row, row + 276, 0.0), rows[j].sum, 1e-6) << j;
  }
}

TEST(LogMel, ShortSignalsSilenceAndPreconditions) {
  const auto none = dsp::mfcc::log_mel(std::vector<float>(399, 0.1f), 16000, 400, 160, 40, 0, 8000);
  EXPECT_EQ(none.rows, 0u);
  EXPECT_EQ(none.cols, 40u);
  const auto silence = dsp::mfcc::log_mel(std::vector<float>(1000, 0.0f), 16000, 400, 160, 40, 0, 8000);
  ASSERT_EQ(silence.rows, 4u);
  for (float v : silence.data) EXPECT_EQ(v, std::log(1e-10f));
  const char* text =
      "assertion failed: sample_rate > 0 && n_fft > 0 && hop_length > 0 && n_mels > 0 && f_max > f_min";
  const std::vector<float> x(1000, 0.1f);
  EXPECT_EQ(stop_message([&] { dsp::mfcc::log_mel(x, 0, 400, 160, 40, 0, 8000); }), text);
  EXPECT_EQ(stop_message([&] { dsp::mfcc::log_mel(x, 16000, 400, 160, 40, 8000, 8000); }), text);
  EXPECT_EQ(stop_message([&] { dsp::mfcc::log_mel(x, 16000, 400, 160, 40, 0, NAN); }), text);
}

TEST(LogMel, MfccIsTheOrthonormalDctOfLogMelOnTheSameGrid) {
  // 25 ms / 10 ms at 16 kHz: the MFCC frame is 400 samples, the hop 160
  const auto x = tone(4000, 16000, 440.0, 0.3);
  const auto lm = dsp::mfcc::log_mel(x, 16000, 400, 160, 20, 50, 7000);
  const auto cc = dsp::mfcc::mfcc(x, 16000, 20, 20, 0.025f, 0.010f, 50, 7000);
  ASSERT_EQ(lm.rows, cc.rows);
  ASSERT_EQ(cc.cols, 20u);
  for (size_t f = 0; f < lm.rows; ++f)
    for (size_t i = 0; i < 20; ++i) {
      double ref = 0;
      for (size_t k = 0; k < 20; ++k)
        ref += (i == 0 ? std::sqrt(1.0 / 20) : std::sqrt(2.0 / 20)) * std::cos(M_PI * double(i) * (double(k) + 0.5) / 20) *
               lm.data[f * 20 + k];
      EXPECT_NEAR(cc.data[f * 20 + i], ref, 1e-4 * (1 + std::abs(ref))) << f << " " << i;
    }
  // the 440 Hz tone peaks in the band that contains it
  const float* row = lm.data.data() + 10 * 20;
  const size_t peak = static_cast<size_t>(std::max_element(row, row + 20) - row);
  const float lo = dsp::mfcc::mel_to_hz(dsp::mfcc::hz_to_mel(50) + (dsp::mfcc::hz_to_mel(7000) - dsp::mfcc::hz_to_mel(50)) * float(peak) / 21);
  const float hi = dsp::mfcc::mel_to_hz(dsp::mfcc::hz_to_mel(50) + (dsp::mfcc::hz_to_mel(7000) - dsp::mfcc::hz_to_mel(50)) * float(peak + 2) / 21);
  EXPECT_LT(lo, 440.0f);
  EXPECT_GT(hi, 440.0f);
}

TEST(Mfcc, SilenceAndDegenerateGrids) {
  const auto silence = dsp::mfcc::mfcc(std::vector<float>(8000, 0.0f), 16000, 40, 13, 0.025f, 0.010f, 0, 8000);
  ASSERT_EQ(silence.rows, 48u);
  for (size_t f = 0; f < silence.rows; ++f) {
    EXPECT_NEAR(silence.data[f * 13], std::sqrt(40.0f) * std::log(1e-10f), 1e-3f);
    for (size_t i = 1; i < 13; ++i) EXPECT_NEAR(silence.data[f * 13 + i], 0.0f, 1e-4f);
  }
  const std::vector<float> x(1000, 0.1f);
  // a frame longer than the signal: no frames
  const auto m = dsp::mfcc::mfcc(x, 16000, 40, 13, 0.1f, 0.01f, 0, 8000);
  EXPECT_EQ(m.rows, 0u);
  EXPECT_EQ(m.cols, 13u);
  // a frame or hop that rounds to no sample is refused
  EXPECT_EQ(stop_message([&] { dsp::mfcc::mfcc(x, 16000, 40, 13, 0.00001f, 0.01f, 0, 8000); }),
            "mfcc: frame_size_seconds must be at least half a sample (0.00003125 s at 16000 Hz), got 0.00001");
  EXPECT_EQ(stop_message([&] { dsp::mfcc::mfcc(x, 16000, 40, 13, 0.025f, 0.00001f, 0, 8000); }),
            "mfcc: hop_seconds must be at least half a sample (0.00003125 s at 16000 Hz), got 0.00001");
}

TEST(Whisper, FrameCountsWithAndWithoutTarget) {
  struct Case {
    size_t len, n_fft, hop;
    std::optional<size_t> target;
    size_t rows;
  };
  const Case cases[] = {
      {16000, 400, 160, std::nullopt, 100},
      {16000, 400, 160, 3000, 3000},  // zero-padded tail
      {200, 400, 160, std::nullopt, 0},
      {201, 400, 160, std::nullopt, 1},
      {16000, 400, 160, 1, 1},        // 160 samples: too short to reflect 200 once
      {100, 400, 160, 2, 2},
      {16000, 551, 160, 50, 50},      // odd n_fft
      {16000, 551, 160, std::nullopt, 99},  // natural length: one frame fewer for odd n_fft
      {5, 400, 160, 0, 0},
  };
  for (const Case& c : cases) {
    const auto x = tone(c.len, 16000, 300.0);
    const auto m = dsp::mfcc::log_mel_whisper(x, 16000, c.n_fft, c.hop, 80, c.target);
    EXPECT_EQ(m.rows, c.rows) << c.len << " " << c.n_fft;
    EXPECT_EQ(m.cols, 80u);
    EXPECT_EQ(m.data.size(), c.rows * 80);
  }
}

TEST(Whisper, SilenceDynamicRangeAndPrecondition) {
  const auto silence = dsp::mfcc::log_mel_whisper(std::vector<float>(3200, 0.0f), 16000, 400, 160, 80, std::nullopt);
  for (float v : silence.data) EXPECT_EQ(v, -1.5f);
  const auto m = dsp::mfcc::log_mel_whisper(tone(16000, 16000, 1000.0), 16000, 400, 160, 80, 200);
  const float top = *std::max_element(m.data.begin(), m.data.end());
  for (float v : m.data) EXPECT_GE(v, top - 2.0f - 1e-6f);  // (max - 8 + 4) / 4 = top - 2
  EXPECT_EQ(*std::min_element(m.data.begin(), m.data.end()), top - 2.0f);  // the padded tail
  EXPECT_EQ(stop_message([] { dsp::mfcc::log_mel_whisper(std::vector<float>(10), 16000, 400, 0, 80, std::nullopt); }),
            "assertion failed: sample_rate > 0 && n_fft > 0 && hop_length > 0 && n_mels > 0");
}

TEST(Whisper, UnboundedTargetsStopBeforeAllocating) {
  const std::vector<float> x(16000, 0.1f);
  EXPECT_EQ(stop_message([&] { dsp::mfcc::log_mel_whisper(x, 16000, 400, 160, 80, size_t{1} << 40); }),
            "target_frames * hop_length: 175921860444160 values exceed the limit of 1073741824");
  EXPECT_EQ(stop_message([&] { dsp::mfcc::log_mel_whisper(x, 16000, 400, 1, 80, size_t{1} << 28); }),
            "log-mel result: 21474836480 values exceed the limit of 1073741824");
}

TEST(FramedAnalyses, FramesLongerThanTheLimitStopBeforeAllocating) {
  const size_t too_long = dsp::kMaxFrameLength + 2;
  // The frame fits the signal only for stft, log_mel and mfcc given that many samples; the
  // Whisper front end reaches it from a short signal through target_frames.
  const std::vector<float> long_signal(dsp::kMaxFrameLength + 1024, 0.0f);
  const std::vector<float> short_signal(1000, 0.1f);
  const std::vector<float> one(1, 1.0f);
  EXPECT_EQ(stop_message([&] { dsp::stft::shape(too_long, too_long, 1); }),
            "STFT window length: 67108866 samples exceed the frame length limit of 67108864");
  EXPECT_EQ(dsp::stft::shape(1000, too_long, 1).n_frames, 0u);  // no frame, nothing to refuse
  EXPECT_EQ(stop_message([&] { dsp::mfcc::log_mel(long_signal, 16000, too_long, 1, 40, 0, 8000); }),
            "n_fft: 67108866 samples exceed the frame length limit of 67108864");
  // about 512 samples over the limit (32-bit seconds times the rate are exact only to 8 samples)
  const float seconds = static_cast<float>(dsp::kMaxFrameLength + 512) / 16000.0f;
  const std::string mfcc_stop =
      stop_message([&] { dsp::mfcc::mfcc(long_signal, 16000, 40, 13, seconds, 0.01f, 0, 8000); });
  EXPECT_EQ(mfcc_stop.rfind("MFCC frame length: 671", 0), 0u) << mfcc_stop;
  EXPECT_NE(mfcc_stop.find(" samples exceed the frame length limit of 67108864"), std::string::npos);
  EXPECT_EQ(stop_message([&] { dsp::mfcc::log_mel_whisper(short_signal, 16000, too_long, 160, 1, 1); }),
            "n_fft: 67108866 samples exceed the frame length limit of 67108864");
  // without target_frames a short signal gives no frame whatever n_fft asks for
  EXPECT_EQ(dsp::mfcc::log_mel_whisper(short_signal, 16000, too_long, 160, 1, std::nullopt).rows, 0u);
  // a window far longer than the signal, within the limit, is computed by reflection
  const auto wide = dsp::mfcc::log_mel_whisper(one, 16000, 4096, 1, 4, 1);
  EXPECT_EQ(wide.rows, 1u);
  EXPECT_EQ(wide.cols, 4u);
}

// ---- vector arithmetic ---------------------------------------------------------------------------

TEST(Simd, LogarithmWithinOneUnitOfTheCLibrary) {
  // a spread of normal floats, plus the values that take the library's own path
  for (uint32_t bits = 0x00800000u; bits < 0x7f800000u; bits += 0x00012345u) {
    dsp::simd::f32x4 v;
    for (size_t l = 0; l < 4; ++l) {
      const uint32_t b = bits + static_cast<uint32_t>(l) * 7;
      std::memcpy(&v[l], &b, 4);
    }
    const dsp::simd::f32x4 r = dsp::simd::ln(v);
    for (size_t l = 0; l < 4; ++l) {
      const float lib = std::log(v[l]);
      EXPECT_LE(std::abs(r[l] - lib), std::abs(std::nextafter(lib, 0.0f) - lib) * 1.01f + 1e-45f) << v[l];
    }
  }
  const dsp::simd::f32x4 special = dsp::simd::ln(dsp::simd::f32x4{0.0f, -1.0f, INFINITY, 1e-40f});
  EXPECT_EQ(special[0], -INFINITY);
  EXPECT_TRUE(std::isnan(special[1]));
  EXPECT_EQ(special[2], INFINITY);
  EXPECT_EQ(special[3], std::log(1e-40f));
}

// ---- intensity -----------------------------------------------------------------------------------

TEST(Intensity, GridLevelsAndSilence) {
  std::vector<float> square(16000);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 40) % 2 ? 1.0f : -1.0f;
  const auto frames = dsp::intensity::intensity(square, 16000, 0.030f, 0.010f);
  ASSERT_EQ(frames.size(), (16000u - 480u) / 160u + 1u);
  EXPECT_DOUBLE_EQ(frames[0].time_seconds, 0.015);
  EXPECT_DOUBLE_EQ(frames[1].time_seconds, 0.025);
  for (const auto& f : frames) {
    EXPECT_EQ(f.rms, 1.0f);
    EXPECT_EQ(f.db_fs, 0.0f);
  }
  for (const auto& f : dsp::intensity::intensity(std::vector<float>(1000, 0.0f), 16000, 0.030f, 0.010f)) {
    EXPECT_EQ(f.rms, 0.0f);
    EXPECT_EQ(f.db_fs, -200.0f);
  }
  EXPECT_TRUE(dsp::intensity::intensity(std::vector<float>(479, 0.5f), 16000, 0.030f, 0.010f).empty());
  EXPECT_EQ(dsp::intensity::intensity(std::vector<float>(480, 0.5f), 16000, 0.030f, 0.010f).size(), 1u);
}

TEST(Intensity, PreconditionsInOrder) {
  const std::vector<float> x(1000, 0.1f);
  struct Case {
    uint32_t rate;
    float frame, hop;
    const char* message;
  };
  const Case cases[] = {
      {0, 0.0f, 0.0f, "intensity: sample_rate must be > 0"},
      {16000, 0.0f, 0.0f, "intensity: frame_size_seconds must be > 0"},
      {16000, NAN, 0.01f, "intensity: frame_size_seconds must be > 0"},
      {16000, 0.03f, -1.0f, "intensity: hop_seconds must be > 0"},
      {16000, 0.03f, NAN, "intensity: hop_seconds must be > 0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stop_message([&] { dsp::intensity::intensity(x, c.rate, c.frame, c.hop); }), c.message);
}

// ---- LTAS ----------------------------------------------------------------------------------------

TEST(Ltas, BandsAndFrames) {
  EXPECT_TRUE(dsp::ltas::ltas(std::vector<float>(2047, 0.1f), 16000, 100).levels_db.empty());
  const auto one = dsp::ltas::ltas(tone(2048, 16000, 1000.0), 16000, 100);
  EXPECT_EQ(one.levels_db.size(), 80u);
  EXPECT_EQ(one.sample_rate, 16000u);
  EXPECT_EQ(one.bin_hz, 100.0f);
  EXPECT_EQ(std::max_element(one.levels_db.begin(), one.levels_db.end()) - one.levels_db.begin(), 10);
  EXPECT_EQ(dsp::ltas::ltas(tone(5000, 44100, 1000.0), 44100, 100).levels_db.size(), 221u);
  const auto short_one = dsp::ltas::ltas(std::vector<float>(100), 16000, 100);
  EXPECT_EQ(short_one.alpha_ratio(), 0.0f);
  EXPECT_EQ(short_one.tilt(0, 4000), 0.0f);
  EXPECT_EQ(short_one.slope(0, 1000, 1000, 4000), 0.0f);
  // from the bin spacing up every band holds a bin
  const auto fine = dsp::ltas::ltas(tone(4096, 44100, 1000.0), 44100, 44100.0f / 2048);
  EXPECT_EQ(fine.levels_db.size(), 1024u);
  EXPECT_GT(*std::min_element(fine.levels_db.begin(), fine.levels_db.end()), -296.98972f);
}

TEST(Ltas, BandWidthsThatHoldNoBinAreRefusedBeforeAllocating) {
  const std::vector<float> x(4096, 0.1f);
  // refused whatever the signal's length: the band width is the caller's mistake
  for (size_t n : {size_t{100}, size_t{4096}}) {
    const std::vector<float> s(n, 0.1f);
    EXPECT_EQ(stop_message([&] { dsp::ltas::ltas(s, 16000, 1e-6f); }),
              "ltas: bin_hz must be at least the bin spacing of the 2048-point spectrum, 7.8125 Hz at 16000 Hz, "
              "got 0.000001");
  }
  EXPECT_EQ(stop_message([&] { dsp::ltas::ltas(x, 44100, 5); }),
            "ltas: bin_hz must be at least the bin spacing of the 2048-point spectrum, 21.533203 Hz at 44100 Hz, "
            "got 5");
  for (float bin_hz : {0.0f, -5.0f, NAN})
    EXPECT_EQ(stop_message([&] { dsp::ltas::ltas(x, 16000, bin_hz); }),
              "ltas: bin_hz must be a positive finite number, got " + vonel::base::shortest(bin_hz));
}

TEST(Ltas, SpectralBalanceMeasures) {
  dsp::ltas::Ltas l;
  l.sample_rate = 8000;
  l.bin_hz = 1000;
  l.levels_db = {0, -10, -20, -30};  // bands 0-1k, 1-2k, 2-3k, 3-4k
  // high range [1000, 4000) has mean power (0.1 + 0.01 + 0.001) / 3, low range is band 0
  EXPECT_NEAR(l.alpha_ratio(), 10 * std::log10(0.111 / 3), 1e-5);
  EXPECT_NEAR(l.slope(0, 2000, 2000, 4000), 10 * std::log10(0.0055 / 0.55), 1e-5);
  EXPECT_NEAR(l.tilt(0, 4000), -10.0f, 1e-5f);  // -10 dB per 1 kHz band
  EXPECT_EQ(l.tilt(0, 1000), 0.0f);             // a single band
  EXPECT_EQ(l.tilt(3000, 9000), 0.0f);          // clipped to the last band
  EXPECT_NEAR(l.tilt(500, 2500), -10.0f, 1e-5f);  // bands 0 .. 2
  // 1000 Hz not a multiple of the band width: the band holding it counts on both sides
  l.bin_hz = 750;  // bands 0-750, 750-1500, ...
  EXPECT_NEAR(l.alpha_ratio(), 10 * std::log10(((0.1 + 0.01 + 0.001) / 3) / ((1 + 0.1) / 2)), 1e-5);
}

// A zero sample rate never comes out of the WAV reader, but the analyses take a rate from any
// caller: each stops on it, or yields nothing, before it divides by it.
TEST(ZeroSampleRate, StopsOrYieldsNothingInEveryFramedAnalysis) {
  const std::vector<float> x(4000, 0.003f);
  // The rate is tested before any other parameter.
  EXPECT_EQ(stop_message([&] { dsp::intensity::intensity(x, 0, 0.03f, 0.0f); }),
            "intensity: sample_rate must be > 0");
  EXPECT_EQ(stop_message([&] { dsp::mfcc::mfcc(x, 0, 40, 0, 0.025f, 0.01f, 0, 0); }),
            "assertion failed: sample_rate > 0");
  EXPECT_EQ(stop_message([&] { dsp::mfcc::log_mel_whisper(x, 0, 400, 160, 80, std::nullopt); }),
            "assertion failed: sample_rate > 0 && n_fft > 0 && hop_length > 0 && n_mels > 0");
  EXPECT_TRUE(dsp::ltas::ltas(x, 0, 100.0f).levels_db.empty());
}
