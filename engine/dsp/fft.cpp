#include "dsp/fft.hpp"

#include <fftw3.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>
#include <vector>

#include "dsp/simd.hpp"
#include "error/error.hpp"

namespace vonel::dsp::fft {

namespace {

std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}

thread_local uint64_t t_plans_created = 0;
thread_local uint64_t t_chirp_kernels_formed = 0;

enum class Kind { r2c32, c2r32, c2c32_fwd, c2c32_inv, r2c64 };

// Per-thread cache; destroyed (plans freed under the planner lock) when the thread exits.
std::map<std::pair<Kind, size_t>, std::unique_ptr<detail::PlanBase>>& cache() {
  thread_local std::map<std::pair<Kind, size_t>, std::unique_ptr<detail::PlanBase>> c;
  return c;
}

template <class P, class... A>
P& cached(Kind kind, size_t n, A... args) {
  auto& c = cache();
  auto key = std::make_pair(kind, n);
  auto it = c.find(key);
  if (it == c.end()) {
    VONEL_ASSERT(n > 0);
    it = c.emplace(key, std::make_unique<P>(n, args...)).first;
    ++t_plans_created;
  }
  return static_cast<P&>(*it->second);
}

template <class T>
T* alloc32(size_t count) {
  void* p = fftwf_malloc(sizeof(T) * std::max<size_t>(count, 1));
  if (!p) throw std::bad_alloc();
  return static_cast<T*>(p);
}
template <class T>
T* alloc64(size_t count) {
  void* p = fftw_malloc(sizeof(T) * std::max<size_t>(count, 1));
  if (!p) throw std::bad_alloc();
  return static_cast<T*>(p);
}

// FFTW allocates work memory of its own while planning and, for some lengths, while running a
// transform, and it aborts the process when such an allocation fails. That happens where the
// address space is capped (elsewhere the system overcommits and an allocation does not fail): there
// a plan of kRoomCheckLength points or more, before it is made and before each run, first makes
// sure that room exists for its buffers and the work FFTW may take, kWorkValues complex values of
// its precision per point, which covers the lengths with large prime factors (Rader's and
// Bluestein's algorithms, the hungriest); without it the plan throws std::bad_alloc (a MemoryError
// in Python) instead of the abort.
constexpr size_t kRoomCheckLength = size_t{1} << 16;
constexpr size_t kWorkValues = 8;

template <class T>
void ensure_room(size_t n) {
  if (n < kRoomCheckLength) return;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  if (n > std::numeric_limits<size_t>::max() / (kWorkValues * sizeof(T))) throw std::bad_alloc();
  // Address space claimed and given back at once, never touched: what the cap counts, at no cost.
  const size_t bytes = n * kWorkValues * sizeof(T);
  void* room = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) throw std::bad_alloc();
  ::munmap(room, bytes);
}

// FFTW takes lengths as int.
int fftw_length(size_t n) {
  VONEL_ASSERT(n > 0 && n <= static_cast<size_t>(std::numeric_limits<int>::max()));
  return static_cast<int>(n);
}

// A plan that FFTW could not make stops the call (after the buffers are freed) rather than
// crashing in execute().
template <class Free>
void require_plan(const void* plan, Free free_buffers) {
  if (plan) return;
  free_buffers();
  assertion_failed("FFT plan could not be created");
}

// The chirp transform made for a plan, the plan's own buffers freed if that stops the call.
template <class Make, class Free>
auto with_buffers_freed_on_failure(Make make, Free free_buffers) {
  try {
    return make();
  } catch (...) {
    free_buffers();
    throw;
  }
}

fftwf_complex* fc(std::complex<float>* p) { return reinterpret_cast<fftwf_complex*>(p); }
fftw_complex* dc(std::complex<double>* p) { return reinterpret_cast<fftw_complex*>(p); }

// The length from which a chirp transform is one of a whole signal's (made for one call) rather
// than a frame's (made once and cached): 2^16 points, 1.5 s at 44.1 kHz.
constexpr size_t kWholeSignal = size_t{1} << 16;

}  // namespace

bool uses_chirp(size_t n) {
  // FFTW has straight-line steps for the prime factors up to 13; it takes a larger one by generic
  // or Rader steps, which cost little more than the chirp for one factor of 17, 19 or 23 and
  // several times as much from a factor of 29 or two such factors on (measured on lengths near
  // 1100: 1088 = 64 * 17 and 1472 = 64 * 23 run faster in FFTW, 1102 = 2 * 19 * 29, 1156 =
  // 4 * 17 * 17 and the primes run faster as chirps). It holds for long lengths run many times
  // too (gne's fourteen band transforms, plans included: 100002 = 2 * 3 * 7 * 2381 in 25 ms
  // against 28 in FFTW, 160004 = 4 * 13 * 17 * 181 in 40 against 83).
  constexpr size_t kLargestFastFactor = 13, kLargestSlowPart = 23;
  for (size_t p = 2; p <= kLargestFastFactor; ++p)
    while (n % p == 0) n /= p;
  return n > kLargestSlowPart;
}

namespace {

// n's prime factors, smallest first, each as often as it divides n (none for 1).
std::vector<size_t> prime_factors(size_t n) {
  std::vector<size_t> factors;
  for (size_t p = 2; p * p <= n; ++p)
    while (n % p == 0) {
      n /= p;
      factors.push_back(p);
    }
  if (n > 1) factors.push_back(n);
  return factors;
}

// Run once, a whole signal's transform pays for its set-up, which the chirp's convolution of two
// to three times the length, its chirp and its kernel's spectrum make dearer than FFTW's plan:
// FFTW's own steps cost less up to a prime factor of about five thousand (one real transform,
// plan included: 100002 = 2 * 3 * 7 * 2381 1.8 ms against 5.0 as a chirp, 600002 = 2 * 13 * 47 *
// 491 19 against 29, the resampling of 160003 = 43 * 61 * 61 samples 11 ms against 18; 100001 =
// 11 * 9091 4.3 against 5.3, 480001 = 37 * 12973 25 against 24, the prime 441011 87 against 29).
bool whole_chirp_takes(size_t n, const std::vector<size_t>& factors) {
  constexpr size_t kLargestFactorOnce = 5000;
  return n >= kWholeSignal && !factors.empty() && factors.back() > kLargestFactorOnce;
}

}  // namespace

bool uses_chirp_once(size_t n) { return whole_chirp_takes(n, prime_factors(n)); }

namespace {

// The factor P of a whole signal's length n that its real transforms are split by (SplitReal,
// SplitRealInverse), 0 where they are not split. FFTW takes each prime factor above 13 by a generic
// step of about that many operations per point (or by Rader's), and the chirp of the whole length
// (uses_chirp_once) costs about as much as those steps up to a factor of five thousand; the split
// takes one factor by FFTW's batched steps and the rest of the length by one shared chirp, for the
// bins of the band alone, at about 1.5 ms per 160000 points however the rest factors. Measured,
// one core, interleaved, for a 16 kHz signal resampled to 10 kHz (the bins up to 5/16 of the
// length), the split's forward run against FFTW's: 160003 = 43 * 61^2 1.8 ms against 4.8 (160000:
// 0.46), 160011 = 3^2 * 23 * 773 1.7 against 5.6, 100007 = 97 * 1031 1.4 against 4.6, 160004 =
// 2^2 * 13 * 17 * 181 1.6 against 2.4, 151959 = 3 * 37^3 2.7 against 3.2, 202768 = 2^4 * 19 * 23 *
// 29 1.9 against 2.2, 158224 = 2^4 * 11 * 29 * 31 1.4 against 1.5, 441013 = 53^2 * 157 7.5 against
// 21, 441017 = 313 * 1409 8.3 against 21, 600002 = 2 * 13 * 47 * 491 10.2 against 10.5, split by
// the smallest factor above 13; its set-up costs less than FFTW's plan (160003: 0.2 ms less).
// FFTW's steps for 17 to 31 cost little more than its straight-line ones, and one slow step beside
// a 2-3-5-7-11-13 part no more than the split: 147968 = 2^9 * 17^2 runs in 1.3 against the split's
// 1.7, 165376 = 2^9 * 17 * 19 1.2 against 1.6, 159732 = 2^2 * 3^4 * 17 * 29 1.3 against 1.6,
// 170752 = 2^8 * 23 * 29 1.4 against 1.6, 163125 = 3^2 * 5^4 * 29 (split by 29) 1.6 against 1.5,
// 100002 = 2 * 3 * 7 * 2381 (by 2381) 1.1 against 1.3. Where the whole chirp takes a factor above
// five thousand, the split by the rest of the length costs far less to set up and no more to run,
// forward and back (set-up and run, the plan of the other direction, 600000 points, included):
// 480001 = 37 * 12973 13 ms against 30 forward, 18 against 35 back; 480003 = 3 * 160001 25 against
// 29, 30 against 34; 160013 = 7 * 22859 5.5 against 7.6, 5.8 against 10; 100001 = 11 * 9091 2.3
// against 4.4, 2.3 against 4.5; 160010 = 10 * 16001 3.7 against 7.0, 3.6 against 8.2; split by 2
// (131074 = 2 * 65537) it cost 16 against 6.2. So: from
// kWholeSignal points, a length with a prime factor above the whole chirp's bound splits by the
// rest of it where that is 3 or more; a length with none, and two prime factors above 13 (counted
// with their multiplicity) that sum to 60 or more, splits by the smallest of those.
size_t split_factor(size_t n) {
  constexpr size_t kLargestFastFactor = 13, kSlowSteps = 60, kSmallestRest = 3;
  if (n < kWholeSignal) return 0;
  const std::vector<size_t> factors = prime_factors(n);
  if (whole_chirp_takes(n, factors)) {
    const size_t rest = n / factors.back();
    return rest >= kSmallestRest ? rest : 0;
  }
  size_t smallest = 0, sum = 0, slow = 0;
  for (size_t p : factors) {
    if (p <= kLargestFastFactor) continue;
    if (slow++ == 0) smallest = p;
    sum += p;
  }
  return slow >= 2 && sum >= kSlowSteps ? smallest : 0;
}

}  // namespace

bool uses_split_once(size_t n) { return split_factor(n) != 0; }

namespace detail {

using simd::f32x4;

// The convolution's transform length: the shortest of 2^k, 5 * 2^k / 4 and 3 * 2^k / 2 that
// holds `need` points, the lengths that FFTW's complex transforms run fastest; from kWholeSignal
// points on also 9 * 2^k / 8 and 27 * 2^k / 16, which FFTW runs as fast per point there (a
// band of gne over 100001 points needs 110001: 110592 = 27 * 2^12 in 0.38 ms, 2^17 in 0.54).
// The families q * 2^k / 16 of convolution lengths, with FFTW's time per point relative to 2^k's
// (Segments).
struct Family {
  size_t q;
  double weight;
};
constexpr Family kFamilies[] = {{16, 1.0}, {18, 1.18}, {20, 0.8}, {24, 1.08}, {27, 0.99}};

// The weight of a length of the families.
double family_weight(size_t m) {
  for (size_t p = 16;; p *= 2)
    for (const Family& f : kFamilies)
      if (p / 16 * f.q == m) return f.weight;
}

size_t convolution_length(size_t need) {
  for (size_t p = 16;; p *= 2)
    for (const Family& f : kFamilies)
      if ((f.q % 4 == 0 || need >= kWholeSignal) && p / 16 * f.q >= need) return p / 16 * f.q;
}

// The convolutions run their transforms out of place below kInPlace points and in place from
// there on (Chirp); segments need the spectrum kept while each segment's product is transformed.
constexpr size_t kInPlace = size_t{1} << 18;

// An inverse transform of a whole signal from few inputs (gne's bands: 10001 of 100001 points)
// convolves over the inputs and a segment of the outputs at a time, S segments: one forward
// transform of the chirped inputs and S inverse ones, of a length near inputs + outputs / S, in
// place of two near inputs + outputs. A forward transform to few outputs (the resampler's of a
// prime 441011 samples to 50002 bins) does the same the other way round: S forward transforms of
// segments of the inputs, their products with their kernels added up, one inverse transform.
// FFTW's time per point differs by length family: measured, one core, 2^14 to 2^17 points, 2^k
// 3.45 ns, 9 * 2^k / 8 4.07, 5 * 2^k / 4 2.76, 3 * 2^k / 2 3.72, 27 * 2^k / 16 3.42; and each
// segment multiplies the spectrum by its kernel's, about a fifth of a transform's time per point. The plan takes the segment count and length (from the
// families, the cheapest that holds a segment) whose estimate is least: for gne's bands 4 segments
// of 40960 points, 0.44 ms against 0.60 for two transforms of 110592; for the resampler's 441011
// samples 4 of 163840 points, 3.0 ms against 8.8 for two of 524288 (in place, 8.4 ns a point).
struct Segments {
  size_t count, length, size;  // segments, values of the segmented side per segment, transform length
};
// The segments of `many` values (the outputs of an inverse transform, the inputs of a forward
// one, `over_inputs`) convolved with `few`. Segments of the outputs keep the spectrum while each
// is transformed back, so their transforms run out of place, below kInPlace points; segments of
// the inputs may be longer, in place (a prime 2646011 samples to 300002 bins: 8 of 655360 points,
// 81 ms set-up and run, against 168 ms for 3145728 points).
Segments segments(size_t few, size_t many, bool over_inputs) {
  const auto estimate = [](size_t count, size_t m, double weight) {
    return (static_cast<double>(count) + 1.0) * static_cast<double>(m) * weight +
           0.2 * static_cast<double>(count * m);
  };
  const size_t whole = convolution_length(few + many - 1);
  Segments best{1, many, whole};
  double least = estimate(1, whole, family_weight(whole));
  for (size_t count = 2; count <= 8 && count <= many; ++count) {
    const size_t length = (many + count - 1) / count, need = few + length - 1;
    for (size_t p = 16; p < 4 * need; p *= 2)
      for (const Family& f : kFamilies)
        if (const size_t m = p / 16 * f.q;
            m >= need && (over_inputs || m < kInPlace) && estimate(count, m, f.weight) < least) {
          least = estimate(count, m, f.weight);
          best = {count, length, m};
        }
  }
  return best;
}

struct FreeFftwf {
  void operator()(void* p) const { fftwf_free(p); }
};
struct FreeFftw {
  void operator()(void* p) const { fftw_free(p); }
};

// The products of the two interleaved complex values in u and in v, each written out as
// (ar br - ai bi, ar bi + ai br): std::complex's operator* checks for infinities through a library
// call.
inline f32x4 product(f32x4 u, f32x4 v) {
  const f32x4 re = __builtin_shufflevector(u, u, 0, 0, 2, 2);
  const f32x4 im = __builtin_shufflevector(u, u, 1, 1, 3, 3);
  const f32x4 swapped = __builtin_shufflevector(v, v, 1, 0, 3, 2);
  return re * v + (im * swapped) * f32x4{-1.0f, 1.0f, -1.0f, 1.0f};
}

// The chirp e^(s pi i j^2 / n), j = 0, 1, 2 ..., in double precision. A frame's, made once, takes
// each point from its own sine and cosine, to the last bit (exact()). A whole signal's would spend
// more on those than on the rest of its transform's set-up (a third of a chirp-z transform of
// 441011 points), so fill() takes each point as the product of two table entries: with
// k = j^2 mod 2n = h L + l, e^(s pi i k / n) = e^(s pi i h L / n) e^(s pi i l / n), for L the
// least power of two at or above the root of 2n (a sine and a cosine per entry, about 2 sqrt(2n)
// to 3 sqrt(2n) in all); k steps on by 2j + 1 from one point to the next. The product is within a few roundings of
// a double of the exact value, far below a float's, though the float rounded from it differs in
// its last bit from the exact chirp's now and then.
class ChirpPoints {
 public:
  ChirpPoints(size_t n, bool inverse)
      : n_(static_cast<double>(n)), n2_(2 * static_cast<uint64_t>(n)), sign_(inverse ? 1.0 : -1.0) {}
  // c[j] from its own sine and cosine, to the last bit (a frame's chirp, made once)
  std::complex<double> exact(uint64_t j) const { return at(j * j % n2_); }
  // c[j] for j < count (at most n), rounded to floats
  void fill(std::complex<float>* out, size_t count) const {
    unsigned shift = 0;
    while ((uint64_t{1} << (2 * shift)) < n2_) ++shift;
    const uint64_t low = uint64_t{1} << shift;
    std::vector<std::complex<double>> lows(low), highs((n2_ + low - 1) / low);
    for (uint64_t l = 0; l < low; ++l) lows[l] = at(l);
    for (uint64_t h = 0; h < highs.size(); ++h) highs[h] = at(h * low);
    uint64_t k = 0;  // j^2 mod 2n
    for (size_t j = 0; j < count; ++j) {
      const double* u = reinterpret_cast<const double*>(&highs[k >> shift]);
      const double* v = reinterpret_cast<const double*>(&lows[k & (low - 1)]);
      out[j] = {static_cast<float>(u[0] * v[0] - u[1] * v[1]), static_cast<float>(u[0] * v[1] + u[1] * v[0])};
      // below 2n + 2n: one turn at most to take off, without a branch (it wraps unpredictably)
      k += 2 * j + 1;
      k -= n2_ & (0 - static_cast<uint64_t>(k >= n2_));
    }
  }

 private:
  std::complex<double> at(uint64_t k) const {
    const double a = sign_ * M_PI * static_cast<double>(k) / n_;
    return {std::cos(a), std::sin(a)};
  }
  double n_;
  uint64_t n2_;
  double sign_;
};

// The DFT of length n, X[k] = sum over j of x[j] e^(s 2 pi i j k / n) (s = -1 forward, +1
// inverse), for k < outputs, of inputs x[j] that may be nonzero for j < inputs alone (the rest
// are taken as zeros), as a convolution: since j k = (j^2 + k^2 - (k - j)^2) / 2,
// X[k] = c[k] sum over j of (x[j] c[j]) conj(c[k - j]) with the chirp c[j] = e^(s pi i j^2 / n).
// The linear convolution over j < inputs and k < outputs is the cyclic one of length m at least
// inputs + outputs - 1, through one forward and one inverse transform of that length. The chirp is
// formed in double precision (ChirpPoints), with the 1 / m of the inverse in the kernel's spectrum.
// Below kWholeSignal points (a frame's transform, made once and cached) the kernel's spectrum is
// taken in double precision. From there on (whole signals, often transformed once per call) a
// double plan of its own would cost its twiddles and a run, more than the float transforms (15 to
// 25 ms at 2^19 points), so the kernel goes through the float forward plan, its spectrum within a
// float transform's rounding like the rest. The transforms run out of place, which FFTW runs
// faster up to 2^17 (0.52 ms against 0.84 there), and in place in the work buffer from kInPlace
// points on (4.4 ms against 9.9 at 2^19).
//
// A whole signal's set-up (its chirp, the kernel's spectrum: a transform of m points, the chirp's
// steps, and the buffers and plans of the convolution, 2.5 ms against a 1.4 ms transform of 100001
// points) is shared by the whole-signal chirps that are alive at the same time on a thread: an
// analysis that resamples a recording and transforms it at the new length (gne at a resampled
// length of a prime 100003 points: the resampler's inverse, the residual's forward transform and
// the bands' inverses) forms each once. Chirp values and kernels come in one orientation, the
// inverse's: a forward chirp is the conjugate of the inverse one, and the forward transform's
// kernel with `inputs` and `outputs` (in segments of its inputs, or none) is the conjugate of the
// inverse's with the two swapped (in the same segments of its outputs): its arrangement is the
// inverse's, conjugated and turned round, t to m - t. A forward transform thus takes the
// conjugates of the inverse's values whether or not another chirp shares them: the same bits
// either way. The chirps of one convolution length share its buffers and plans too: every
// operation of the transforms below loads a chirp's inputs, convolves and reads its outputs in one
// go, so no other chirp on the thread runs in between.
using Buffer = std::unique_ptr<std::complex<float>[], FreeFftwf>;

// e^(+pi i j^2 / n) for j < size(), the inverse orientation
using ChirpValues = std::vector<std::complex<float>>;

// The buffers and plans of a cyclic convolution of m points: the transforms run out of place (work
// to spectrum and back) below kInPlace points and in place in the work buffer from there on.
class Workspace {
 public:
  // Segmented (Segments), the inverse runs from a buffer of its own, product(), so that the
  // spectrum serves every segment (below kInPlace points) or the products of the inputs' segments
  // add up there (from kInPlace points on, where the inverse runs in place in it, output()).
  Workspace(size_t m, bool segmented)
      : m_(m), work_(alloc32<std::complex<float>>(m)),
        spectrum_(m >= kInPlace ? nullptr : alloc32<std::complex<float>>(m)),
        product_(segmented ? alloc32<std::complex<float>>(m) : nullptr) {
    const int length = fftw_length(m);
    std::lock_guard lock(planner_mutex());
    forward_ = fftwf_plan_dft_1d(length, fc(work()), fc(spectrum()), FFTW_FORWARD, FFTW_ESTIMATE);
    inverse_ = fftwf_plan_dft_1d(length, fc(product()), fc(output()), FFTW_BACKWARD, FFTW_ESTIMATE);
    if (!forward_ || !inverse_) {
      destroy_plans();
      assertion_failed("FFT plan could not be created");
    }
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() {
    std::lock_guard lock(planner_mutex());
    destroy_plans();
  }
  std::complex<float>* work() { return work_.get(); }
  std::complex<float>* spectrum() { return spectrum_ ? spectrum_.get() : work_.get(); }
  std::complex<float>* product() { return product_ ? product_.get() : spectrum(); }
  // where the inverse transform leaves the convolution
  std::complex<float>* output() { return product_ && m_ >= kInPlace ? product_.get() : work_.get(); }
  void forward() {
    ensure_room<std::complex<float>>(m_);
    fftwf_execute(forward_);
  }
  void inverse() {
    ensure_room<std::complex<float>>(m_);
    fftwf_execute(inverse_);
  }

 private:
  void destroy_plans() {
    if (forward_) fftwf_destroy_plan(forward_);
    if (inverse_) fftwf_destroy_plan(inverse_);
    forward_ = inverse_ = nullptr;
  }
  size_t m_;
  Buffer work_, spectrum_, product_;
  fftwf_plan forward_ = nullptr, inverse_ = nullptr;
};

// The whole-signal set-ups alive on this thread: chirps by length (one that holds more values than
// a caller needs serves it too, since the values depend on j alone), kernels' spectra by (n, m,
// inputs, outputs, segments) of the inverse orientation, workspaces by m and whether segmented.
// Entries lapse with the last chirp holding them.
struct LiveSetups {
  std::map<size_t, std::weak_ptr<const ChirpValues>> chirps;
  std::map<std::tuple<size_t, size_t, size_t, size_t, size_t>, std::weak_ptr<const Buffer>> kernels;
  std::map<std::pair<size_t, bool>, std::weak_ptr<Workspace>> workspaces;

  // The live entry of `key` that `fits`, or the one `make` forms, then offered under `key`.
  template <class Map, class Fits, class Make>
  static auto shared(Map& map, const typename Map::key_type& key, Fits fits, Make make) {
    if (const auto it = map.find(key); it != map.end())
      if (auto live = it->second.lock(); live && fits(*live)) return live;
    auto made = make();
    std::erase_if(map, [](const auto& entry) { return entry.second.expired(); });
    map[key] = made;
    return made;
  }
};
LiveSetups& live_setups() {
  thread_local LiveSetups live;
  return live;
}

class Chirp {
 public:
  // How the inputs are given and the outputs read: the inputs through load or load_real, the
  // outputs a segment at a time into the caller's buffer (transform_into, transform_real,
  // transform_magnitudes), which lets a whole signal's transform convolve in segments (Segments:
  // the outputs of an inverse one, the inputs of a forward one); or at once, the inputs perhaps
  // written to input() and the outputs read from result().
  enum class Reading { by_segments, at_once };
  // `part_of_whole`: a step of a whole signal's transform (SplitReal's), set up as a whole signal's
  // chirp is whatever its length: its bits need not be a frame's.
  Chirp(size_t n, size_t inputs, size_t outputs, bool inverse, Reading reading = Reading::by_segments,
        bool part_of_whole = false)
      : inputs_(inputs), outputs_(outputs),
        whole_(part_of_whole || convolution_length(inputs + outputs - 1) >= kWholeSignal),
        segments_(!whole_ || reading == Reading::at_once ? Segments{1, outputs, convolution_length(inputs + outputs - 1)}
                  : inverse                               ? segments(inputs, outputs, false)
                                                          : segments(outputs, inputs, true)),
        m_(segments_.size), conjugate_(whole_ && !inverse), over_inputs_(!inverse && segments_.count > 1) {
    if (whole_) {
      ensure_room<std::complex<float>>(m_);
      LiveSetups& live = live_setups();
      const size_t count = std::max(inputs, outputs);
      const bool segmented = segments_.count > 1;
      ws_ = LiveSetups::shared(live.workspaces, std::pair{m_, segmented}, [](const Workspace&) { return true; },
                               [&] { return std::make_shared<Workspace>(m_, segmented); });
      c_ = LiveSetups::shared(
          live.chirps, n, [&](const ChirpValues& c) { return c.size() >= count; },
          [&] {
            auto values = std::make_shared<ChirpValues>(count);
            ChirpPoints(n, true).fill(values->data(), count);
            return std::shared_ptr<const ChirpValues>(std::move(values));
          });
      const size_t in = inverse ? inputs : outputs, out = inverse ? outputs : inputs;
      kernel_ = LiveSetups::shared(live.kernels, std::make_tuple(n, m_, in, out, segments_.count),
                                   [](const Buffer&) { return true; }, [&] { return inverse_kernel(in, out); });
      return;
    }
    ws_ = std::make_shared<Workspace>(m_, false);
    // conj(c[k - j]) at k - j = t, placed cyclically: t from -(inputs - 1) to outputs - 1
    auto own_chirp = std::make_shared<ChirpValues>(std::max(inputs, outputs));
    auto own_kernel = std::make_shared<Buffer>(alloc32<std::complex<float>>(m_));
    const std::unique_ptr<std::complex<double>[], FreeFftw> b(alloc64<std::complex<double>>(m_));
    std::fill(b.get(), b.get() + m_, std::complex<double>{});
    ChirpPoints chirp(n, inverse);
    for (size_t t = 0; t < own_chirp->size(); ++t) {
      const std::complex<double> v = chirp.exact(t);
      (*own_chirp)[t] = std::complex<float>(v);
      if (t < outputs) b[t] = std::conj(v);
      if (t > 0 && t < inputs) b[m_ - t] = std::conj(v);
    }
    fftw_plan kernel_plan;
    {
      std::lock_guard lock(planner_mutex());
      kernel_plan = fftw_plan_dft_1d(fftw_length(m_), dc(b.get()), dc(b.get()), FFTW_FORWARD, FFTW_ESTIMATE);
    }
    if (!kernel_plan) assertion_failed("FFT plan could not be created");
    fftw_execute(kernel_plan);
    {
      std::lock_guard lock(planner_mutex());
      fftw_destroy_plan(kernel_plan);
    }
    const double scale = 1.0 / static_cast<double>(m_);
    std::complex<float>* kernel = own_kernel->get();
    for (size_t i = 0; i < m_; ++i) kernel[i] = std::complex<float>(b[i] * scale);
    c_ = std::move(own_chirp);
    kernel_ = std::move(own_kernel);
  }
  Chirp(const Chirp&) = delete;
  Chirp& operator=(const Chirp&) = delete;

  // The inputs x[j], j < inputs, are written to input() (as the caller has them, or through load
  // or load_real), then transform() leaves X[k] = result()[k] for k < outputs; transform_into()
  // writes them to a buffer of the caller's instead, and transform_real() their real parts alone.
  // The buffer behind input() and result() may be another chirp's too (above): each of them is
  // read in the same operation that wrote it.
  std::complex<float>* input() {
    VONEL_ASSERT(!over_inputs_);
    return ws_->work();
  }
  void load(const std::complex<float>* x) {
    if (over_inputs_) {
      complex_source_ = x;  // read a segment at a time
      return;
    }
    multiply(ws_->work(), x, c_->data(), inputs_);
    chirped_ = true;
  }
  void load_real(const float* x) {
    if (over_inputs_) {
      real_source_ = x;  // read a segment at a time
      return;
    }
    chirp_real(ws_->work(), x, c_->data(), inputs_);
    chirped_ = true;
  }
  void transform() {
    VONEL_ASSERT(segments_.count == 1);
    convolve([&](size_t, std::complex<float>* w, size_t count) { multiply(w, w, c_->data(), count); });
  }
  void transform_into(std::complex<float>* out) {
    convolve([&](size_t first, const std::complex<float>* w, size_t count) {
      multiply(out + first, w, c_->data() + first, count);
    });
  }
  void transform_real(float* out) {
    const float sign = conjugate_ ? -1.0f : 1.0f;
    convolve([&](size_t first, const std::complex<float>* w, size_t count) {
      const std::complex<float>* c = c_->data() + first;
      for (size_t k = 0; k < count; ++k)
        out[first + k] = w[k].real() * c[k].real() - w[k].imag() * (sign * c[k].imag());
    });
  }
  const std::complex<float>* result() const {
    VONEL_ASSERT(segments_.count == 1);
    return ws_->work();
  }
  // The outputs' magnitudes times `scale`, without the last chirp factor (of magnitude 1).
  void transform_magnitudes(float* out, float scale) {
    convolve([&](size_t first, const std::complex<float>* w, size_t count) {
      for (size_t k = 0; k < count; ++k) out[first + k] = std::abs(w[k]) * scale;
    });
  }

 private:
  // The kernel's spectrum of the inverse orientation with `inputs` and `outputs`, taken through
  // the workspace's forward plan (in float precision: a whole signal's).
  std::shared_ptr<const Buffer> inverse_kernel(size_t inputs, size_t outputs) {
    ++t_chirp_kernels_formed;
    // segment s, outputs from sL on: conj(c[sL + t]) at t from -(inputs - 1) to L - 1, cyclically
    // (a forward chirp asks for the inverse orientation's with outputs and inputs swapped, in the
    // same segments: of its inputs, the inverse's outputs)
    const size_t count = segments_.count, length = count == 1 ? outputs : segments_.length;
    auto kernel = std::make_shared<Buffer>(alloc32<std::complex<float>>(count * m_));
    const std::complex<float>* c = c_->data();
    const float scale = 1.0f / static_cast<float>(m_);
    for (size_t s = 0; s < count; ++s) {
      const size_t first = s * length, last = std::min(first + length, outputs);
      std::complex<float>* b = ws_->work();
      std::fill(b, b + m_, std::complex<float>{});
      for (size_t t = 0; t < last - first; ++t) b[t] = std::conj(c[first + t]);
      for (size_t t = 1; t < inputs; ++t) b[m_ - t] = std::conj(c[first >= t ? first - t : t - first]);
      ws_->forward();
      const std::complex<float>* spectrum = ws_->spectrum();
      std::complex<float>* k = kernel->get() + s * m_;
      for (size_t i = 0; i < m_; ++i) k[i] = spectrum[i] * scale;
    }
    return std::shared_ptr<const Buffer>(std::move(kernel));
  }

  // The chirped inputs' cyclic convolution with the kernel, a segment of the outputs at a time:
  // emit(first, w, count) finds the convolution at the outputs first .. first + count - 1 at w.
  template <class Emit>
  void convolve(Emit emit) {
    std::complex<float>* w = ws_->work();
    if (over_inputs_) {
      // each segment's chirped inputs transformed, times its kernel's spectrum, added up
      for (size_t s = 0; s < segments_.count; ++s) {
        const size_t first = s * segments_.length, count = std::min(segments_.length, inputs_ - first);
        if (real_source_)
          chirp_real(w, real_source_ + first, c_->data() + first, count);
        else
          multiply(w, complex_source_ + first, c_->data() + first, count);
        std::fill(w + count, w + m_, std::complex<float>{});
        ws_->forward();
        multiply(ws_->product(), ws_->spectrum(), kernel_->get() + s * m_, m_, s > 0);
      }
      real_source_ = nullptr;
      complex_source_ = nullptr;
      ws_->inverse();
      emit(0, ws_->output(), outputs_);
      return;
    }
    if (!chirped_) multiply(w, w, c_->data(), inputs_);
    chirped_ = false;
    std::fill(w + inputs_, w + m_, std::complex<float>{});
    ws_->forward();
    for (size_t s = 0; s < segments_.count; ++s) {
      // in place in the spectrum unsegmented, into the workspace's product buffer segmented
      multiply(ws_->product(), ws_->spectrum(), kernel_->get() + s * m_, m_);
      ws_->inverse();
      const size_t first = s * segments_.length;
      emit(first, ws_->output(), std::min(segments_.length, outputs_ - first));
    }
  }

  // out[j] = x[j] c[j], or x[j] conj(c[j]) where the chirp is taken conjugated, for real x
  void chirp_real(std::complex<float>* out, const float* x, const std::complex<float>* chirp, size_t count) const {
    float* w = reinterpret_cast<float*>(out);
    const float* c = reinterpret_cast<const float*>(chirp);
    const f32x4 sign = conjugate_ ? f32x4{1.0f, -1.0f, 1.0f, -1.0f} : f32x4{1.0f, 1.0f, 1.0f, 1.0f};
    size_t j = 0;
    for (; j + 2 <= count; j += 2)
      simd::store(w + 2 * j, f32x4{x[j], x[j], x[j + 1], x[j + 1]} * (simd::load(c + 2 * j) * sign));
    for (; j < count; ++j) {
      w[2 * j] = x[j] * c[2 * j];
      w[2 * j + 1] = x[j] * (conjugate_ ? -c[2 * j + 1] : c[2 * j + 1]);
    }
  }

  // out[i] = a[i] b[i], or a[i] conj(b[i]) where the chirp and kernel are taken conjugated,
  // written out as product() is.
  // With `add`, out[i] += the product instead.
  void multiply(std::complex<float>* out, const std::complex<float>* a, const std::complex<float>* b,
                size_t count, bool add = false) const {
    float* o = reinterpret_cast<float*>(out);
    const float* x = reinterpret_cast<const float*>(a);
    const float* y = reinterpret_cast<const float*>(b);
    const float s = conjugate_ ? -1.0f : 1.0f;
    const f32x4 sign{1.0f, s, 1.0f, s};
    size_t i = 0;
    if (add) {
      for (; i + 2 <= count; i += 2)
        simd::store(o + 2 * i, simd::load(o + 2 * i) + product(simd::load(x + 2 * i), simd::load(y + 2 * i) * sign));
    } else {
      for (; i + 2 <= count; i += 2)
        simd::store(o + 2 * i, product(simd::load(x + 2 * i), simd::load(y + 2 * i) * sign));
    }
    for (; i < count; ++i) {
      const float ar = x[2 * i], ai = x[2 * i + 1], br = y[2 * i], bi = s * y[2 * i + 1];
      const float re = ar * br - ai * bi, im = ar * bi + ai * br;
      o[2 * i] = add ? o[2 * i] + re : re;
      o[2 * i + 1] = add ? o[2 * i + 1] + im : im;
    }
  }

  size_t inputs_, outputs_;
  bool whole_;  // a whole signal's: set-ups shared, the kernel in float precision
  Segments segments_;
  size_t m_;
  bool conjugate_;  // a whole signal's forward transform: the chirp and kernel taken conjugated
  bool over_inputs_;  // segments of the inputs (a forward transform's), read from the caller's
  const float* real_source_ = nullptr;
  const std::complex<float>* complex_source_ = nullptr;
  bool chirped_ = false;
  std::shared_ptr<Workspace> ws_;
  std::shared_ptr<const ChirpValues> c_;
  std::shared_ptr<const Buffer> kernel_;  // the transform of the conjugate chirp, over m
};

// The real transforms of a length n that goes through the chirp. An even n is the complex
// transform of half the length, h = n / 2, of the samples taken in pairs, z[j] = x[2j] + i x[2j+1]
// (a convolution of about n points, where the n complex points of an odd length take 3n / 2 for
// the n / 2 + 1 bins and 2n for the n samples back), and a split of its spectrum Z into those of
// the even and the odd samples: with Z[h] = Z[0], a = Z[k], b = conj(Z[h - k]) and the twiddle
// t[k] = -i e^(-2 pi i k / n) / 2, X[k] = (a + b) / 2 + t[k] (a - b) for k <= h. Back, the same
// split turned round from the bins, a = X[k], b = conj(X[h - k]), Z[k] = (a + b) + 2 conj(t[k])
// (a - b) for k < h, whose inverse transform holds the even samples in its real parts and the odd
// ones in its imaginary parts. The twiddles are formed in double precision, as the chirp is.
class RealChirp {
 public:
  RealChirp(size_t n, bool inverse)
      : n_(n), half_(inverse ? 1.0f : 0.5f),
        chirp_(n % 2 == 0 ? Chirp(n / 2, n / 2, n / 2, inverse, Chirp::Reading::at_once)
                          : Chirp(n, n, inverse ? n : n / 2 + 1, inverse)) {
    if (n % 2 != 0) return;
    twiddle_.resize(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) {
      const double angle = 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n);
      const std::complex<double> t{-0.5 * std::sin(angle), -0.5 * std::cos(angle)};
      twiddle_[k] = std::complex<float>(inverse ? 2.0 * std::conj(t) : t);
    }
  }

  // x's n samples to the n / 2 + 1 bins X.
  void forward(const float* x, std::complex<float>* X) {
    if (twiddle_.empty()) {
      chirp_.load_real(x);
      chirp_.transform_into(X);
      return;
    }
    const size_t h = n_ / 2;
    chirp_.load(reinterpret_cast<const std::complex<float>*>(x));
    chirp_.transform();
    const std::complex<float>* Z = chirp_.result();
    X[0] = split(Z[0], std::conj(Z[0]), twiddle_[0]);
    split(Z, X);
    X[h] = split(Z[0], std::conj(Z[0]), twiddle_[h]);
  }
  // The n / 2 + 1 bins X to the n samples x. The bins above n / 2 are the conjugates of those
  // below; the imaginary parts of the 0 Hz and Nyquist bins add only to the imaginary part of the
  // full-length transform, which is dropped, so the split leaves them out.
  void inverse(const std::complex<float>* X, float* x) {
    const size_t h = n_ / 2;
    if (twiddle_.empty()) {
      std::complex<float>* y = chirp_.input();
      std::copy(X, X + h + 1, y);
      for (size_t j = h + 1; j < n_; ++j) y[j] = std::conj(X[n_ - j]);
      chirp_.transform_real(x);
      return;
    }
    std::complex<float>* Z = chirp_.input();
    Z[0] = split({X[0].real(), 0.0f}, {X[h].real(), 0.0f}, twiddle_[0]);
    split(X, Z);
    chirp_.transform();
    const float* r = reinterpret_cast<const float*>(chirp_.result());
    std::copy(r, r + n_, x);
  }

 private:
  // half (a + b) + t (a - b), written out in the order the vector steps below take them
  std::complex<float> split(std::complex<float> a, std::complex<float> b, std::complex<float> t) const {
    const float sr = a.real() + b.real(), si = a.imag() + b.imag();
    const float dr = a.real() - b.real(), di = a.imag() - b.imag();
    return {half_ * sr + (t.real() * dr - t.imag() * di), half_ * si + (t.real() * di + t.imag() * dr)};
  }
  // out[k] = split(in[k], conj(in[h - k]), t[k]) for 0 < k < h, two at a time.
  void split(const std::complex<float>* in, std::complex<float>* out) const {
    const size_t h = n_ / 2;
    const float* z = reinterpret_cast<const float*>(in);
    const float* t = reinterpret_cast<const float*>(twiddle_.data());
    float* o = reinterpret_cast<float*>(out);
    const f32x4 conj{1.0f, -1.0f, 1.0f, -1.0f}, half = simd::splat(half_);
    size_t k = 1;
    for (; k + 2 <= h; k += 2) {
      const f32x4 a = simd::load(z + 2 * k);
      const f32x4 r = simd::load(z + 2 * (h - k - 1));  // in[h - k - 1], in[h - k]
      const f32x4 b = __builtin_shufflevector(r, r, 2, 3, 0, 1) * conj;
      simd::store(o + 2 * k, half * (a + b) + product(simd::load(t + 2 * k), a - b));
    }
    for (; k < h; ++k) out[k] = split(in[k], std::conj(in[h - k]), twiddle_[k]);
  }

  size_t n_;
  float half_;  // 1/2 forward, 1 back
  Chirp chirp_;
  std::vector<std::complex<float>> twiddle_;  // t[k] forward, 2 conj(t[k]) back, k <= n / 2 (n even)
};

// The rotations of a split transform of length n: y[t] times W_N^(step t), W_N = e^(-2 pi i / N),
// for t below `count`, the powers being products of two tables, of the steps of one and of
// kLow, in double precision: a sine and a cosine per table entry, kLow + count / kLow per call.
class Rotations {
 public:
  Rotations(size_t n, size_t count) : n_(n), low_(2 * kLow), high_(2 * ((count + kLow - 1) / kLow)) {}
  void apply(std::complex<float>* y, size_t count, uint64_t step) {
    for (size_t i = 0; i < kLow; ++i) set(low_, i, step * i % n_);
    for (size_t i = 0; i < high_.size() / 2; ++i) set(high_, i, step * (i * kLow) % n_);
    // written out, real and imaginary parts apart: as std::complex<double> they went through the
    // stack and took four times as long
    float* v = reinterpret_cast<float*>(y);
    for (size_t t = 0; t < count; ++t) {
      const double hr = high_[2 * (t / kLow)], hi = high_[2 * (t / kLow) + 1];
      const double lr = low_[2 * (t % kLow)], li = low_[2 * (t % kLow) + 1];
      const double wr = hr * lr - hi * li, wi = hr * li + hi * lr;
      const double ar = v[2 * t], ai = v[2 * t + 1];
      v[2 * t] = static_cast<float>(ar * wr - ai * wi);
      v[2 * t + 1] = static_cast<float>(ar * wi + ai * wr);
    }
  }

 private:
  static constexpr size_t kLow = 64;
  void set(std::vector<double>& table, size_t i, uint64_t j) const {
    const double a = -2.0 * M_PI * static_cast<double>(j) / static_cast<double>(n_);
    table[2 * i] = std::cos(a);
    table[2 * i + 1] = std::sin(a);
  }
  size_t n_;
  std::vector<double> low_, high_;  // real and imaginary parts interleaved
};

// The real forward transform of a whole signal of n = P * Q samples, bins 0..band, split in two
// steps (Cooley-Tukey): with t = Q t1 + t2 and k = k1 + P k2,
//   X[k] = sum over t2 of W_Q^(t2 k2) [W_N^(t2 k1) A[t2][k1]],  A[t2] the DFT over t1 of x[Q t1 + t2].
// The Q real transforms of length P run as the complex ones of columns in pairs,
// x[Q t1 + u] + i x[Q t1 + u + h], through one batched FFTW plan that reads the samples in place
// (an odd Q leaves one column to a real plan of its own), each pair split into its two transforms
// as RealChirp splits its spectrum. For each k1 the transform of length Q goes through one shared
// chirp, for the outputs k2 that fall in the band alone. The input is real, so
// A[t2][P - k1] = conj(A[t2][k1]) and X[N - k] = conj(X[k]): the residues k1 above P / 2 are not
// transformed but read from the mirror residue P - k1 <= P / 2, whose chirp yields the outputs
// k2 = -behind .. ahead - 1 (k2 < 0 are the conjugates of residue P - k1's bins) through the
// twiddle of k1 - P behind instead of k1.
class SplitReal {
 public:
  SplitReal(size_t n, size_t p, size_t band, float* x)
      : n_(n), p_(p), q_(n / p), pairs_(q_ / 2), band_(band),
        spectra_(alloc32<std::complex<float>>(p * pairs_ + p / 2 + 1)),
        chirp_(q_, q_, widest(n, p, band), false, Chirp::Reading::at_once, true), rotations_(n, q_) {
    const int length = fftw_length(p);
    // the output's complex values interleaved: the split form's strides count floats
    const fftwf_iodim each{length, fftw_length(q_), 2 * fftw_length(pairs_)};
    const fftwf_iodim columns{fftw_length(pairs_), 1, 2};
    float* z = reinterpret_cast<float*>(spectra_.get());
    std::complex<float>* last = spectra_.get() + p * pairs_;
    {
      std::lock_guard lock(planner_mutex());
      pairs_plan_ = fftwf_plan_guru_split_dft(1, &each, 1, &columns, x, x + (q_ - pairs_), z, z + 1,
                                              FFTW_ESTIMATE);
      if (q_ % 2 != 0)
        odd_plan_ = fftwf_plan_many_dft_r2c(1, &length, 1, x + pairs_, nullptr, fftw_length(q_), 0,
                                            fc(last), nullptr, 1, 0, FFTW_ESTIMATE);
    }
    if (!pairs_plan_ || (q_ % 2 != 0 && !odd_plan_)) {
      destroy_plans();
      assertion_failed("FFT plan could not be created");
    }
  }
  SplitReal(const SplitReal&) = delete;
  SplitReal& operator=(const SplitReal&) = delete;
  ~SplitReal() { destroy_plans(); }

  // x's n samples (the buffer the plans were made for) to the bins X[0..band] (x may be X)
  void forward(std::complex<float>* X) {
    fftwf_execute(static_cast<fftwf_plan>(pairs_plan_));
    if (odd_plan_) fftwf_execute(static_cast<fftwf_plan>(odd_plan_));
    const size_t h = q_ - pairs_;
    for (size_t k1 = 0; k1 <= p_ / 2; ++k1) {
      const auto [ahead, behind] = outputs(n_, p_, band_, k1);
      if (ahead + behind == 0) continue;
      // the columns' transforms at k1: u from the pair's sum, u + h from its difference
      const std::complex<float>* zk = spectra_.get() + k1 * pairs_;
      const std::complex<float>* zm = spectra_.get() + (p_ - k1) % p_ * pairs_;
      std::complex<float>* y = chirp_.input();
      for (size_t u = 0; u < pairs_; ++u) {
        const float ar = zk[u].real(), ai = zk[u].imag(), dr = zm[u].real(), di = -zm[u].imag();
        y[u] = {0.5f * (ar + dr), 0.5f * (ai + di)};
        y[u + h] = {0.5f * (ai - di), -0.5f * (ar - dr)};
      }
      if (odd_plan_) y[pairs_] = spectra_[p_ * pairs_ + k1];
      rotations_.apply(y, q_, (k1 + n_ - p_ * behind) % n_);
      chirp_.transform();
      const std::complex<float>* r = chirp_.result();
      for (size_t i = 0; i < behind; ++i) X[(p_ - k1) + p_ * (behind - 1 - i)] = std::conj(r[i]);
      for (size_t i = 0; i < ahead; ++i) X[k1 + p_ * i] = r[behind + i];
    }
  }

 private:
  // The outputs k2 residue k1 needs: 0 .. ahead - 1 of its own bins and, as k2 = -behind .. -1,
  // those of its mirror residue P - k1, the bins up to band.
  static std::pair<size_t, size_t> outputs(size_t n, size_t p, size_t band, size_t k1) {
    const size_t mirror = (p - k1) % p;
    const size_t ahead = band >= k1 ? (band - k1) / p + 1 : 0;
    const size_t behind = mirror != k1 && band >= mirror ? (band - mirror) / p + 1 : 0;
    return {ahead, std::min(behind, n / p - ahead)};
  }
  static size_t widest(size_t n, size_t p, size_t band) {
    size_t most = 1;
    for (size_t k1 = 0; k1 <= p / 2; ++k1) {
      const auto [ahead, behind] = outputs(n, p, band, k1);
      most = std::max(most, ahead + behind);
    }
    return most;
  }
  void destroy_plans() {
    std::lock_guard lock(planner_mutex());
    if (pairs_plan_) fftwf_destroy_plan(static_cast<fftwf_plan>(pairs_plan_));
    if (odd_plan_) fftwf_destroy_plan(static_cast<fftwf_plan>(odd_plan_));
    pairs_plan_ = odd_plan_ = nullptr;
  }

  size_t n_, p_, q_, pairs_, band_;
  // the pairs' transforms, at k * pairs + u, then an odd Q's last column's bins
  Buffer spectra_;
  Chirp chirp_;
  Rotations rotations_;
  void* pairs_plan_ = nullptr;
  void* odd_plan_ = nullptr;
};

// The real inverse transform of a whole signal of n = P * Q values from its bins 0..band (the
// rest of the half spectrum zeros), split as the forward one is: with k = Q k1 + k2 and
// t = t1 + P t2,
//   x[t1 + P t2] = sum over k2 of W_Q^(-t2 k2) [W_N^(-t1 k2) B[k2][t1]],
// B[k2] the inverse DFT over k1 of X[Q k1 + k2] (the whole spectrum, X[N - k] = conj(X[k])), the
// Q transforms of length P through one batched FFTW plan in place. The output is real, so the
// inverse transforms of length Q of two residues t1 = a, b go through the shared chirp as one, of
// C[a] + i C[b], whose real part is x[a + P t2] and imaginary part x[b + P t2]. Only the real
// parts of the 0 Hz bin and an even length's Nyquist bin count, as FFTW's real inverse reads them.
class SplitRealInverse {
 public:
  SplitRealInverse(size_t n, size_t p, size_t band)
      : n_(n), p_(p), q_(n / p), band_(band), spectrum_(alloc32<std::complex<float>>(n)),
        chirp_(q_, q_, q_, true, Chirp::Reading::at_once, true), rotations_(n, q_) {
    const int length = fftw_length(p), count = fftw_length(q_);
    fftwf_complex* z = fc(spectrum_.get());
    {
      std::lock_guard lock(planner_mutex());
      plan_ = fftwf_plan_many_dft(1, &length, count, z, nullptr, count, 1, z, nullptr, count, 1,
                                  FFTW_BACKWARD, FFTW_ESTIMATE);
    }
    if (!plan_) assertion_failed("FFT plan could not be created");
  }
  SplitRealInverse(const SplitRealInverse&) = delete;
  SplitRealInverse& operator=(const SplitRealInverse&) = delete;
  ~SplitRealInverse() {
    std::lock_guard lock(planner_mutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  }

  // the bins X[0..band] to the n real values x (x may be X)
  void inverse(const std::complex<float>* X, float* x) {
    std::complex<float>* z = spectrum_.get();
    std::fill(z, z + n_, std::complex<float>{});
    z[0] = {X[0].real(), 0.0f};
    for (size_t k = 1; k <= band_; ++k) {
      z[k] = X[k];
      z[n_ - k] = std::conj(X[k]);
    }
    if (n_ % 2 == 0 && band_ == n_ / 2) z[band_] = {X[band_].real(), 0.0f};
    fftwf_execute(static_cast<fftwf_plan>(plan_));
    // B[k2][t1] at t1 * Q + k2
    for (size_t a = 0; a < p_; a += 2) {
      const size_t b = a + 1;
      std::complex<float>* ra = z + a * q_;
      rotations_.apply(ra, q_, (n_ - a) % n_);
      std::complex<float>* y = chirp_.input();
      if (b < p_) {
        std::complex<float>* rb = z + b * q_;
        rotations_.apply(rb, q_, n_ - b);
        for (size_t k2 = 0; k2 < q_; ++k2)
          y[k2] = {ra[k2].real() - rb[k2].imag(), ra[k2].imag() + rb[k2].real()};
      } else {
        std::copy(ra, ra + q_, y);
      }
      chirp_.transform();
      const std::complex<float>* r = chirp_.result();
      for (size_t t2 = 0; t2 < q_; ++t2) x[a + p_ * t2] = r[t2].real();
      if (b < p_)
        for (size_t t2 = 0; t2 < q_; ++t2) x[b + p_ * t2] = r[t2].imag();
    }
  }

 private:
  size_t n_, p_, q_, band_;
  Buffer spectrum_;  // the whole spectrum, then B
  Chirp chirp_;
  Rotations rotations_;
  void* plan_ = nullptr;
};

}  // namespace detail

RealForward32::RealForward32(size_t n) : n_(n) {
  ensure_room<std::complex<float>>(n);
  const int length = fftw_length(n);
  in_ = alloc32<float>(n);
  out_ = alloc32<std::complex<float>>(n / 2 + 1);
  // a whole signal's length (gne's residual) splits as RealInPlace32's forward transform does
  if (const size_t p = split_factor(n); p != 0) {
    split_ = with_buffers_freed_on_failure([&] { return std::make_unique<detail::SplitReal>(n, p, n / 2, in_); },
                                           [&] { fftwf_free(in_); fftwf_free(out_); });
    return;
  }
  if (uses_chirp(n)) {
    chirp_ = with_buffers_freed_on_failure([&] { return std::make_unique<detail::RealChirp>(n, false); },
                                           [&] { fftwf_free(in_); fftwf_free(out_); });
    return;
  }
  {
    std::lock_guard lock(planner_mutex());
    plan_ = fftwf_plan_dft_r2c_1d(length, in_, fc(out_), FFTW_ESTIMATE);
  }
  require_plan(plan_, [&] { fftwf_free(in_); fftwf_free(out_); });
}
RealForward32::~RealForward32() {
  chirp_.reset();
  split_.reset();
  std::lock_guard lock(planner_mutex());
  if (plan_) fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  fftwf_free(in_);
  fftwf_free(out_);
}
RealForward32& RealForward32::get(size_t n) { return cached<RealForward32>(Kind::r2c32, n); }
void RealForward32::execute() {
  if (split_) return split_->forward(out_);
  if (!chirp_) {
    ensure_room<std::complex<float>>(n_);
    return fftwf_execute(static_cast<fftwf_plan>(plan_));
  }
  chirp_->forward(in_, out_);
}

RealInverse32::RealInverse32(size_t n) : n_(n) {
  ensure_room<std::complex<float>>(n);
  const int length = fftw_length(n);
  in_ = alloc32<std::complex<float>>(n / 2 + 1);
  out_ = alloc32<float>(n);
  if (uses_chirp(n)) {
    chirp_ = with_buffers_freed_on_failure([&] { return std::make_unique<detail::RealChirp>(n, true); },
                                           [&] { fftwf_free(in_); fftwf_free(out_); });
    return;
  }
  {
    std::lock_guard lock(planner_mutex());
    plan_ = fftwf_plan_dft_c2r_1d(length, fc(in_), out_, FFTW_ESTIMATE);
  }
  require_plan(plan_, [&] { fftwf_free(in_); fftwf_free(out_); });
}
RealInverse32::~RealInverse32() {
  chirp_.reset();
  std::lock_guard lock(planner_mutex());
  if (plan_) fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  fftwf_free(in_);
  fftwf_free(out_);
}
RealInverse32& RealInverse32::get(size_t n) { return cached<RealInverse32>(Kind::c2r32, n); }
void RealInverse32::execute() {
  if (!chirp_) {
    ensure_room<std::complex<float>>(n_);
    return fftwf_execute(static_cast<fftwf_plan>(plan_));
  }
  chirp_->inverse(in_, out_);
}

Complex32::Complex32(size_t n, bool inverse) : Complex32(n, inverse, n) {}

Complex32::Complex32(size_t n, bool inverse, size_t inputs) : n_(n), inputs_(std::min(inputs, n)) {
  ensure_room<std::complex<float>>(n);
  const int length = fftw_length(n);
  in_ = alloc32<std::complex<float>>(n);
  out_ = alloc32<std::complex<float>>(n);
  if (uses_chirp(n)) {
    chirp_ = with_buffers_freed_on_failure(
        [&] { return std::make_unique<detail::Chirp>(n, inputs_, n, inverse); },
                                           [&] { fftwf_free(in_); fftwf_free(out_); });
    return;
  }
  {
    std::lock_guard lock(planner_mutex());
    plan_ = fftwf_plan_dft_1d(length, fc(in_), fc(out_), inverse ? FFTW_BACKWARD : FFTW_FORWARD,
                              FFTW_ESTIMATE);
  }
  require_plan(plan_, [&] { fftwf_free(in_); fftwf_free(out_); });
}
Complex32::~Complex32() {
  chirp_.reset();
  std::lock_guard lock(planner_mutex());
  if (plan_) fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  fftwf_free(in_);
  fftwf_free(out_);
}
Complex32& Complex32::get(size_t n, bool inverse) {
  return cached<Complex32>(inverse ? Kind::c2c32_inv : Kind::c2c32_fwd, n, inverse);
}
void Complex32::execute() {
  if (!chirp_) {
    std::fill(in_ + inputs_, in_ + n_, std::complex<float>{});
    ensure_room<std::complex<float>>(n_);
    return fftwf_execute(static_cast<fftwf_plan>(plan_));
  }
  chirp_->load(in_);
  chirp_->transform_into(out_);
}
void Complex32::execute_magnitudes(float* magnitudes, float scale) {
  if (!chirp_) {
    execute();
    for (size_t k = 0; k < n_; ++k) magnitudes[k] = std::abs(out_[k]) * scale;
    return;
  }
  chirp_->load(in_);
  chirp_->transform_magnitudes(magnitudes, scale);
}

RealForward64::RealForward64(size_t n) : n_(n) {
  ensure_room<std::complex<double>>(n);
  const int length = fftw_length(n);
  in_ = alloc64<double>(n);
  out_ = alloc64<std::complex<double>>(n / 2 + 1);
  {
    std::lock_guard lock(planner_mutex());
    plan_ = fftw_plan_dft_r2c_1d(length, in_, dc(out_), FFTW_ESTIMATE);
  }
  require_plan(plan_, [&] { fftw_free(in_); fftw_free(out_); });
}
RealForward64::~RealForward64() {
  std::lock_guard lock(planner_mutex());
  fftw_destroy_plan(static_cast<fftw_plan>(plan_));
  fftw_free(in_);
  fftw_free(out_);
}
RealForward64& RealForward64::get(size_t n) { return cached<RealForward64>(Kind::r2c64, n); }
void RealForward64::execute() {
  ensure_room<std::complex<double>>(n_);
  fftw_execute(static_cast<fftw_plan>(plan_));
}

RealInPlace32::RealInPlace32(size_t forward_length, size_t inverse_length)
    : RealInPlace32(forward_length, inverse_length, std::max(forward_length, inverse_length) / 2) {}

RealInPlace32::RealInPlace32(size_t forward_length, size_t inverse_length, size_t band)
    : forward_length_(forward_length), inverse_length_(inverse_length),
      band_(std::min({band, forward_length / 2, inverse_length / 2})) {
  ensure_room<std::complex<float>>(std::max(forward_length, inverse_length));
  const int n = fftw_length(forward_length), m = fftw_length(inverse_length);
  data_ = alloc32<std::complex<float>>(std::max(forward_length, inverse_length) / 2 + 1);
  with_buffers_freed_on_failure([&] {
    // the bins 0..band of n real inputs; back, the real parts from the bins 0..band
    if (const size_t p = split_factor(forward_length); p != 0)
      forward_split_ = std::make_unique<detail::SplitReal>(forward_length, p, band_, real());
    else if (uses_chirp_once(forward_length))
      forward_chirp_ = std::make_unique<detail::Chirp>(forward_length, forward_length, band_ + 1, false);
    // Back, the split replaces the whole chirp alone: against FFTW's own steps it gains on some
    // lengths and loses on others (set-up and run: 160003 = 43 * 61^2 5.6 ms against 7.2, 160004 =
    // 2^2 * 13 * 17 * 181 5.1 against 4.5, 600002 = 2 * 13 * 47 * 491 25 against 19).
    if (uses_chirp_once(inverse_length)) {
      if (const size_t p = split_factor(inverse_length); p != 0)
        inverse_split_ = std::make_unique<detail::SplitRealInverse>(inverse_length, p, band_);
      else
        inverse_chirp_ = std::make_unique<detail::Chirp>(inverse_length, band_ + 1, inverse_length, true);
    }
    return 0;
  }, [&] { release(); });
  {
    std::lock_guard lock(planner_mutex());
    if (!forward_chirp_ && !forward_split_)
      forward_plan_ = fftwf_plan_dft_r2c_1d(n, real(), fc(data_), FFTW_ESTIMATE);
    if (!inverse_chirp_ && !inverse_split_)
      inverse_plan_ = fftwf_plan_dft_c2r_1d(m, fc(data_), real(), FFTW_ESTIMATE);
  }
  if ((!forward_chirp_ && !forward_split_ && !forward_plan_) ||
      (!inverse_chirp_ && !inverse_split_ && !inverse_plan_)) {
    release();
    assertion_failed("FFT plan could not be created");
  }
}
RealInPlace32::~RealInPlace32() { release(); }
void RealInPlace32::release() {
  forward_chirp_.reset();
  inverse_chirp_.reset();
  forward_split_.reset();
  inverse_split_.reset();
  std::lock_guard lock(planner_mutex());
  if (forward_plan_) fftwf_destroy_plan(static_cast<fftwf_plan>(forward_plan_));
  if (inverse_plan_) fftwf_destroy_plan(static_cast<fftwf_plan>(inverse_plan_));
  forward_plan_ = inverse_plan_ = nullptr;
  fftwf_free(data_);
  data_ = nullptr;
}
void RealInPlace32::forward() {
  if (forward_chirp_) {
    forward_chirp_->load_real(real());
    forward_chirp_->transform_into(data_);
    return;
  }
  if (forward_split_) return forward_split_->forward(data_);
  ensure_room<std::complex<float>>(forward_length_);
  fftwf_execute(static_cast<fftwf_plan>(forward_plan_));
}
void RealInPlace32::inverse() {
  if (inverse_chirp_) {
    // The real part of the full transform of the Hermitian bins: the bins 1..band twice over
    // (each with its mirror image), the 0 Hz bin and an even length's Nyquist bin once, by their
    // real parts alone, as FFTW's real inverse reads them.
    std::complex<float>* z = inverse_chirp_->input();
    z[0] = {data_[0].real(), 0.0f};
    for (size_t k = 1; k <= band_; ++k) z[k] = 2.0f * data_[k];
    if (inverse_length_ % 2 == 0 && band_ == inverse_length_ / 2) z[band_] = {data_[band_].real(), 0.0f};
    inverse_chirp_->transform_real(real());
    return;
  }
  if (inverse_split_) return inverse_split_->inverse(data_, real());
  ensure_room<std::complex<float>>(inverse_length_);
  fftwf_execute(static_cast<fftwf_plan>(inverse_plan_));
}

void r2c(std::span<const float> in, std::span<std::complex<float>> out) {
  VONEL_ASSERT(out.size() == in.size() / 2 + 1);
  auto& p = RealForward32::get(in.size());
  std::copy(in.begin(), in.end(), p.in());
  p.execute();
  std::copy(p.out(), p.out() + out.size(), out.begin());
}

void c2r(std::span<const std::complex<float>> in, std::span<float> out) {
  VONEL_ASSERT(in.size() == out.size() / 2 + 1);
  auto& p = RealInverse32::get(out.size());
  std::copy(in.begin(), in.end(), p.in());
  p.execute();
  std::copy(p.out(), p.out() + out.size(), out.begin());
}

void c2c(std::span<const std::complex<float>> in, std::span<std::complex<float>> out, bool inverse) {
  VONEL_ASSERT(in.size() == out.size());
  auto& p = Complex32::get(in.size(), inverse);
  std::copy(in.begin(), in.end(), p.in());
  p.execute();
  std::copy(p.out(), p.out() + out.size(), out.begin());
}

void r2c(std::span<const double> in, std::span<std::complex<double>> out) {
  VONEL_ASSERT(out.size() == in.size() / 2 + 1);
  auto& p = RealForward64::get(in.size());
  std::copy(in.begin(), in.end(), p.in());
  p.execute();
  std::copy(p.out(), p.out() + out.size(), out.begin());
}

uint64_t plans_created_on_this_thread() { return t_plans_created; }
uint64_t chirp_kernels_formed_on_this_thread() { return t_chirp_kernels_formed; }

}  // namespace vonel::dsp::fft
