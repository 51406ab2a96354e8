#include "agreement/agreement.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <queue>
#include <unordered_map>

#include "base/numeric.hpp"
#include "error/error.hpp"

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

// Point candidates go nearest first, a NaN distance after every number; equal distances by A
// index, then B index.
bool distance_less(double x, double y) {
  if (std::isnan(x)) return false;
  return std::isnan(y) || x < y;
}

// The B candidates of one A point in the matching's order (distance, then B index), made as they
// are needed: two cursors walk outwards from the point's place among B's times, so that matching
// never holds the n_a x n_b candidate list.
class PointCandidates {
 public:
  struct SortedB {
    std::vector<double> time;  // the B points that have a time, by (time, index)
    std::vector<size_t> index;
    std::vector<size_t> nan_index;  // the others, ascending
  };

  PointCandidates(const SortedB& b, double t) : b_(b), t_(t) {
    if (std::isfinite(t)) {
      right_ = static_cast<size_t>(std::lower_bound(b.time.begin(), b.time.end(), t) - b.time.begin());
      left_ = right_;
      return;
    }
    // A point at NaN or an infinity can meet NaN distances anywhere: its candidates are sorted whole.
    for (size_t k = 0; k < b.time.size(); ++k) group_.push_back({std::fabs(t - b.time[k]), b.index[k]});
    for (size_t j : b.nan_index) group_.push_back({std::fabs(t - std::nan("")), j});
    std::sort(group_.begin(), group_.end(), [](const Item& x, const Item& y) {
      if (distance_less(x.d, y.d)) return true;
      if (distance_less(y.d, x.d)) return false;
      return x.j < y.j;
    });
    left_ = 0;
    right_ = b.time.size();  // nothing left for the cursors
    nan_done_ = true;
  }

  struct Item {
    double d;
    size_t j;
  };

  std::optional<Item> next() {
    if (pos_ == group_.size() && !fill()) return std::nullopt;
    return group_[pos_++];
  }

 private:
  // The next run of equal distance from both cursors (distances only grow outwards), by B index;
  // then the B points without a time.
  bool fill() {
    group_.clear();
    pos_ = 0;
    const size_t n = b_.time.size();
    if (left_ > 0 || right_ < n) {
      const double dl = left_ > 0 ? std::fabs(t_ - b_.time[left_ - 1]) : INFINITY;
      const double dr = right_ < n ? std::fabs(t_ - b_.time[right_]) : INFINITY;
      const double d = left_ > 0 && right_ < n ? std::min(dl, dr) : (left_ > 0 ? dl : dr);
      while (left_ > 0 && std::fabs(t_ - b_.time[left_ - 1]) == d) group_.push_back({d, b_.index[--left_]});
      while (right_ < n && std::fabs(t_ - b_.time[right_]) == d) group_.push_back({d, b_.index[right_++]});
      std::sort(group_.begin(), group_.end(), [](const Item& x, const Item& y) { return x.j < y.j; });
      return true;
    }
    if (!nan_done_) {
      nan_done_ = true;
      for (size_t j : b_.nan_index) group_.push_back({std::nan(""), j});
      return !group_.empty();
    }
    return false;
  }

  const SortedB& b_;
  double t_;
  size_t left_ = 0;   // candidates below: indices [0, left_) of b_.time, nearest last
  size_t right_ = 0;  // candidates above: [right_, n)
  bool nan_done_ = false;
  std::vector<Item> group_;
  size_t pos_ = 0;
};

// The fields that points and intervals compute alike from their matches.
template <class Unit>
AgreementReport matched_report(const std::vector<Unit>& a, const std::vector<Unit>& b,
                               const Matches& matches,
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

// Every A point offers its nearest candidate whose B point is still free; the best offer is
// accepted, so pairs come out in the order that a sort of the whole candidate list would give,
// without holding that list.
Matches match_points(const std::vector<Mark>& a, const std::vector<Mark>& b) {
  PointCandidates::SortedB sorted;
  std::vector<size_t> order;
  for (size_t j = 0; j < b.size(); ++j) (std::isnan(b[j].time) ? sorted.nan_index : order).push_back(j);
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return b[x].time < b[y].time; });
  for (size_t j : order) {
    sorted.time.push_back(b[j].time);
    sorted.index.push_back(j);
  }
  struct Offer {
    double d;
    size_t i;
    size_t j;
  };
  auto later = [](const Offer& x, const Offer& y) {  // the heap's top is the first in matching order
    if (distance_less(y.d, x.d)) return true;
    if (distance_less(x.d, y.d)) return false;
    return x.i != y.i ? x.i > y.i : x.j > y.j;
  };
  std::priority_queue<Offer, std::vector<Offer>, decltype(later)> offers(later);
  std::vector<PointCandidates> candidates;
  candidates.reserve(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    candidates.emplace_back(sorted, a[i].time);
    if (auto c = candidates[i].next()) offers.push({c->d, i, c->j});
  }
  std::vector<bool> used_b(b.size(), false);
  Matches matches;
  while (!offers.empty() && matches.size() < b.size()) {
    const Offer o = offers.top();
    offers.pop();
    if (used_b[o.j]) {
      if (auto c = candidates[o.i].next()) offers.push({c->d, o.i, c->j});
      continue;
    }
    used_b[o.j] = true;
    matches.emplace_back(o.i, o.j);
  }
  return matches;
}

Matches match_intervals(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  struct Candidate {
    double overlap;
    size_t i;
    size_t j;
  };
  std::vector<Candidate> candidates;
  auto consider = [&](size_t i, size_t j) {
    const double overlap =
        base::nan_max(base::nan_min(a[i].end, b[j].end) - base::nan_max(a[i].start, b[j].start), 0.0);
    if (overlap > 0) candidates.push_back({overlap, i, j});  // touching intervals do not match
  };
  auto has_nan = [](const Segment& s) { return std::isnan(s.start) || std::isnan(s.end); };
  // B by start, with the largest end so far: an A interval only meets the B intervals from the
  // first whose running end passes its start up to the last that starts before its end.
  std::vector<size_t> order, odd;
  for (size_t j = 0; j < b.size(); ++j) (has_nan(b[j]) ? odd : order).push_back(j);
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return b[x].start < b[y].start; });
  std::vector<double> running_end;
  for (size_t j : order) running_end.push_back(running_end.empty() ? b[j].end : std::max(running_end.back(), b[j].end));
  for (size_t i = 0; i < a.size(); ++i) {
    if (has_nan(a[i])) {
      for (size_t j = 0; j < b.size(); ++j) consider(i, j);
      continue;
    }
    for (size_t j : odd) consider(i, j);
    size_t k = static_cast<size_t>(std::upper_bound(running_end.begin(), running_end.end(), a[i].start) -
                                   running_end.begin());
    for (; k < order.size() && b[order[k]].start < a[i].end; ++k) consider(i, order[k]);
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    if (x.overlap != y.overlap) return x.overlap > y.overlap;  // never NaN here
    return x.i != y.i ? x.i < y.i : x.j < y.j;
  });
  std::vector<bool> used_a(a.size(), false), used_b(b.size(), false);
  Matches matches;
  for (const Candidate& c : candidates) {
    if (used_a[c.i] || used_b[c.j]) continue;
    used_a[c.i] = used_b[c.j] = true;
    matches.emplace_back(c.i, c.j);
  }
  return matches;
}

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
  const Matches matches = match_points(a, b);
  std::vector<double> diffs;
  diffs.reserve(matches.size());
  for (auto [i, j] : matches) diffs.push_back(std::fabs(a[i].time - b[j].time));
  AgreementReport r = matched_report(a, b, matches, diffs, params);
  r.tier_type = "point";
  return r;
}

AgreementReport compare_intervals(const std::vector<Segment>& a, const std::vector<Segment>& b,
                                  const AgreementParams& params) {
  const Matches matches = match_intervals(a, b);
  std::vector<double> diffs;
  diffs.reserve(2 * matches.size());
  for (auto [i, j] : matches) {
    diffs.push_back(std::fabs(a[i].start - b[j].start));
    diffs.push_back(std::fabs(a[i].end - b[j].end));
  }
  AgreementReport r = matched_report(a, b, matches, diffs, params);
  r.tier_type = "interval";
  const double frames = frame_count(horizon(a, b), params.frame_step_seconds);
  check(frames <= static_cast<double>(kMaxFrames), "frame grid beyond kMaxFrames");
  if (frames > 0) frame_agreement(a, b, params.frame_step_seconds, base::saturating_cast<uint64_t>(frames), r);
  return r;
}

}  // namespace vonel::agreement
