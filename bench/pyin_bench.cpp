// Times the pYIN tracker on the samples given, as voiced_pitch runs it (75-500 Hz, hop 0.01 s, 20
// bins per semitone), and prints a digest of its track, so that two builds can be compared for
// both time and output.
//
//   pyin_bench SAMPLES.f32 RATE REPS
//
// SAMPLES.f32 holds mono 32-bit float samples (native byte order). Prints the best of REPS runs
// (after one warm-up run) and the FNV-1a digest of the track's bytes:
//   pyin_s <t>
//   track <digest>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <vector>

#include "pitch/pitch.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pyin_bench SAMPLES.f32 RATE REPS\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::vector<float> x(static_cast<size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
  const uint32_t rate = static_cast<uint32_t>(std::atoi(argv[2]));
  const int reps = std::atoi(argv[3]);
  const vonel::audio::Audio audio{x, rate, 1};
  const vonel::pitch::PitchParams params;

  std::vector<vonel::pitch::PitchFrame> track = vonel::pitch::pyin(audio, params);
  double best = std::numeric_limits<double>::infinity();
  for (int r = 0; r < reps; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    track = vonel::pitch::pyin(audio, params);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  uint64_t digest = 14695981039346656037ull;
  for (const auto& f : track) {
    const double fields[3] = {f.time_seconds, f.frequency_hz, f.voicing};
    const auto* bytes = reinterpret_cast<const unsigned char*>(fields);
    for (size_t i = 0; i < sizeof fields; ++i) digest = (digest ^ bytes[i]) * 1099511628211ull;
  }
  std::printf("pyin_s %.4f\ntrack %016llx\n", best, static_cast<unsigned long long>(digest));
  return 0;
}
