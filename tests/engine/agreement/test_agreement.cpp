// The agreement module's internals that Python cannot reach: the matchers and the frame grid's
// sweep against the plain forms of their rules (every candidate pair sorted; the first containing
// segment looked up per frame), over tiers in any order with ties, duplicates, overlaps,
// unlabelled units, NaN and infinite times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <random>
#include <string>
#include <vector>

#include "agreement/agreement.hpp"

using namespace vonel::agreement;

namespace {

std::vector<Segment> random_tier(std::mt19937_64& rng, size_t n) {
  std::uniform_real_distribution<double> time(-0.5, 3.0), len(0.0, 1.2);
  std::uniform_int_distribution<int> pick(0, 9);
  const char* labels[] = {"a", "b", "c", ""};
  std::vector<Segment> out;
  for (size_t i = 0; i < n; ++i) {
    Segment s;
    s.start = time(rng);
    s.end = s.start + len(rng);
    const int p = pick(rng);
    if (p < 4) s.label = labels[p];
    else if (p < 7) s.label = "a";  // unlabelled otherwise
    if (pick(rng) == 0) s.start = std::numeric_limits<double>::quiet_NaN();
    if (pick(rng) == 0) s.end = std::numeric_limits<double>::quiet_NaN();
    out.push_back(s);
  }
  return out;
}

TEST(FrameGrid, SweepGivesWhatLabelAtGivesFrameByFrame) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    const auto a = random_tier(rng, round % 9);
    const auto b = random_tier(rng, (round * 5) % 11);
    const double step = 0.013 + 0.05 * (round % 4);
    const AgreementReport r = compare_intervals(a, b, {0.02, step});

    const double n = frame_count(horizon(a, b), step);
    std::vector<LabelPair> frames;
    size_t equal = 0;
    for (size_t k = 0; k < static_cast<size_t>(n); ++k) {
      const double t = step * (static_cast<double>(k) + 0.5);
      frames.emplace_back(label_at(a, t), label_at(b, t));
      if (frames.back().first == frames.back().second) ++equal;
    }
    const double expected_percent = frames.empty() ? 0.0 : static_cast<double>(equal) / static_cast<double>(frames.size());
    ASSERT_EQ(r.frame_percent_agreement, expected_percent) << "round " << round;
    ASSERT_EQ(r.frame_kappa, cohen_kappa(frames)) << "round " << round;
  }
}

// The matching rule written plainly: every candidate, sorted by key (NaN last), then i, then j;
// accepted while both units are free. Returns the matched (i, j) in acceptance order.
std::vector<std::pair<size_t, size_t>> plain_greedy(std::vector<std::tuple<double, size_t, size_t>> c,
                                                    bool descending) {
  std::stable_sort(c.begin(), c.end(), [&](const auto& x, const auto& y) {
    const double kx = std::get<0>(x), ky = std::get<0>(y);
    if (std::isnan(kx)) return false;
    if (std::isnan(ky)) return true;
    return descending ? kx > ky : kx < ky;
  });
  std::vector<bool> ua(16, false), ub(16, false);
  std::vector<std::pair<size_t, size_t>> out;
  for (auto [k, i, j] : c)
    if (!ua[i] && !ub[j]) {
      ua[i] = ub[j] = true;
      out.emplace_back(i, j);
    }
  return out;
}

double pick_time(std::mt19937_64& rng) {
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(), INFINITY, -INFINITY, 1e300, -1e300};
  const int p = std::uniform_int_distribution<int>(0, 39)(rng);
  if (p < 3) return specials[std::uniform_int_distribution<int>(0, 4)(rng)];
  // a coarse grid, so that equal distances and equal times are common
  return 0.25 * std::uniform_int_distribution<int>(0, 12)(rng);
}

TEST(PointMatching, EqualsSortingEveryCandidate) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::vector<Mark> a(round % 9), b((round * 7) % 10);
    for (auto* tier : {&a, &b})
      for (Mark& m : *tier) m.time = pick_time(rng);
    std::vector<std::tuple<double, size_t, size_t>> c;
    for (size_t i = 0; i < a.size(); ++i)
      for (size_t j = 0; j < b.size(); ++j) c.emplace_back(std::fabs(a[i].time - b[j].time), i, j);
    ASSERT_EQ(match_points(a, b), plain_greedy(c, false)) << "round " << round;
  }
}

TEST(IntervalMatching, EqualsSortingEveryCandidate) {
  std::mt19937_64 rng(13);
  for (int round = 0; round < 3000; ++round) {
    std::vector<Segment> a(round % 9), b((round * 7) % 10);
    for (auto* tier : {&a, &b})
      for (Segment& s : *tier) {
        s.start = pick_time(rng);
        s.end = std::uniform_int_distribution<int>(0, 9)(rng) == 0 ? pick_time(rng)
                                                                   : s.start + 0.25 * std::uniform_int_distribution<int>(0, 6)(rng);
      }
    std::vector<std::tuple<double, size_t, size_t>> c;
    for (size_t i = 0; i < a.size(); ++i)
      for (size_t j = 0; j < b.size(); ++j) {
        const double o = std::fmax(std::fmin(a[i].end, b[j].end) - std::fmax(a[i].start, b[j].start), 0.0);
        if (o > 0) c.emplace_back(o, i, j);
      }
    ASSERT_EQ(match_intervals(a, b), plain_greedy(c, true)) << "round " << round;
  }
}

TEST(PointMatching, NanDistancesComeAfterEveryNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A's NaN point has a NaN distance to everything; B's 5.0 goes to A's 4.0, and B's 0.0 to
  // A's 1.0, however far.
  const std::vector<Mark> a = {{"x", nan}, {"y", 4.0}, {"z", 1.0}};
  const std::vector<Mark> b = {{"y", 5.0}, {"z", 0.0}};
  const AgreementReport r = compare_points(a, b, {});
  EXPECT_EQ(r.n_matched, 2u);
  EXPECT_EQ(r.n_only_a, 1u);
  EXPECT_EQ(r.percent_label_agreement, 1.0);
  EXPECT_EQ(r.mean_abs_boundary_diff, 1.0);
}

}  // namespace
