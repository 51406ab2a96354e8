#include "agreement/agreement.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <queue>
#include <unordered_map>

#include "base/numeric.hpp"

namespace vonel::agreement {

namespace {

// One count per label on each side, with the label's text.
struct LabelCounts {
  std::string_view text;
  uint64_t a = 0;
  uint64_t b = 0;
};

// Kappa from the pair count, the count of equal pairs and the per-label counts, sorted by text
// in ascending byte order (the order in which chance agreement is summed).
double kappa_from_counts(uint64_t n, uint64_t n_equal, const std::vector<LabelCounts>& by_text) {
  if (n == 0) return 0.0;
  const double total = static_cast<double>(n);
  const double p_o = static_cast<double>(n_equal) / total;
  double p_e = 0.0;
  for (const LabelCounts& c : by_text) {
    if (c.a == 0 || c.b == 0) continue;
    p_e += (static_cast<double>(c.a) / total) * (static_cast<double>(c.b) / total);
  }
  if (std::fabs(1.0 - p_e) < 1e-12) return std::fabs(p_o - 1.0) < 1e-12 ? 1.0 : 0.0;
  return (p_o - p_e) / (1.0 - p_e);
}

std::string_view unit_label(const std::optional<std::string>& label) {
  return label ? std::string_view(*label) : kNoLabel;
}

struct Candidate {
  double key;
  size_t i;
  size_t j;
};

// Walks the candidates in order and accepts each pair whose two units are both still free.
std::vector<std::pair<size_t, size_t>> greedy_match(const std::vector<Candidate>& sorted, size_t n_a,
                                                    size_t n_b) {
  std::vector<bool> used_a(n_a, false), used_b(n_b, false);
  std::vector<std::pair<size_t, size_t>> matches;
  for (const Candidate& c : sorted) {
    if (used_a[c.i] || used_b[c.j]) continue;
    used_a[c.i] = used_b[c.j] = true;
    matches.emplace_back(c.i, c.j);
  }
  return matches;
}

// The fields that points and intervals compute alike from their matches.
template <class Unit>
AgreementReport matched_report(const std::vector<Unit>& a, const std::vector<Unit>& b,
                               const std::vector<std::pair<size_t, size_t>>& matches,
                               const std::vector<double>& boundary_diffs, const AgreementParams& params) {
  AgreementReport r;
  r.n_a = a.size();
  r.n_b = b.size();
  r.n_matched = matches.size();
  r.n_only_a = r.n_a - r.n_matched;
  r.n_only_b = r.n_b - r.n_matched;
  std::vector<LabelPair> pairs;
  pairs.reserve(matches.size());
  uint64_t equal = 0;
  for (auto [i, j] : matches) {
    pairs.emplace_back(std::string(unit_label(a[i].label)), std::string(unit_label(b[j].label)));
    if (pairs.back().first == pairs.back().second) ++equal;
  }
  if (!matches.empty()) r.percent_label_agreement = static_cast<double>(equal) / static_cast<double>(matches.size());
  r.cohen_kappa = cohen_kappa(pairs);
  if (!boundary_diffs.empty()) {
    double sum = 0.0;
    uint64_t within = 0;
    for (double d : boundary_diffs) {
      sum += d;
      if (d <= params.boundary_tolerance_seconds) ++within;
    }
    const double count = static_cast<double>(boundary_diffs.size());
    r.mean_abs_boundary_diff = sum / count;
    r.boundary_within_tolerance = static_cast<double>(within) / count;
  }
  r.boundary_tolerance_seconds = params.boundary_tolerance_seconds;
  r.frame_step_seconds = params.frame_step_seconds;
  return r;
}

// The labels of one tier along an ascending sequence of times, each lookup giving what label_at
// gives, in time proportional to the segment count times its logarithm over the whole sweep
// instead of a scan of every segment per time.
class Sweep {
 public:
  // `ids` holds the label id of each segment (its interned label, or the id of kNoFrameLabel).
  Sweep(const std::vector<Segment>& segments, std::vector<uint32_t> ids, uint32_t none_id)
      : segments_(segments), ids_(std::move(ids)), none_id_(none_id) {
    for (size_t i = 0; i < segments.size(); ++i)
      if (!std::isnan(segments[i].start)) by_start_.push_back(i);
    std::stable_sort(by_start_.begin(), by_start_.end(),
                     [&](size_t x, size_t y) { return segments[x].start < segments[y].start; });
  }

  // The label id at t; t must not decrease from one call to the next.
  uint32_t at(double t) {
    while (next_ < by_start_.size() && segments_[by_start_[next_]].start <= t) open_.push(by_start_[next_++]);
    // A segment that ends at or before t ends before every later time too.
    while (!open_.empty() && !(t < segments_[open_.top()].end)) open_.pop();
    return open_.empty() ? none_id_ : ids_[open_.top()];
  }

 private:
  const std::vector<Segment>& segments_;
  std::vector<uint32_t> ids_;
  uint32_t none_id_;
  std::vector<size_t> by_start_;
  size_t next_ = 0;
  // Started segments by list position, the first in list order on top.
  std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> open_;
};

// Label agreement and kappa over the frames of the grid (frame_count frames of `step`).
void frame_agreement(const std::vector<Segment>& a, const std::vector<Segment>& b, double step, uint64_t n,
                     AgreementReport& r) {
  std::unordered_map<std::string_view, uint32_t> ids;
  std::vector<std::string_view> texts;
  auto intern = [&](std::string_view text) {
    auto [it, inserted] = ids.emplace(text, static_cast<uint32_t>(texts.size()));
    if (inserted) texts.push_back(text);
    return it->second;
  };
  const uint32_t none_id = intern(kNoFrameLabel);
  auto label_ids = [&](const std::vector<Segment>& segs) {
    std::vector<uint32_t> out;
    out.reserve(segs.size());
    for (const Segment& s : segs) out.push_back(s.label ? intern(*s.label) : none_id);
    return out;
  };
  Sweep sweep_a(a, label_ids(a), none_id);
  Sweep sweep_b(b, label_ids(b), none_id);
  std::vector<uint64_t> count_a(texts.size(), 0), count_b(texts.size(), 0);
  uint64_t equal = 0;
  for (uint64_t k = 0; k < n; ++k) {
    const double t = step * (static_cast<double>(k) + 0.5);
    const uint32_t la = sweep_a.at(t);
    const uint32_t lb = sweep_b.at(t);
    ++count_a[la];
    ++count_b[lb];
    if (la == lb) ++equal;
  }
  std::vector<LabelCounts> by_text;
  for (size_t id = 0; id < texts.size(); ++id) by_text.push_back({texts[id], count_a[id], count_b[id]});
  std::sort(by_text.begin(), by_text.end(), [](const LabelCounts& x, const LabelCounts& y) { return x.text < y.text; });
  r.frame_percent_agreement = static_cast<double>(equal) / static_cast<double>(n);
  r.frame_kappa = kappa_from_counts(n, equal, by_text);
}

}  // namespace

double cohen_kappa(const std::vector<LabelPair>& pairs) {
  if (pairs.empty()) return 0.0;
  std::map<std::string_view, LabelCounts> counts;  // std::string_view orders bytes as unsigned
  uint64_t equal = 0;
  for (const auto& [x, y] : pairs) {
    if (x == y) ++equal;
    counts[x].a++;
    counts[y].b++;
  }
  std::vector<LabelCounts> by_text;
  by_text.reserve(counts.size());
  for (auto& [text, c] : counts) by_text.push_back({text, c.a, c.b});
  return kappa_from_counts(pairs.size(), equal, by_text);
}

std::string label_at(const std::vector<Segment>& segments, double t) {
  for (const Segment& s : segments)
    if (s.start <= t && t < s.end) return s.label ? *s.label : std::string(kNoFrameLabel);
  return std::string(kNoFrameLabel);
}

double horizon(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  double h = 0.0;
  for (const Segment& s : a) h = base::nan_max(h, s.end);
  for (const Segment& s : b) h = base::nan_max(h, s.end);
  return h;
}

double frame_count(double horizon_seconds, double step_seconds) {
  if (!(horizon_seconds > 0) || !(step_seconds > 0)) return 0.0;
  return std::ceil(horizon_seconds / step_seconds);
}

AgreementReport compare_points(const std::vector<Mark>& a, const std::vector<Mark>& b,
                               const AgreementParams& params) {
  std::vector<Candidate> candidates;
  candidates.reserve(a.size() * b.size());
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j) candidates.push_back({std::fabs(a[i].time - b[j].time), i, j});
  // Nearest first; a distance that is NaN (a NaN time) sorts after every number. Ties keep the
  // (i, j) order in which the candidates were made.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    if (std::isnan(x.key)) return false;
    return std::isnan(y.key) || x.key < y.key;
  });
  const auto matches = greedy_match(candidates, a.size(), b.size());
  std::vector<double> diffs;
  diffs.reserve(matches.size());
  for (auto [i, j] : matches) diffs.push_back(std::fabs(a[i].time - b[j].time));
  AgreementReport r = matched_report(a, b, matches, diffs, params);
  r.tier_type = "point";
  return r;
}

AgreementReport compare_intervals(const std::vector<Segment>& a, const std::vector<Segment>& b,
                                  const AgreementParams& params) {
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j) {
      const double overlap = base::nan_max(
          base::nan_min(a[i].end, b[j].end) - base::nan_max(a[i].start, b[j].start), 0.0);
      if (overlap > 0) candidates.push_back({overlap, i, j});  // touching intervals do not match
    }
  // Largest overlap first (overlaps here are never NaN); ties keep the (i, j) order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& x, const Candidate& y) { return x.key > y.key; });
  const auto matches = greedy_match(candidates, a.size(), b.size());
  std::vector<double> diffs;
  diffs.reserve(2 * matches.size());
  for (auto [i, j] : matches) {
    diffs.push_back(std::fabs(a[i].start - b[j].start));
    diffs.push_back(std::fabs(a[i].end - b[j].end));
  }
  AgreementReport r = matched_report(a, b, matches, diffs, params);
  r.tier_type = "interval";
  const double frames = frame_count(horizon(a, b), params.frame_step_seconds);
  if (frames > 0) frame_agreement(a, b, params.frame_step_seconds, base::saturating_cast<uint64_t>(frames), r);
  return r;
}

}  // namespace vonel::agreement
