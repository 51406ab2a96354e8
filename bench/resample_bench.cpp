// Serves timed calls of the resampler to bench_resample.py, which interleaves them with its peer's:
//
//   resample_bench SAMPLES.f32 FROM_HZ TO_HZ
//
// SAMPLES.f32 holds mono 32-bit float samples (native byte order), read once. For each line on
// standard input the program resamples them from FROM_HZ to TO_HZ once and prints the seconds that
// call took and the number of samples it gave; it ends at the end of its input.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "dsp/resample.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: resample_bench SAMPLES.f32 FROM_HZ TO_HZ\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::vector<float> x(static_cast<size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
  const auto from = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto to = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<float> y = vonel::dsp::resample_to_hz(x, from, to);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.6f %zu\n", seconds, y.size());
    std::fflush(stdout);
  }
  return 0;
}
