// Times the Boersma tracker against a bare FFT floor of the same frames: for every analysis
// window, copy the mean-removed Hann-windowed frame into the transform's buffer, forward real FFT,
// power spectrum, inverse real FFT (the autocorrelation that the tracker needs and cannot do
// without). The ratio says how much of the tracker's time is spent outside the transforms.
//
//   boersma_floor_bench SAMPLES.f32 RATE REPS
//
// SAMPLES.f32 holds mono 32-bit float samples (native byte order). Prints the best of REPS runs:
//   boersma_s <t>
//   fft_floor_s <t>
//   ratio <boersma / floor>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <vector>

#include "dsp/fft.hpp"
#include "dsp/windowing.hpp"
#include "bench_program.hpp"
#include "pitch/pitch.hpp"

int main(int argc, char** argv) {
  const bench::Input input = bench::read_input(argc, argv, "boersma_floor_bench");
  const vonel::audio::Audio& audio = input.audio;
  const uint32_t rate = audio.sample_rate;
  const auto& x = audio.samples;
  const int reps = input.reps;
  const vonel::pitch::PitchParams params;  // 75-500 Hz, hop 0.01 s: what voiced_pitch passes

  size_t frames = 0;
  const double t_boersma =
      bench::best_seconds(reps, [&] { frames = vonel::pitch::boersma(audio, params).size(); });

  // The same windows: three periods of the floor, the same hop, the same transform length.
  const float sr = static_cast<float>(rate);
  const size_t len = static_cast<size_t>(std::round(std::max(params.frame_size_seconds, 3.0f / params.min_freq_hz) * sr));
  const size_t hop = static_cast<size_t>(std::round(params.hop_size_seconds * sr));
  const size_t lag_max = static_cast<size_t>(std::round(sr / params.min_freq_hz));
  size_t n_fft = 1;
  while (n_fft <= len + lag_max) n_fft *= 2;
  const std::vector<float> w = vonel::dsp::windowing::hann(len);
  auto& fwd = vonel::dsp::fft::RealForward32::get(n_fft);
  auto& inv = vonel::dsp::fft::RealInverse32::get(n_fft);
  float sink = 0.0f;
  const double t_floor = bench::best_seconds(reps, [&] {
    std::fill(fwd.in(), fwd.in() + n_fft, 0.0f);
    for (size_t start = 0; start + len <= x.size(); start += hop) {
      float sum = 0.0f;
      for (size_t j = 0; j < len; ++j) sum += x[start + j];
      const float mean = sum / static_cast<float>(len);
      for (size_t j = 0; j < len; ++j) fwd.in()[j] = (x[start + j] - mean) * w[j];
      fwd.execute();
      for (size_t k = 0; k <= n_fft / 2; ++k) {
        const std::complex<float> b = fwd.out()[k];
        inv.in()[k] = {b.real() * b.real() + b.imag() * b.imag(), 0.0f};
      }
      inv.execute();
      sink += inv.out()[1];
    }
  });
  std::printf("frames %zu\nboersma_s %.4f\nfft_floor_s %.4f\nratio %.2f\n", frames, t_boersma,
              t_floor, t_boersma / t_floor);
  return sink == 12345.0f ? 1 : 0;
}
