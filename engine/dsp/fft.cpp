#include "dsp/fft.hpp"

#include <fftw3.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>

#include "error/error.hpp"

namespace vonel::dsp::fft {

namespace {

std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}

thread_local uint64_t t_plans_created = 0;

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

fftwf_complex* fc(std::complex<float>* p) { return reinterpret_cast<fftwf_complex*>(p); }
fftw_complex* dc(std::complex<double>* p) { return reinterpret_cast<fftw_complex*>(p); }

}  // namespace

RealForward32::RealForward32(size_t n) : n_(n) {
  ensure_room<std::complex<float>>(n);
  const int length = fftw_length(n);
  in_ = alloc32<float>(n);
  out_ = alloc32<std::complex<float>>(n / 2 + 1);
  {
    std::lock_guard lock(planner_mutex());
    plan_ = fftwf_plan_dft_r2c_1d(length, in_, fc(out_), FFTW_ESTIMATE);
  }
  require_plan(plan_, [&] { fftwf_free(in_); fftwf_free(out_); });
}
RealForward32::~RealForward32() {
  std::lock_guard lock(planner_mutex());
  fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  fftwf_free(in_);
  fftwf_free(out_);
}
RealForward32& RealForward32::get(size_t n) { return cached<RealForward32>(Kind::r2c32, n); }
void RealForward32::execute() {
  ensure_room<std::complex<float>>(n_);
  fftwf_execute(static_cast<fftwf_plan>(plan_));
}

RealInverse32::RealInverse32(size_t n) : n_(n) {
  ensure_room<std::complex<float>>(n);
  const int length = fftw_length(n);
  in_ = alloc32<std::complex<float>>(n / 2 + 1);
  out_ = alloc32<float>(n);
  {
    std::lock_guard lock(planner_mutex());
    plan_ = fftwf_plan_dft_c2r_1d(length, fc(in_), out_, FFTW_ESTIMATE);
  }
  require_plan(plan_, [&] { fftwf_free(in_); fftwf_free(out_); });
}
RealInverse32::~RealInverse32() {
  std::lock_guard lock(planner_mutex());
  fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  fftwf_free(in_);
  fftwf_free(out_);
}
RealInverse32& RealInverse32::get(size_t n) { return cached<RealInverse32>(Kind::c2r32, n); }
void RealInverse32::execute() {
  ensure_room<std::complex<float>>(n_);
  fftwf_execute(static_cast<fftwf_plan>(plan_));
}

Complex32::Complex32(size_t n, bool inverse) : n_(n) {
  ensure_room<std::complex<float>>(n);
  const int length = fftw_length(n);
  in_ = alloc32<std::complex<float>>(n);
  out_ = alloc32<std::complex<float>>(n);
  {
    std::lock_guard lock(planner_mutex());
    plan_ = fftwf_plan_dft_1d(length, fc(in_), fc(out_), inverse ? FFTW_BACKWARD : FFTW_FORWARD,
                              FFTW_ESTIMATE);
  }
  require_plan(plan_, [&] { fftwf_free(in_); fftwf_free(out_); });
}
Complex32::~Complex32() {
  std::lock_guard lock(planner_mutex());
  fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  fftwf_free(in_);
  fftwf_free(out_);
}
Complex32& Complex32::get(size_t n, bool inverse) {
  return cached<Complex32>(inverse ? Kind::c2c32_inv : Kind::c2c32_fwd, n, inverse);
}
void Complex32::execute() {
  ensure_room<std::complex<float>>(n_);
  fftwf_execute(static_cast<fftwf_plan>(plan_));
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
    : forward_length_(forward_length), inverse_length_(inverse_length) {
  ensure_room<std::complex<float>>(std::max(forward_length, inverse_length));
  const int n = fftw_length(forward_length), m = fftw_length(inverse_length);
  data_ = alloc32<std::complex<float>>(std::max(forward_length, inverse_length) / 2 + 1);
  {
    std::lock_guard lock(planner_mutex());
    forward_plan_ = fftwf_plan_dft_r2c_1d(n, real(), fc(data_), FFTW_ESTIMATE);
    inverse_plan_ = forward_plan_ ? fftwf_plan_dft_c2r_1d(m, fc(data_), real(), FFTW_ESTIMATE) : nullptr;
  }
  require_plan(inverse_plan_, [&] {
    std::lock_guard lock(planner_mutex());
    if (forward_plan_) fftwf_destroy_plan(static_cast<fftwf_plan>(forward_plan_));
    fftwf_free(data_);
  });
}
RealInPlace32::~RealInPlace32() {
  std::lock_guard lock(planner_mutex());
  fftwf_destroy_plan(static_cast<fftwf_plan>(forward_plan_));
  fftwf_destroy_plan(static_cast<fftwf_plan>(inverse_plan_));
  fftwf_free(data_);
}
void RealInPlace32::forward() {
  ensure_room<std::complex<float>>(forward_length_);
  fftwf_execute(static_cast<fftwf_plan>(forward_plan_));
}
void RealInPlace32::inverse() {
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

}  // namespace vonel::dsp::fft
