// The one FFT adapter (FFTW 3). Transforms are unnormalised. Plans are created with FFTW_ESTIMATE
// once per (kind, length) and thread, kept in a per-thread cache and reused; plan creation is
// serialised because FFTW's planner is not thread-safe, execution is not.
//
// No length costs many times what a fast length near it costs: a 32-bit transform whose length
// has a prime factor above 23, or more than one above 13 (1103 samples, a 25 ms frame at 44.1 kHz,
// is a prime), which FFTW computes with generic or Rader steps up to ten times slower than a 2-3-5
// length, is computed (within about 1 to 4 times a nearby fast length) as a chirp-z (Bluestein)
// convolution through transforms of a length 2^k,
// 5 * 2^k or 3 * 2^k instead; the real transforms of an even such length as the complex one of
// half the length (the samples in pairs) and a split into the bins. Either way the steps
// depend on the length alone, never on timing, so every result is the same from run to run.
//
// A chirp-z transform of a whole signal (from 2^16 points of convolution) costs a set-up as long as
// a run or two: its chirp, its kernel's spectrum, its buffers and plans. The transforms of one
// length that are alive together on a thread share it (the results are the same to the bit as
// each one's alone), so an analysis that transforms one length several ways makes its transforms
// before the first of them runs and keeps them alive (gne: the resampler's, the residual's and the
// bands').
//
// Hot loops fill a plan's own aligned buffers and execute it:
//   auto& p = fft::RealForward32::get(n);   // n real inputs -> n/2 + 1 bins
//   std::copy(frame, frame + n, p.in());
//   p.execute();
//   use(p.out());
// The span functions below do the copies for callers that are not hot.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vonel::dsp::fft {

namespace detail {
struct PlanBase {
  PlanBase() = default;
  PlanBase(const PlanBase&) = delete;
  PlanBase& operator=(const PlanBase&) = delete;
  virtual ~PlanBase() = default;
};
class Chirp;      // the chirp-z transform of a length with a large prime factor (fft.cpp)
class RealChirp;  // the real transforms of such a length (fft.cpp)
class SplitReal;         // a whole signal's real transforms of a length with several such factors,
class SplitRealInverse;  // forward and back (fft.cpp)
}  // namespace detail

// Whether the 32-bit transforms of length n go through the chirp-z convolution: those of the plans
// below (made for many runs), and those of a whole signal transformed once (RealInPlace32).
bool uses_chirp(size_t n);
bool uses_chirp_once(size_t n);
// Whether RealInPlace32's transforms of n points split n in two factors, one through FFTW's
// batched steps and the other through a chirp: forward, a whole signal whose length has several
// prime factors FFTW has no fast steps for, or one that the whole chirp would take beside others;
// back, the latter alone. RealForward32 of such a length (a whole signal's) splits as well.
bool uses_split_once(size_t n);

// Real to complex, 32-bit: in() has n values, out() has n/2 + 1 bins.
class RealForward32 : public detail::PlanBase {
 public:
  static RealForward32& get(size_t n);
  size_t size() const { return n_; }
  float* in() { return in_; }
  std::complex<float>* out() { return out_; }
  void execute();
  ~RealForward32() override;
  explicit RealForward32(size_t n);

 private:
  size_t n_;
  float* in_;
  std::complex<float>* out_;
  void* plan_ = nullptr;
  std::unique_ptr<detail::RealChirp> chirp_;
  std::unique_ptr<detail::SplitReal> split_;
};

// Complex to real, 32-bit: in() has n/2 + 1 bins (overwritten by execute), out() has n values.
class RealInverse32 : public detail::PlanBase {
 public:
  static RealInverse32& get(size_t n);
  size_t size() const { return n_; }
  std::complex<float>* in() { return in_; }
  float* out() { return out_; }
  void execute();
  ~RealInverse32() override;
  explicit RealInverse32(size_t n);

 private:
  size_t n_;
  std::complex<float>* in_;
  float* out_;
  void* plan_ = nullptr;
  std::unique_ptr<detail::RealChirp> chirp_;
};

// Complex to complex, 32-bit, forward (e^-i) or inverse (e^+i), n points. Made with `inputs`
// (below n), the transform is of inputs that may be nonzero in the first `inputs` points alone:
// execute() takes the rest as zeros, whatever in() holds there, and through the chirp it convolves
// over inputs + n points instead of 2 n (a band of a spectrum moved to bin 0, say).
class Complex32 : public detail::PlanBase {
 public:
  static Complex32& get(size_t n, bool inverse);
  size_t size() const { return n_; }
  std::complex<float>* in() { return in_; }
  std::complex<float>* out() { return out_; }
  void execute();
  // Executes and writes the outputs' magnitudes times `scale`, |out()[k]| scale for k < n, to
  // `magnitudes` (out() is left unspecified): through the chirp, without its last factor, which has
  // a magnitude of 1 (within a float's rounding of |out()[k]| scale).
  void execute_magnitudes(float* magnitudes, float scale);
  ~Complex32() override;
  Complex32(size_t n, bool inverse);
  Complex32(size_t n, bool inverse, size_t inputs);

 private:
  size_t n_;
  size_t inputs_;
  std::complex<float>* in_;
  std::complex<float>* out_;
  void* plan_ = nullptr;
  std::unique_ptr<detail::Chirp> chirp_;
};

// Real to complex, 64-bit: in() has n values, out() has n/2 + 1 bins.
class RealForward64 : public detail::PlanBase {
 public:
  static RealForward64& get(size_t n);
  size_t size() const { return n_; }
  double* in() { return in_; }
  std::complex<double>* out() { return out_; }
  void execute();
  ~RealForward64() override;
  explicit RealForward64(size_t n);

 private:
  size_t n_;
  double* in_;
  std::complex<double>* out_;
  void* plan_;
};

// A real signal's transform and a transform back to a real signal of another length, both in
// place in one buffer: forward() turns the forward_length real values at real() into the bins
// 0..band at bins(); inverse() turns the bins 0..band at bins(), the bins above it up to
// inverse_length/2 taken as zeros, into inverse_length real values at real() (band at most
// forward_length/2 and inverse_length/2; without it, all of them). For one-off transforms of a
// whole signal: one buffer instead of four, and FFTW's in-place plans run long lengths markedly
// faster than out-of-place ones. A length that uses_chirp_once names goes through a chirp-z
// convolution of band + 1 bins instead (a prime length of 441011 samples: FFTW's own steps take
// ten times as long as a 2-3-5 length near it); a length that uses_split_once names, as a split
// of the length whose second part is such a convolution (160003 = 43 * 61 * 61 samples: FFTW's own
// steps take ten times as long as 160000; 100001 = 11 * 9091: the whole chirp's set-up takes
// twice the split's whole transform). Not cached; the plans are made on construction.
class RealInPlace32 : public detail::PlanBase {
 public:
  RealInPlace32(size_t forward_length, size_t inverse_length);
  RealInPlace32(size_t forward_length, size_t inverse_length, size_t band);
  ~RealInPlace32() override;
  float* real() { return reinterpret_cast<float*>(data_); }
  std::complex<float>* bins() { return data_; }
  void forward();
  void inverse();

 private:
  void release();  // everything made so far, once (the destructor, a constructor that fails)
  size_t forward_length_, inverse_length_, band_;
  std::complex<float>* data_ = nullptr;
  void* forward_plan_ = nullptr;
  void* inverse_plan_ = nullptr;
  std::unique_ptr<detail::Chirp> forward_chirp_, inverse_chirp_;
  std::unique_ptr<detail::SplitReal> forward_split_;
  std::unique_ptr<detail::SplitRealInverse> inverse_split_;
};

// Conveniences: copy in, execute, copy out. Sizes: out.size() == in.size()/2 + 1 for r2c,
// in.size() == out.size()/2 + 1 for c2r (the input is not modified), equal sizes for c2c.
void r2c(std::span<const float> in, std::span<std::complex<float>> out);
void c2r(std::span<const std::complex<float>> in, std::span<float> out);
void c2c(std::span<const std::complex<float>> in, std::span<std::complex<float>> out, bool inverse);
void r2c(std::span<const double> in, std::span<std::complex<double>> out);

// Plans created on the calling thread so far (for tests of the cache).
uint64_t plans_created_on_this_thread();
// Kernels of whole-signal chirp transforms formed on the calling thread so far (for tests of their
// sharing: transforms of one length alive together form each once).
uint64_t chirp_kernels_formed_on_this_thread();

}  // namespace vonel::dsp::fft
