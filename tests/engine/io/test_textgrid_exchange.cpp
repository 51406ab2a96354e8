// The interval layout of a TextGrid export, on inputs that the database never hands out in this
// order (the Python tests cover the layout of whole documents).
#include <gtest/gtest.h>

#include "corpus/project.hpp"
#include "corpus_support.hpp"
#include "io/textgrid_exchange.hpp"

namespace {

using vonel::corpus::Interval;
using vonel::corpus::Project;
using vonel::io::textgrid::IntervalEntry;

Interval interval(int64_t id, double start, double end, const char* label) {
  Interval iv;
  iv.id = id;
  iv.start_seconds = start;
  iv.end_seconds = end;
  if (label) iv.label = label;
  return iv;
}

TEST(BuildIntervalEntries, SortsByStartAndFillsGaps) {
  EXPECT_TRUE(vonel::io::build_interval_entries({}).empty());
  std::vector<Interval> in = {interval(1, 1.5, 2, "c"), interval(2, 0.25, 1, nullptr),
                              interval(3, 1, 1.5, "b")};
  in[2].extra = "{}";
  const std::vector<IntervalEntry> want = {
      {0, 0.25, ""}, {0.25, 1, ""}, {1, 1.5, "b {json:{}}"}, {1.5, 2, "c"}};
  EXPECT_EQ(vonel::io::build_interval_entries(in), want);
}

TEST(BuildIntervalEntries, OverlapMessages) {
  // Equal starts keep their input order, so the later id is the one refused.
  auto e = corpus_test::error_of(
      [] { vonel::io::build_interval_entries({interval(9, 0, 1e-7, "a"), interval(4, 0, 1, "b")}); });
  EXPECT_EQ(e.display(),
            "corpus error: TextGrid export: overlapping intervals at tier annotation id 4; interval "
            "[0, 1] starts before previous ended at 0.0000001");
  // The first interval may start before 0 (the document then starts there); the next must not
  // start before it ends.
  e = corpus_test::error_of([] {
    vonel::io::build_interval_entries({interval(5, -2, -1, "a"), interval(6, -1.5, 1, "b")});
  });
  EXPECT_EQ(e.display(),
            "corpus error: TextGrid export: overlapping intervals at tier annotation id 6; interval "
            "[-1.5, 1] starts before previous ended at -1");
}

TEST(BuildIntervalEntries, AFirstIntervalBeforeZeroStartsTheEntries) {
  const std::vector<IntervalEntry> want = {{-2e-9, 1, "a"}, {1, 2, ""}, {2, 3, "b"}};
  EXPECT_EQ(vonel::io::build_interval_entries({interval(7, 2, 3, "b"), interval(5, -2e-9, 1, "a")}), want);
}

}  // namespace
