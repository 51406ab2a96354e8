// Times reading and writing a TextGrid file of 20 interval tiers x 10,000 intervals with the
// engine's TextGrid reader and writer (file in, file out, no database).
//
//   textgrid_format_bench DIR REPS
//
// writes DIR/bench.TextGrid (the input the peer times too) and prints, in milliseconds per run
// (the mean of REPS runs):
//   read_ms <t>
//   write_ms <t>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/folder.hpp"
#include "io/textgrid.hpp"

namespace tg = vonel::io::textgrid;

namespace {

constexpr int kTiers = 20;
constexpr int kIntervals = 10000;

tg::TextGridFile make_document() {
  tg::TextGridFile doc{0, kIntervals * 0.01, {}};
  for (int t = 0; t < kTiers; ++t) {
    tg::IntervalTier tier{"tier" + std::to_string(t + 1), 0, doc.xmax, {}};
    for (int i = 0; i < kIntervals; ++i) {
      // Times on a 10 ms grid (not exactly representable) and short labels, a few of them empty.
      std::string text = i % 7 == 0 ? "" : "w" + std::to_string((i * 31 + t) % 997);
      tier.intervals.push_back({i * 0.01, (i + 1) * 0.01, std::move(text)});
    }
    doc.tiers.emplace_back(std::move(tier));
  }
  return doc;
}

// Written as an export writes: at the entry of the destination's folder, opened once.
void write_at(const tg::TextGridFile& doc, const std::filesystem::path& path) {
  vonel::base::Entry place;
  if (vonel::base::open_entry(path, place)) std::exit(1);
  tg::write(doc, std::move(place));
}

// Mean time of one run, as the peer's script measures it.
template <class F>
double mean_ms(int reps, F&& body) {
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < reps; ++r) body();
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  return took.count() / reps;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIR REPS\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir = argv[1];
  int reps = std::max(1, std::atoi(argv[2]));
  std::filesystem::path input = dir / "bench.TextGrid";
  std::filesystem::path output = dir / "bench_out.TextGrid";

  tg::TextGridFile doc = make_document();
  write_at(doc, input);

  size_t tiers_read = 0;
  double read_ms = mean_ms(reps, [&] { tiers_read += tg::read(input).tiers.size(); });
  tg::TextGridFile back = tg::read(input);
  double write_ms = mean_ms(reps, [&] { write_at(back, output); });
  if (tiers_read != static_cast<size_t>(reps) * kTiers) return 1;

  std::printf("read_ms %.3f\nwrite_ms %.3f\n", read_ms, write_ms);
  return 0;
}
