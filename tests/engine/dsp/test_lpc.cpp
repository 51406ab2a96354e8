// LPC fits (autocorrelation and Burg), polynomial roots and the formant tracker's frame grid.
// Python cannot reach the fits and the root search, so the peers' values (scipy's Toeplitz
// solver, librosa's Burg fit) are embedded here for two fixed frames.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dsp/formants.hpp"
#include "dsp/lpc.hpp"
#include "dsp/roots.hpp"
#include "error/error.hpp"

namespace lpc = vonel::dsp::lpc;
namespace roots = vonel::dsp::roots;
namespace fm = vonel::dsp::formants;
using Complex = std::complex<double>;

namespace {

std::string corpus_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const vonel::EngineError& e) {
    return e.kind() == vonel::ErrorKind::Corpus ? e.display() : "(another kind) " + e.display();
  }
  return "(no error)";
}

// A frame of four sinusoids, one of them gliding.
std::vector<float> tones_frame() {
  std::vector<float> x(240);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i);
    x[i] = static_cast<float>(std::sin(0.3 * t) + 0.5 * std::sin(1.1 * t + 0.2) +
                              0.25 * std::sin(2.3 * t + 1.0) + 0.05 * std::sin(0.017 * t * t));
  }
  return x;
}

// Integer-generator noise through one resonance, Hann-windowed.
std::vector<float> resonant_noise_frame() {
  const size_t n = 300;
  std::vector<float> x(n);
  uint64_t seed = 12345;
  double y1 = 0, y2 = 0;
  const double r = 0.97, c = 2 * r * std::cos(0.6);
  for (size_t t = 0; t < n; ++t) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    const double e = static_cast<double>(seed) / 2147483648.0 - 0.5;
    const double y = e + c * y1 - r * r * y2;
    y2 = y1;
    y1 = y;
    x[t] = static_cast<float>(y * (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(t) / (n - 1))));
  }
  return x;
}

struct PeerCase {
  const char* frame;
  size_t order;
  std::vector<double> toeplitz;  // scipy.linalg.solve_toeplitz(r[:p], -r[1:p+1])
  std::vector<double> burg;      // librosa.lpc(x, order=p)[1:]
};

const PeerCase kPeerCases[] = {
    {"tones", 4, {-1.01760095, 0.360448001, -0.168020478, 0.102747011},
     {-1.01801613, 0.361165585, -0.170829888, 0.105799957}},
    {"tones", 10,
     {-1.08235618, 0.326734931, -0.186831339, 0.630619896, -1.01097727, 0.332502718, 0.470802619,
      -0.0638022713, 0.0217423334, -0.0168469407},
     {-0.266644658, 0.148497435, -0.20774383, 0.307362843, -0.604147995, -0.0805738233, 0.294043488,
      0.155582239, 0.353909096, 0.246027759}},
    {"noise", 4, {-1.64778094, 1.09253764, -0.223502328, 0.0708769063},
     {-1.64778094, 1.09253764, -0.223502324, 0.070876906}},
    {"noise", 10,
     {-1.63375117, 1.06175597, -0.0786350808, -0.0816896276, -0.0093608825, 0.175199543, -0.140582588,
      0.200727935, -0.21944014, 0.127736949},
     {-1.63375116, 1.06175596, -0.0786350822, -0.0816895944, -0.00936092353, 0.175199577, -0.140582586,
      0.200727958, -0.219440205, 0.12773701}},
};

}  // namespace

// ---- LPC -----------------------------------------------------------------------------------------

TEST(Lpc, BothFitsMatchThePeers) {
  for (const PeerCase& c : kPeerCases) {
    const std::vector<float> x = std::string(c.frame) == "tones" ? tones_frame() : resonant_noise_frame();
    const lpc::LpcResult ac = lpc::autocorr_lpc(x, c.order);
    const lpc::LpcResult bg = lpc::burg_lpc(x, c.order);
    EXPECT_EQ(ac.method, lpc::LpcMethod::Autocorrelation);
    EXPECT_EQ(bg.method, lpc::LpcMethod::Burg);
    ASSERT_EQ(ac.coefficients.size(), c.order);
    ASSERT_EQ(bg.coefficients.size(), c.order);
    ASSERT_EQ(ac.reflection.size(), c.order);
    ASSERT_EQ(bg.reflection.size(), c.order);
    for (size_t k = 0; k < c.order; ++k) {
      EXPECT_NEAR(ac.coefficients[k], c.toeplitz[k], 1e-4) << c.frame << " p=" << c.order << " a" << k + 1;
      EXPECT_NEAR(bg.coefficients[k], c.burg[k], 1e-4) << c.frame << " p=" << c.order << " a" << k + 1;
    }
    // The last reflection coefficient is the last coefficient; every order's lies inside (-1, 1).
    EXPECT_EQ(ac.reflection.back(), ac.coefficients.back());
    EXPECT_EQ(bg.reflection.back(), bg.coefficients.back());
    for (size_t k = 0; k < c.order; ++k) {
      EXPECT_LT(std::fabs(ac.reflection[k]), 1.0f);
      EXPECT_LT(std::fabs(bg.reflection[k]), 1.0f);
    }
  }
}

TEST(Lpc, ErrorPowerScalesByMethod) {
  // Autocorrelation: the residual power on the scale of the total energy; Burg: of the mean
  // square, so about n times smaller for the same frame.
  const std::vector<float> x = resonant_noise_frame();
  const lpc::LpcResult ac = lpc::autocorr_lpc(x, 6);
  const lpc::LpcResult bg = lpc::burg_lpc(x, 6);
  double energy = 0;
  for (float v : x) energy += double(v) * v;
  EXPECT_GT(ac.error, 0.0f);
  EXPECT_LT(ac.error, energy);
  EXPECT_NEAR(bg.error * x.size() / ac.error, 1.0, 0.1);
}

TEST(Lpc, SecondOrderFitOfASinusoid) {
  // Both fits come close to a1 = -2 cos(w), a2 = 1; Burg's, which does not assume zeros outside
  // the frame, much closer than the autocorrelation method's.
  const double w = 0.35;
  std::vector<float> x(4000);
  for (size_t t = 0; t < x.size(); ++t) x[t] = static_cast<float>(std::cos(w * double(t)));
  const lpc::LpcResult ac = lpc::autocorr_lpc(x, 2), bg = lpc::burg_lpc(x, 2);
  EXPECT_NEAR(ac.coefficients[0], -2 * std::cos(w), 1e-2);
  EXPECT_NEAR(ac.coefficients[1], 1.0, 1e-2);
  EXPECT_NEAR(bg.coefficients[0], -2 * std::cos(w), 1e-4);
  EXPECT_NEAR(bg.coefficients[1], 1.0, 1e-4);
}

TEST(Lpc, RefusalsCarryTheirMessages) {
  const std::vector<float> zeros(100, 0.0f), three = {0.1f, -0.2f, 0.3f}, empty;
  const std::vector<float> with_nan = {0.1f, NAN, 0.3f, 0.2f, -0.1f};
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {[&] { lpc::autocorr_lpc(empty, 0); }, "corpus error: LPC order must be >= 1"},
      {[&] { lpc::burg_lpc(empty, 0); }, "corpus error: LPC order must be >= 1"},
      {[&] { lpc::autocorr_lpc(three, 3); }, "corpus error: LPC: samples.len() = 3 must exceed order = 3"},
      {[&] { lpc::burg_lpc(three, 4); }, "corpus error: Burg LPC: samples.len() = 3 must exceed order = 4"},
      {[&] { lpc::autocorr_lpc(zeros, 4); }, "corpus error: LPC: zero-energy frame, autocorrelation R[0] is ~0"},
      {[&] { lpc::burg_lpc(zeros, 4); }, "corpus error: Burg LPC: zero-energy frame (signal is all zeros)"},
      {[&] { lpc::autocorr_lpc(with_nan, 2); }, "corpus error: LPC: zero-energy frame, autocorrelation R[0] is ~0"},
      {[&] { lpc::burg_lpc(with_nan, 2); }, "corpus error: Burg LPC: zero-energy frame (signal is all zeros)"},
  };
  for (const Case& c : cases) EXPECT_EQ(corpus_error(c.call), c.message);
}

TEST(Lpc, BurgStopsWhereNothingIsLeftToPredict) {
  // A constant frame has reflection -1 at order 1: no prediction error is left.
  const std::vector<float> ones(50, 1.0f);
  EXPECT_EQ(corpus_error([&] { lpc::burg_lpc(ones, 2); }),
            "corpus error: Burg LPC: gain became non-positive at order 1");
  // An infinite sample is refused, not fitted to NaN coefficients.
  const std::vector<float> infinite = {0.5f, INFINITY, 0.25f, -0.5f, 0.1f};
  EXPECT_EQ(corpus_error([&] { lpc::burg_lpc(infinite, 2); }),
            "corpus error: Burg LPC: zero denominator at order 1 (signal too short or degenerate)");
  EXPECT_EQ(corpus_error([&] { lpc::autocorr_lpc(infinite, 2); }),
            "corpus error: LPC: Levinson-Durbin breakdown at order 1 (gain became non-positive)");
}

TEST(Lpc, QuietFramesFitLikeLoudOnes) {
  // The fits depend on the shape of a frame, not its level: a frame at RMS 1e-4 (mean square
  // 1e-8) and the same frame 70 dB lower give the same coefficients by Burg's method; the
  // autocorrelation method refuses only frames whose total energy is below 2^-23.
  std::vector<float> loud = resonant_noise_frame();
  std::vector<float> x(1000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = loud[i % loud.size()];
  double ms = 0;
  for (float v : x) ms += double(v) * v;
  ms /= double(x.size());
  for (float& v : x) v = static_cast<float>(v * (1e-4 / std::sqrt(ms)));
  const lpc::LpcResult reference = lpc::burg_lpc(x, 8);
  EXPECT_NO_THROW(lpc::autocorr_lpc(x, 8));
  std::vector<float> quiet(x);
  for (float& v : quiet) v *= 3.1622776e-4f;  // -70 dB
  const lpc::LpcResult fit = lpc::burg_lpc(quiet, 8);
  for (size_t k = 0; k < 8; ++k) EXPECT_NEAR(fit.coefficients[k], reference.coefficients[k], 1e-5);
  EXPECT_EQ(corpus_error([&] { lpc::autocorr_lpc(quiet, 8); }),
            "corpus error: LPC: zero-energy frame, autocorrelation R[0] is ~0");
}

TEST(Lpc, MethodKeywords) {
  EXPECT_EQ(lpc::method_of("burg"), lpc::LpcMethod::Burg);
  EXPECT_EQ(lpc::method_of("autocorrelation"), lpc::LpcMethod::Autocorrelation);
  EXPECT_EQ(lpc::method_of("Burg"), std::nullopt);
  EXPECT_EQ(lpc::method_of("lpc"), std::nullopt);
  EXPECT_EQ(lpc::keyword(lpc::LpcMethod::Burg), "burg");
  EXPECT_EQ(lpc::keyword(lpc::LpcMethod::Autocorrelation), "autocorrelation");
}

// ---- polynomial roots ----------------------------------------------------------------------------

TEST(Roots, RefusalsAndSmallCases) {
  EXPECT_EQ(corpus_error([] { roots::polynomial_roots(std::vector<double>{1.0}); }),
            "corpus error: polynomial_roots: degree must be >= 1");
  EXPECT_EQ(corpus_error([] { roots::polynomial_roots(std::vector<double>{}); }),
            "corpus error: polynomial_roots: degree must be >= 1");
  EXPECT_EQ(corpus_error([] { roots::polynomial_roots(std::vector<double>{1.0, 0.0}); }),
            "corpus error: polynomial_roots: leading coefficient is zero");
  EXPECT_EQ(corpus_error([] { roots::polynomial_roots(std::vector<double>{1.0, 2.0, 1e-31}); }),
            "corpus error: polynomial_roots: leading coefficient is zero");

  const auto one = roots::polynomial_roots(std::vector<double>{-1.0, 1.0});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NEAR(std::abs(one[0] - Complex(1, 0)), 0, 1e-9);

  // Start points at angles pi/2 and 3pi/2: i first.
  const auto pair = roots::polynomial_roots(std::vector<double>{1.0, 0.0, 1.0});
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_NEAR(std::abs(pair[0] - Complex(0, 1)), 0, 1e-9);
  EXPECT_NEAR(std::abs(pair[1] - Complex(0, -1)), 0, 1e-9);

  // z^2 starts on the radius-0.1 circle and ends near 0.
  const auto zero = roots::polynomial_roots(std::vector<double>{0.0, 0.0, 1.0});
  ASSERT_EQ(zero.size(), 2u);
  for (const Complex& z : zero) EXPECT_LT(std::abs(z), 1e-4);

  const auto nan = roots::polynomial_roots(std::vector<double>{1.0, NAN, 0.5, 1.0});
  ASSERT_EQ(nan.size(), 3u);
  for (const Complex& z : nan) EXPECT_TRUE(std::isnan(z.real()) || std::isnan(z.imag()));
}

TEST(Roots, RandomStablePolynomialsGiveBackTheirRoots) {
  // Random roots inside the unit circle (conjugate pairs and real ones, as an LPC polynomial
  // has), multiplied out; the search must find each of them to 1e-6.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> radius(0.2, 0.98), angle(0.05, M_PI - 0.05), real(-0.95, 0.95);
  for (int trial = 0; trial < 200; ++trial) {
    const int pairs = 1 + trial % 7;
    const bool with_real = trial % 2 == 1;
    std::vector<Complex> truth;
    for (int k = 0; k < pairs; ++k) {
      const Complex z = std::polar(radius(rng), angle(rng));
      truth.push_back(z);
      truth.push_back(std::conj(z));
    }
    if (with_real) truth.push_back({real(rng), 0.0});
    // Ascending coefficients of the product of (z - r).
    std::vector<Complex> c = {1.0};
    for (const Complex& r : truth) {
      std::vector<Complex> next(c.size() + 1, 0.0);
      for (size_t k = 0; k < c.size(); ++k) {
        next[k + 1] += c[k];
        next[k] -= r * c[k];
      }
      c = next;
    }
    std::vector<double> coefficients;
    for (const Complex& v : c) coefficients.push_back(v.real());

    const auto found = roots::polynomial_roots(coefficients);
    ASSERT_EQ(found.size(), truth.size());
    std::vector<bool> used(found.size(), false);
    for (const Complex& r : truth) {
      size_t best = 0;
      double distance = INFINITY;
      for (size_t k = 0; k < found.size(); ++k)
        if (!used[k] && std::abs(found[k] - r) < distance) distance = std::abs(found[k] - r), best = k;
      used[best] = true;
      EXPECT_LT(distance, 1e-6) << "trial " << trial << " root " << r;
    }
  }
}

// ---- formant tracking ----------------------------------------------------------------------------

TEST(Formants, FrameGridAndOrderLimits) {
  std::vector<float> x(16000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.2 * double(i)) + 0.3 * std::sin(1.3 * double(i)));
  // 25 ms, 10 ms, 5 formants: L = 400, H = 160, order 10 on the 800 samples around each frame
  // resampled to 550
  fm::FormantParams p;
  const auto frames = fm::formants(x, 16000, p);
  ASSERT_EQ(frames.size(), (16000u - 400u) / 160u + 1u);
  EXPECT_DOUBLE_EQ(frames[0].time_seconds, 0.0125);
  EXPECT_DOUBLE_EQ(frames[3].time_seconds, 0.0125 + 3 * 160 / 16000.0);

  // A signal exactly one frame long gives one frame; one sample shorter gives none.
  EXPECT_EQ(fm::formants(std::span(x).first(400), 16000, p).size(), 1u);
  EXPECT_TRUE(fm::formants(std::span(x).first(399), 16000, p).empty());
  // An order not below the number of samples fitted gives no frames at all; just below, frames.
  p.lpc_order = 550;
  EXPECT_TRUE(fm::formants(x, 16000, p).empty());
  p.lpc_order = 549;
  EXPECT_EQ(fm::formants(x, 16000, p).size(), frames.size());
  p.lpc_order = std::nullopt;
  p.n_formants = 400;  // order 800, fitted at the signal's own rate on 800 samples
  EXPECT_TRUE(fm::formants(x, 16000, p).empty());
  p.n_formants = SIZE_MAX;  // 2 n does not wrap round to a small order
  EXPECT_TRUE(fm::formants(x, 16000, p).empty());
  p.n_formants = 5;
  p.hop_seconds = 1e-5f;  // rounds to 0 samples
  EXPECT_TRUE(fm::formants(x, 16000, p).empty());
}

TEST(Formants, AnalysisBandFollowsTheFormantCount) {
  // Twice 1100 Hz per formant, never above the signal's own rate; no wrap for an absurd count.
  EXPECT_EQ(fm::analysis_rate(44100, 5), 11000u);
  EXPECT_EQ(fm::analysis_rate(16000, 5), 11000u);
  EXPECT_EQ(fm::analysis_rate(16000, 4), 8800u);
  EXPECT_EQ(fm::analysis_rate(11025, 5), 11000u);
  EXPECT_EQ(fm::analysis_rate(11000, 5), 11000u);
  EXPECT_EQ(fm::analysis_rate(8000, 5), 8000u);
  EXPECT_EQ(fm::analysis_rate(48000, 21), 46200u);
  EXPECT_EQ(fm::analysis_rate(48000, 22), 48000u);
  EXPECT_EQ(fm::analysis_rate(UINT32_MAX, 1952257), 4294965400u);
  EXPECT_EQ(fm::analysis_rate(UINT32_MAX, 1952258), UINT32_MAX);
  EXPECT_EQ(fm::analysis_rate(48000, SIZE_MAX), 48000u);
  // 2 n at every rate, saturating.
  EXPECT_EQ(fm::default_lpc_order(5), 10u);
  EXPECT_EQ(fm::default_lpc_order(1), 2u);
  EXPECT_EQ(fm::default_lpc_order(SIZE_MAX), SIZE_MAX);
  // Half a frame on each side, centred: twice an even frame, one less for an odd one.
  EXPECT_EQ(fm::analysis_span(400), 800u);
  EXPECT_EQ(fm::analysis_span(1103), 2205u);
  EXPECT_EQ(fm::analysis_span(1), 1u);
}

TEST(Formants, FramesAreFittedInTheBandAndStampedAtTheSignalsRate) {
  // 0.5 s of two damped resonances (700 and 1900 Hz) struck 120 times a second, at 44.1 kHz: the
  // frame grid is the signal's own (L = 1103, H = 441), the fit is of order 10 on the 2205 samples
  // around each frame resampled to 550, and the frequencies come out in Hz.
  const uint32_t rate = 44100;
  std::vector<float> x(rate / 2, 0.0f);
  for (size_t start = 0; start < x.size(); start += rate / 120)
    for (size_t i = start; i < x.size(); ++i) {
      const double t = static_cast<double>(i - start) / rate;
      x[i] += static_cast<float>(std::exp(-300.0 * t) *
                                 (std::sin(2 * M_PI * 700 * t) + 0.5 * std::sin(2 * M_PI * 1900 * t)));
    }
  fm::FormantParams p;
  const auto frames = fm::formants(x, rate, p);
  ASSERT_EQ(frames.size(), (x.size() - 1103u) / 441u + 1u);
  EXPECT_DOUBLE_EQ(frames[2].time_seconds, 1103.0 / (2.0 * rate) + 2 * 441.0 / rate);
  size_t near = 0;
  for (const auto& f : frames)
    near += f.frequencies.size() >= 2 && std::abs(f.frequencies[0] / 700.0f - 1.0f) < 0.05f &&
            std::abs(f.frequencies[1] / 1900.0f - 1.0f) < 0.05f;
  EXPECT_GE(near, frames.size() * 9 / 10);
  // An explicit order is the order of the 550 samples fitted, not of the 2205 around the frame.
  p.lpc_order = 550;
  EXPECT_TRUE(fm::formants(x, rate, p).empty());
  p.lpc_order = 549;
  EXPECT_EQ(fm::formants(x, rate, p).size(), frames.size());
}

TEST(Formants, UncheckedParametersStopInOrder) {
  const std::vector<float> x(1000, 0.0f);
  auto stop = [&](uint32_t rate, fm::FormantParams p) -> std::string {
    try {
      fm::formants(x, rate, p);
    } catch (const vonel::AssertionFailure& e) {
      return e.message();
    }
    return "(no stop)";
  };
  fm::FormantParams bad;
  bad.frame_size_seconds = NAN;
  bad.hop_seconds = 0;
  bad.n_formants = 0;
  EXPECT_EQ(stop(0, bad), "formants: sample_rate must be > 0");
  EXPECT_EQ(stop(16000, bad), "formants: frame_size_seconds must be > 0");
  bad.frame_size_seconds = 0.025f;
  EXPECT_EQ(stop(16000, bad), "formants: hop_seconds must be > 0");
  bad.hop_seconds = NAN;
  EXPECT_EQ(stop(16000, bad), "formants: hop_seconds must be > 0");
  bad.hop_seconds = 0.01f;
  EXPECT_EQ(stop(16000, bad), "formants: n_formants must be > 0");
}
