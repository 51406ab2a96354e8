#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <thread>
#include <vector>

#include "dsp/fft.hpp"

namespace fft = vonel::dsp::fft;

namespace {
// Direct DFT in double precision, the reference for every length.
std::vector<std::complex<double>> dft(const std::vector<std::complex<double>>& x, bool inverse) {
  const size_t n = x.size();
  std::vector<std::complex<double>> y(n);
  const double sign = inverse ? 1.0 : -1.0;
  for (size_t k = 0; k < n; ++k)
    for (size_t t = 0; t < n; ++t)
      y[k] += x[t] * std::polar(1.0, sign * 2.0 * M_PI * double(k * t % n) / double(n));
  return y;
}
}  // namespace

TEST(Fft, RealAndComplexTransformsMatchDirectDft) {
  for (size_t n : {1u, 2u, 7u, 16u, 289u, 400u, 441u, 551u, 1103u, 2206u}) {
    std::vector<float> x(n);
    std::vector<std::complex<double>> xc(n);
    for (size_t i = 0; i < n; ++i) {
      x[i] = static_cast<float>(std::sin(0.37 * double(i)) + 0.25 * double(i % 5));
      xc[i] = x[i];
    }
    auto ref = dft(xc, false);
    std::vector<std::complex<float>> bins(n / 2 + 1);
    fft::r2c(x, bins);
    for (size_t k = 0; k < bins.size(); ++k)
      EXPECT_NEAR(std::abs(std::complex<double>(bins[k]) - ref[k]), 0.0, 1e-3 * (1.0 + std::abs(ref[k]))) << n;
    // c2r is unnormalised: c2r(r2c(x)) == n * x
    std::vector<float> back(n);
    fft::c2r(bins, back);
    for (size_t i = 0; i < n; ++i) EXPECT_NEAR(back[i] / float(n), x[i], 1e-4) << n;
    std::vector<std::complex<float>> cin(n), cout(n);
    for (size_t i = 0; i < n; ++i) cin[i] = {x[i], -x[i] * 0.5f};
    std::vector<std::complex<double>> cref(n);
    for (size_t i = 0; i < n; ++i) cref[i] = std::complex<double>(cin[i]);
    auto inv = dft(cref, true);
    fft::c2c(cin, cout, true);
    for (size_t k = 0; k < n; ++k)
      EXPECT_NEAR(std::abs(std::complex<double>(cout[k]) - inv[k]), 0.0, 1e-3 * (1.0 + std::abs(inv[k])));
    std::vector<double> xd(x.begin(), x.end());
    std::vector<std::complex<double>> bd(n / 2 + 1);
    fft::r2c(xd, bd);
    for (size_t k = 0; k < bd.size(); ++k) EXPECT_NEAR(std::abs(bd[k] - ref[k]), 0.0, 1e-9 * (1.0 + std::abs(ref[k])));
  }
}

TEST(Fft, LengthsWithLargePrimeFactorsGoThroughTheChirp) {
  // a factor above 23, or two above 13; FFTW's own steps for the rest
  for (size_t n : {29u, 289u, 551u, 1102u, 1103u, 2206u, 4001u}) EXPECT_TRUE(fft::uses_chirp(n)) << n;
  for (size_t n : {1u, 2u, 17u, 23u, 441u, 1088u, 1125u, 1472u, 4096u}) EXPECT_FALSE(fft::uses_chirp(n)) << n;
  for (size_t n : {100002u, 160003u, 160004u, 441011u}) EXPECT_TRUE(fft::uses_chirp(n)) << n;
  // a whole signal transformed once: from 2^16 points, a prime factor above five thousand
  for (size_t n : {65537u, 100001u, 441011u, 480001u, 2646011u}) EXPECT_TRUE(fft::uses_chirp_once(n)) << n;
  for (size_t n : {4001u, 65536u, 100002u, 160003u, 160004u, 600002u})
    EXPECT_FALSE(fft::uses_chirp_once(n)) << n;
  // whole signals split in two factors: by the smallest of two or more prime factors above 13
  // (with their multiplicity) that sum to 60 or more, none above five thousand (43 * 61^2,
  // 23 * 773, 97 * 1031, 17 * 181, 37^3, 29 * 31, 53^2 * 157, 47 * 491), and by the rest of a
  // length with a factor above five thousand where the rest is 3 or more (11, 37, 3, 7, 10)
  for (size_t n : {160003u, 160011u, 100007u, 160004u, 151959u, 158224u, 441013u, 600002u, 100001u,
                   480001u, 480003u, 160013u, 160010u})
    EXPECT_TRUE(fft::uses_split_once(n)) << n;
  // not: frames (43 * 61), 2-3-5 lengths, factors FFTW runs fast enough (17^2, 17 * 19, 23 * 29,
  // 17 * 29), one slow factor beside fast ones (29, 2381), primes, a large prime times 2
  for (size_t n : {2623u, 65536u, 160000u, 147968u, 165376u, 170752u, 159732u, 163125u, 100002u,
                   65537u, 441011u, 2646011u, 131074u})
    EXPECT_FALSE(fft::uses_split_once(n)) << n;
}

TEST(Fft, SplitWholeSignalTransformsAreAsAccurateAsFftwOwn) {
  // The bins 0..band of a whole signal's forward transform split in two factors, against FFTW's
  // 64-bit transform of the same samples (exact to about 1e-15): an odd second factor (160003 =
  // 43 * 3721, one column of the first step left out of its pairs) and an even one (160004 =
  // 17 * 9412), bands from a few bins (residues with no bins of their own) to half the length
  // (every output of the second step, an even length's Nyquist bin among them), and lengths split
  // by the rest beside a factor above five thousand (100001 = 11 * 9091, 160010 = 10 * 16001).
  // Back, from all the bins of those (the 64-bit transform's, rounded), the split gives n times
  // the samples, the imaginary parts of the 0 Hz and Nyquist bins counting for nothing.
  const auto relative_rms = [](const auto& got, const auto& want, size_t count) {
    double e = 0.0, r = 0.0;
    for (size_t k = 0; k < count; ++k) {
      e += std::norm(std::complex<double>(got[k]) - std::complex<double>(want[k]));
      r += std::norm(std::complex<double>(want[k]));
    }
    return std::sqrt(e / r);
  };
  struct Case {
    size_t n, band;
  };
  for (const Case c : {Case{160003, 50000}, Case{160003, 80001}, Case{160004, 80002}, Case{160011, 5},
                       Case{100007, 31252}, Case{441013, 137816}, Case{100001, 50000}, Case{160010, 80005}}) {
    ASSERT_TRUE(fft::uses_split_once(c.n)) << c.n;
    fft::RealInPlace32 plan(c.n, c.n, c.band);
    fft::RealForward64& reference = fft::RealForward64::get(c.n);
    std::vector<double> x(c.n);
    uint32_t noise = 12345;
    for (size_t i = 0; i < c.n; ++i) {
      noise = noise * 1664525u + 1013904223u;
      const double v = std::sin(0.37 * double(i)) + 0.25 * double(i % 5) - 0.3 +
                       std::cos(1e-5 * double(i) * double(i % 1000)) + double(noise >> 8) / double(1 << 24);
      plan.real()[i] = static_cast<float>(v);
      x[i] = double(c.n) * double(plan.real()[i]);
      reference.in()[i] = double(plan.real()[i]);
    }
    plan.forward();
    reference.execute();
    EXPECT_LT(relative_rms(plan.bins(), reference.out(), c.band + 1), 5e-7) << c.n << " " << c.band;
    if (!fft::uses_chirp_once(c.n) || c.band != c.n / 2) continue;
    for (size_t k = 0; k <= c.band; ++k) plan.bins()[k] = std::complex<float>(reference.out()[k]);
    plan.bins()[0] += std::complex<float>(0.0f, 100.0f);
    if (c.n % 2 == 0) plan.bins()[c.n / 2] += std::complex<float>(0.0f, 100.0f);
    plan.inverse();
    EXPECT_LT(relative_rms(plan.real(), x, c.n), 5e-7) << c.n;
  }
}

TEST(Fft, ChirpTransformsAreAsAccurateAsFftwOwn) {
  // RMS error relative to the spectrum's: FFTW's own 1125 reads 1.1e-7 to 1.7e-7 on this signal,
  // the chirp lengths 1.6e-7 to 3.4e-7 (a few units in the last place of a float). The even ones
  // (2 * 743, 6 * 743, 2 * 1103) take their real transforms at half the length, split into the
  // bins and back; the imaginary parts of the 0 Hz and Nyquist bins must count for nothing back.
  const auto relative_rms = [](const auto& got, const std::vector<std::complex<double>>& ref) {
    double e = 0.0, r = 0.0;
    for (size_t k = 0; k < got.size(); ++k) {
      e += std::norm(std::complex<double>(got[k]) - ref[k]);
      r += std::norm(ref[k]);
    }
    return std::sqrt(e / r);
  };
  for (size_t n : {289u, 401u, 1103u, 1486u, 2206u, 4458u}) {
    ASSERT_TRUE(fft::uses_chirp(n));
    std::vector<float> x(n);
    std::vector<std::complex<double>> xc(n), xn(n);
    std::vector<std::complex<float>> z(n), zt(n);
    for (size_t i = 0; i < n; ++i) {
      x[i] = static_cast<float>(std::sin(0.37 * double(i)) + 0.25 * double(i % 5) - 0.3);
      z[i] = {x[i], 0.1f - 0.5f * x[i]};
      xc[i] = x[i];
      xn[i] = double(n) * x[i];
    }
    std::vector<std::complex<float>> bins(n / 2 + 1);
    fft::r2c(x, bins);
    EXPECT_LT(relative_rms(bins, dft(xc, false)), 5e-7) << n;
    std::vector<float> back(n);
    bins[0] += std::complex<float>(0.0f, 100.0f);
    if (n % 2 == 0) bins[n / 2] += std::complex<float>(0.0f, 100.0f);
    fft::c2r(bins, back);
    EXPECT_LT(relative_rms(back, xn), 5e-7) << n;
    std::vector<std::complex<double>> zd(z.begin(), z.end());
    fft::c2c(z, zt, false);
    EXPECT_LT(relative_rms(zt, dft(zd, false)), 5e-7) << n;
    fft::c2c(z, zt, true);
    EXPECT_LT(relative_rms(zt, dft(zd, true)), 5e-7) << n;
  }
}

TEST(Fft, ComplexTransformsOfLeadingInputsTakeTheRestAsZeros) {
  // Only the first `inputs` points count, whatever in() holds beyond them: through the chirp (a
  // convolution over inputs + n points) and through FFTW alike, as accurate as the full transform.
  for (size_t n : {1103u, 2206u, 1125u}) {
    for (size_t inputs : {1u, 37u, 120u}) {
      for (bool inverse : {false, true}) {
        fft::Complex32 plan(n, inverse, inputs);
        std::vector<std::complex<double>> x(n);
        for (size_t i = 0; i < n; ++i) {
          const std::complex<float> v(static_cast<float>(std::sin(0.3 * double(i)) + 0.5),
                                      static_cast<float>(0.2 * double(i % 3)));
          plan.in()[i] = i < inputs ? v : std::complex<float>(1e6f, -1e6f);
          if (i < inputs) x[i] = std::complex<double>(v);
        }
        plan.execute();
        const auto ref = dft(x, inverse);
        double e = 0.0, r = 0.0;
        for (size_t k = 0; k < n; ++k) {
          e += std::norm(std::complex<double>(plan.out()[k]) - ref[k]);
          r += std::norm(ref[k]);
        }
        EXPECT_LT(std::sqrt(e / r), 5e-7) << n << " " << inputs << " " << inverse;
      }
    }
  }
}

TEST(Fft, PlansAreCreatedOncePerLengthAndThread) {
  std::thread([] {
    std::vector<float> x(512, 1.0f);
    std::vector<std::complex<float>> y(257);
    const uint64_t before = fft::plans_created_on_this_thread();
    for (int i = 0; i < 10; ++i) fft::r2c(x, y);
    EXPECT_EQ(fft::plans_created_on_this_thread() - before, 1u);
    std::vector<float> x2(1024, 1.0f);
    std::vector<std::complex<float>> y2(513);
    fft::r2c(x2, y2);
    fft::r2c(x, y);
    EXPECT_EQ(fft::plans_created_on_this_thread() - before, 2u);
  }).join();
}

TEST(Fft, ConcurrentThreadsGetTheSameResults) {
  std::vector<float> x(1000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::cos(0.01 * double(i * i)));
  std::vector<std::complex<float>> ref(501);
  fft::r2c(x, ref);
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::complex<float>> y(501);
      bool same = true;
      for (int rep = 0; rep < 50; ++rep) {
        fft::r2c(x, y);
        same = same && y == ref;
      }
      ok[t] = same;
    });
  for (auto& th : threads) th.join();
  for (int v : ok) EXPECT_TRUE(v);
}

TEST(Fft, WholeSignalChirpsAliveTogetherShareTheirSetUpAndKeepTheirBits) {
  // A recording resampled to the prime 100003 points is transformed back from 50002 bins and
  // forward again, both through chirps of 163840 points: alive together they form one kernel, the
  // forward transform's being the inverse's conjugated, and each gives the same bits as alone,
  // within a float transform's rounding of the 64-bit one.
  std::thread([] {
    const size_t n = 100003, band = n / 2, from = 100002;
    ASSERT_TRUE(fft::uses_chirp_once(n) && !fft::uses_split_once(n));
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
      x[i] = static_cast<float>(std::sin(0.013 * double(i)) + 0.3 * std::cos(0.0007 * double(i * (i % 97))));
    const auto forward = [&](fft::RealForward32& f) {
      std::copy(x.begin(), x.end(), f.in());
      f.execute();
      return std::vector<std::complex<float>>(f.out(), f.out() + n / 2 + 1);
    };
    const auto inverse = [&](fft::RealInPlace32& t) {
      for (size_t k = 0; k <= band; ++k) t.bins()[k] = {x[k], 0.5f * x[n - 1 - k]};
      t.inverse();
      return std::vector<float>(t.real(), t.real() + n);
    };
    std::vector<std::complex<float>> forward_alone;
    std::vector<float> inverse_alone;
    {
      fft::RealForward32 f(n);
      forward_alone = forward(f);
    }
    {
      fft::RealInPlace32 t(from, n, band);
      inverse_alone = inverse(t);
    }
    const uint64_t before = fft::chirp_kernels_formed_on_this_thread();
    fft::RealForward32 f(n);
    fft::RealInPlace32 t(from, n, band);
    EXPECT_EQ(fft::chirp_kernels_formed_on_this_thread() - before, 1u);
    EXPECT_TRUE(forward(f) == forward_alone);
    EXPECT_TRUE(inverse(t) == inverse_alone);

    std::vector<double> xd(x.begin(), x.end());
    std::vector<std::complex<double>> ref(n / 2 + 1);
    fft::r2c(xd, ref);
    double e = 0.0, r = 0.0;
    for (size_t k = 0; k < ref.size(); ++k) {
      e += std::norm(std::complex<double>(forward_alone[k]) - ref[k]);
      r += std::norm(ref[k]);
    }
    EXPECT_LT(std::sqrt(e / r), 5e-7);
  }).join();
}

TEST(Fft, WholeSignalTransformsInSegmentsAreAsAccurateAsTheRest) {
  // A whole signal's inverse transform from few inputs (gne's bands, 10001 bins of 100001) is
  // convolved a segment of its outputs at a time: every output, at the segments' ends as in
  // between, within a float transform's rounding of the direct sum, and the magnitudes are theirs.
  // A forward transform to few outputs (the resampler's, 441011 samples to 50002 bins) adds up the
  // products of segments of its inputs (from 2^18 points on in place: 1000003 to 150001 bins): as
  // accurate against the 64-bit transform.
  for (const auto& [n, band] :
       std::vector<std::pair<size_t, size_t>>{{441011, 50001}, {300007, 20000}, {1000003, 150000}}) {
    std::vector<double> xd(n);
    fft::RealInPlace32 t(n, 2 * band, band);
    for (size_t i = 0; i < n; ++i) {
      t.real()[i] = static_cast<float>(std::sin(0.0131 * double(i)) + 0.4 * std::cos(1e-7 * double(i) * double(i)));
      xd[i] = t.real()[i];
    }
    t.forward();
    std::vector<std::complex<double>> ref(n / 2 + 1);
    fft::r2c(xd, ref);
    double e = 0.0, r = 0.0;
    for (size_t k = 0; k <= band; ++k) {
      e += std::norm(std::complex<double>(t.bins()[k]) - ref[k]);
      r += std::norm(ref[k]);
    }
    EXPECT_LT(std::sqrt(e / r), 5e-7) << n;
  }
  const std::vector<std::pair<size_t, size_t>> cases = {{100001, 10001}, {100003, 2}, {65537, 3001}, {300007, 1000}};
  for (const auto& [n, inputs] : cases) {
    fft::Complex32 plan(n, true, inputs);
    std::vector<std::complex<double>> x(inputs);
    for (size_t i = 0; i < inputs; ++i) {
      const std::complex<float> v(static_cast<float>(std::sin(0.01 * double(i)) + 0.2),
                                  static_cast<float>(std::cos(0.003 * double(i * i % 1000))));
      plan.in()[i] = v;
      x[i] = std::complex<double>(v);
    }
    plan.execute();
    std::vector<std::complex<float>> out(plan.out(), plan.out() + n);
    std::vector<float> magnitudes(n);
    plan.execute_magnitudes(magnitudes.data(), 0.5f);
    double e = 0.0, em = 0.0, r = 0.0;
    for (size_t k = 0; k < n; k += (k % 997 < 3 ? 1 : 331)) {
      std::complex<double> ref;
      for (size_t j = 0; j < inputs; ++j) ref += x[j] * std::polar(1.0, 2.0 * M_PI * double(j * k % n) / double(n));
      e += std::norm(std::complex<double>(out[k]) - ref);
      em += std::pow(2.0 * double(magnitudes[k]) - std::abs(ref), 2.0);
      r += std::norm(ref);
    }
    EXPECT_LT(std::sqrt(e / r), 5e-7) << n << " " << inputs;
    EXPECT_LT(std::sqrt(em / r), 5e-7) << n << " " << inputs;
  }
}
