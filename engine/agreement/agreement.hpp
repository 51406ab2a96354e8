// Agreement between two annotation tiers, as pure computation over units held in memory: greedy
// one-to-one matching of points (by distance) or intervals (by overlap), label agreement and
// Cohen's kappa over the matched pairs, boundary deviation, and for interval tiers label
// agreement sampled on a regular time grid. Nothing here reads the database or fails; the
// project-level operations (tier_agreement.hpp) read the tiers and check the settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vonel::agreement {

// One interval unit (from a corpus interval, in the tier's (start, id) order).
struct Segment {
  std::optional<std::string> label;
  double start = 0;
  double end = 0;
};

// One point unit (from a corpus point, in the tier's (time, id) order).
struct Mark {
  std::optional<std::string> label;
  double time = 0;
};

// The settings of one comparison.
struct AgreementParams {
  static constexpr double kDefaultBoundaryTolerance = 0.020;
  static constexpr double kDefaultFrameStep = 0.010;
  double boundary_tolerance_seconds = kDefaultBoundaryTolerance;
  double frame_step_seconds = kDefaultFrameStep;
};

// The most grid frames one comparison samples: 2^27, over 15 days of annotation at the default
// 10 ms step. The grid holds no per-frame storage, but every frame costs a lookup in both tiers.
inline constexpr uint64_t kMaxFrames = uint64_t{1} << 27;

// A matched unit without a label, in label pairs: U+2400 SYMBOL FOR NULL, then "none".
inline constexpr std::string_view kNoLabel = "\xE2\x90\x80none";
// A grid frame that no labelled interval covers: U+2205 EMPTY SET.
inline constexpr std::string_view kNoFrameLabel = "\xE2\x88\x85";

struct AgreementReport {
  std::string tier_type;  // "interval" or "point"
  uint64_t n_a = 0;
  uint64_t n_b = 0;
  uint64_t n_matched = 0;
  uint64_t n_only_a = 0;  // deletions
  uint64_t n_only_b = 0;  // insertions
  double percent_label_agreement = 0;
  double cohen_kappa = 0;
  double mean_abs_boundary_diff = 0;
  double boundary_within_tolerance = 0;
  double boundary_tolerance_seconds = 0;
  double frame_percent_agreement = 0;  // interval tiers only
  double frame_kappa = 0;              // interval tiers only
  double frame_step_seconds = 0;       // as passed, also for point tiers
};

using LabelPair = std::pair<std::string, std::string>;

using Matches = std::vector<std::pair<size_t, size_t>>;

// Greedy one-to-one matching: every (A, B) pair of points, nearest first (a NaN distance after
// every number), or every pair of intervals that overlap by more than 0, largest overlap first;
// equal keys by A index, then B index; a pair is accepted when both units are still free. The
// matches (A index, B index) in acceptance order.
Matches match_points(const std::vector<Mark>& a, const std::vector<Mark>& b);
Matches match_intervals(const std::vector<Segment>& a, const std::vector<Segment>& b);

AgreementReport compare_points(const std::vector<Mark>& a, const std::vector<Mark>& b,
                               const AgreementParams& params);
// The frame grid must hold at most kMaxFrames frames (an assertion): callers check it first.
AgreementReport compare_intervals(const std::vector<Segment>& a, const std::vector<Segment>& b,
                                  const AgreementParams& params);

// Kappa over (A label, B label) pairs, labels compared byte for byte. Empty: 0. When chance
// agreement is 1 (both sides use one and the same label throughout) kappa is 1 if the observed
// agreement is 1 too, else 0, where the textbook formula would divide zero by zero.
double cohen_kappa(const std::vector<LabelPair>& pairs);

// The label of the first segment, in list order, with start <= t < end; kNoFrameLabel when that
// segment is unlabelled or none contains t.
std::string label_at(const std::vector<Segment>& segments, double t);

// The largest end among both tiers' segments, from 0 (NaN ends ignored).
double horizon(const std::vector<Segment>& a, const std::vector<Segment>& b);
// The grid's frame count ceil(h / step) as a float (0 when h or step is not positive or is NaN),
// so that callers can hold it to kMaxFrames before it becomes a count.
double frame_count(double horizon_seconds, double step_seconds);

}  // namespace vonel::agreement
