// The agreement module's internals that Python cannot reach: the frame grid's sweep against the
// plain first-containing-segment lookup over tiers in any order (overlapping, unlabelled, NaN
// bounds), and the order of point candidates whose distance is NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
