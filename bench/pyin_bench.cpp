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
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench_program.hpp"
#include "pitch/pitch.hpp"

int main(int argc, char** argv) {
  const bench::Input input = bench::read_input(argc, argv, "pyin_bench");
  const vonel::pitch::PitchParams params;
  std::vector<vonel::pitch::PitchFrame> track;
  const double best =
      bench::best_seconds(input.reps, [&] { track = vonel::pitch::pyin(input.audio, params); });
  uint64_t digest = 14695981039346656037ull;
  for (const auto& f : track) {
    const double fields[3] = {f.time_seconds, f.frequency_hz, f.voicing};
    const auto* bytes = reinterpret_cast<const unsigned char*>(fields);
    for (size_t i = 0; i < sizeof fields; ++i) digest = (digest ^ bytes[i]) * 1099511628211ull;
  }
  std::printf("pyin_s %.4f\ntrack %016llx\n", best, static_cast<unsigned long long>(digest));
  return 0;
}
