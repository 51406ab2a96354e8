#include "io/textgrid_exchange.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/number_text.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "corpus/annotation_batch.hpp"
#include "corpus/project.hpp"
#include "io/reference_sentinel.hpp"
#include "error/error.hpp"
#include "io/import_run.hpp"

namespace vonel::io {

using namespace corpus;
namespace tg = textgrid;

namespace {

// Starts and ends closer than this are taken as equal: times that went through decimal text or
// arithmetic elsewhere rarely meet exactly.
constexpr double kTouching = 1e-9;
// References have no time of their own; each gets one millisecond of a synthetic time line.
constexpr double kReferenceSlot = 0.001;

// Lays one interval after the entries so far: an empty entry fills the gap since the previous end,
// then the interval itself. False, and nothing added, when the interval starts before the
// previous one ended. The first interval is laid from 0, or from its own start when that lies
// before 0: the document then begins there.
bool append_interval_entry(std::vector<tg::IntervalEntry>& entries, double& previous_end,
                           double start, double end, std::string label) {
  if (entries.empty()) previous_end = std::min(previous_end, start);
  if (start < previous_end - kTouching) return false;
  if (start > previous_end + kTouching) entries.push_back({previous_end, start, {}});
  entries.push_back({start, end, std::move(label)});
  previous_end = end;
  return true;
}

tg::IntervalTier reference_tier(const std::string& name, const std::vector<Reference>& refs) {
  tg::IntervalTier tier{name, 0, 0, {}};
  tier.intervals.reserve(refs.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    const Reference& r = refs[i];
    const double start = static_cast<double>(i) * kReferenceSlot;
    tier.intervals.push_back(
        {start, start + kReferenceSlot,
         tg::encode_label(r.label.value_or(""),
                          build_reference_sentinel(r.target_kind, r.target_id, r.extra))});
  }
  return tier;
}

bool is_number(db::Row::Storage s) {
  return s == db::Row::Storage::Real || s == db::Row::Storage::Integer;
}
bool is_null_or(db::Row::Storage s, db::Row::Storage want) {
  return s == db::Row::Storage::Null || s == want;
}

// An interval tier's TextGrid entries read straight off the database rows, for the usual tier
// whose rows are well typed, come in start order when taken in id order, and do not overlap: the
// same entries build_interval_entries makes of the tier's intervals, without building them first
// or sorting them. Any other tier gives nullopt, and the caller takes the general path, which
// reports what is wrong with it.
std::optional<std::vector<tg::IntervalEntry>> plain_interval_entries(db::Connection& conn,
                                                                     int64_t tier_id) {
  using S = db::Row::Storage;
  db::Statement st = conn.prepare(
      "SELECT start_seconds, end_seconds, label, extra, parent_annotation_id, processing_run_id, "
      "status, note FROM annotation_interval WHERE tier_id = ?1 ORDER BY id");
  st.bind(tier_id);
  std::vector<tg::IntervalEntry> entries;
  double previous_start = 0;
  double previous_end = 0;
  bool first = true;
  while (st.step()) {
    const db::Row r = st.row();
    // The checks the general path's reading makes, column by column.
    if (!is_number(r.storage(0)) || !is_number(r.storage(1)) ||
        !is_null_or(r.storage(2), S::Text) || !is_null_or(r.storage(3), S::Text) ||
        !is_null_or(r.storage(4), S::Integer) || !is_null_or(r.storage(5), S::Integer) ||
        !is_null_or(r.storage(6), S::Text) || !is_null_or(r.storage(7), S::Text))
      return std::nullopt;
    const double start = r.number(0);
    const double end = r.number(1);
    if (!first && start < previous_start) return std::nullopt;
    if (!append_interval_entry(entries, previous_end, start, end,
                               tg::encode_label_text(r.text_view(2), r.text_view(3))))
      return std::nullopt;
    previous_start = start;
    first = false;
  }
  return entries;
}

}  // namespace

std::vector<tg::IntervalEntry> build_interval_entries(std::vector<Interval> intervals) {
  auto by_start = [](const Interval& a, const Interval& b) { return a.start_seconds < b.start_seconds; };
  // The database hands them out in order already; only other callers pay for the sort.
  if (!std::is_sorted(intervals.begin(), intervals.end(), by_start))
    std::stable_sort(intervals.begin(), intervals.end(), by_start);
  std::vector<tg::IntervalEntry> entries;
  entries.reserve(intervals.size() + 1);
  double previous_end = 0;
  for (const Interval& iv : intervals) {
    if (!append_interval_entry(entries, previous_end, iv.start_seconds, iv.end_seconds,
                               tg::encode_label(iv.label.value_or(""), iv.extra)))
      throw EngineError::corpus(fmt::format(
          "TextGrid export: overlapping intervals at tier annotation id {}; interval [{}, {}] "
          "starts before previous ended at {}",
          iv.id, base::shortest(iv.start_seconds), base::shortest(iv.end_seconds),
          base::shortest(previous_end)));
  }
  return entries;
}

void export_textgrid(Project& project, int64_t bundle_id, const fs::path& path,
                              const std::optional<std::vector<int64_t>>& tier_ids) {
  base::Entry destination = project.files().export_place(path);
  const Bundle b = project.bundle(bundle_id);
  const double duration = static_cast<double>(b.n_frames) / static_cast<double>(b.sample_rate);
  tg::TextGridFile doc{0, duration, {}};
  // The document starts at 0, or at the earliest time when one lies before 0. A time that is not
  // finite (the store refuses them; a database from elsewhere may hold one) would be written as
  // a word that no reader takes for a number.
  auto check_time = [](const Tier& tier, double t) {
    if (!std::isfinite(t))
      throw EngineError::corpus(fmt::format("TextGrid export: tier {} holds the time {} s, which a TextGrid cannot carry",
                                            base::quoted(tier.name), base::shortest(t)));
  };
  auto reach_back = [&doc](double t) { doc.xmin = base::nan_min(doc.xmin, t); };

  for (const Tier& tier : project.tiers(bundle_id)) {
    if (tier.type.is_dense()) continue;
    if (tier_ids && std::find(tier_ids->begin(), tier_ids->end(), tier.id) == tier_ids->end())
      continue;
    double end = duration;
    switch (tier.type.value()) {
      case TierType::Interval: {
        std::optional<std::vector<tg::IntervalEntry>> entries =
            plain_interval_entries(project.conn(), tier.id);
        if (!entries) entries = build_interval_entries(project.intervals(tier.id));
        tg::IntervalTier out{tier.name, 0, 0, std::move(*entries)};
        if (!out.intervals.empty()) {
          // Entries run in time order, so only the first and the last can lie at an infinity.
          check_time(tier, out.intervals.front().xmin);
          check_time(tier, out.intervals.back().xmax);
          reach_back(out.intervals.front().xmin);
          end = out.intervals.back().xmax;
        }
        doc.tiers.emplace_back(std::move(out));
        break;
      }
      case TierType::Point: {
        tg::TextTier out{tier.name, 0, 0, {}};
        std::vector<Point> pts = project.points(tier.id);
        out.points.reserve(pts.size());
        for (Point& p : pts) {
          check_time(tier, p.time_seconds);
          end = base::nan_max(end, p.time_seconds);
          reach_back(p.time_seconds);
          out.points.push_back({p.time_seconds, tg::encode_label(p.label.value_or(""), p.extra)});
        }
        doc.tiers.emplace_back(std::move(out));
        break;
      }
      case TierType::Reference: {
        tg::IntervalTier out = reference_tier(tier.name, project.references_for(tier.id));
        end = out.intervals.empty() ? kReferenceSlot : out.intervals.back().xmax;
        doc.tiers.emplace_back(std::move(out));
        break;
      }
      default:
        break;
    }
    doc.xmax = base::nan_max(doc.xmax, end);
  }

  // Every tier spans the whole document; interval tiers are filled from its start to its end.
  for (tg::TextGridTier& t : doc.tiers) {
    if (auto* iv = std::get_if<tg::IntervalTier>(&t)) {
      if (iv->intervals.empty()) {
        iv->intervals.push_back({doc.xmin, doc.xmax, {}});
      } else {
        if (iv->intervals.front().xmin > doc.xmin + kTouching)
          iv->intervals.insert(iv->intervals.begin(), {doc.xmin, iv->intervals.front().xmin, {}});
        if (iv->intervals.back().xmax < doc.xmax)
          iv->intervals.push_back({iv->intervals.back().xmax, doc.xmax, {}});
      }
      iv->xmin = doc.xmin;
      iv->xmax = doc.xmax;
    } else {
      auto& pt = std::get<tg::TextTier>(t);
      pt.xmin = doc.xmin;
      pt.xmax = doc.xmax;
    }
  }
  tg::write(doc, std::move(destination));
}

std::vector<int64_t> import_textgrid(Project& project, const fs::path& path, int64_t bundle_id) {
  const tg::TextGridFile doc = tg::read(path);
  std::vector<int64_t> ids;
  ids.reserve(doc.tiers.size());
  ImportScope scope(project);
  for (const tg::TextGridTier& t : doc.tiers) {
    if (const auto* iv = std::get_if<tg::IntervalTier>(&t)) {
      const int64_t tier_id = project.add_tier(TierSpec::make(bundle_id, iv->name, TierType::Interval));
      corpus::AnnotationBatch batch(project);
      for (const tg::IntervalEntry& e : iv->intervals) {
        auto [label, extra] = tg::decode_label(e.text);
        IntervalSpec spec;
        spec.tier_id = tier_id;
        spec.start_seconds = e.xmin;
        spec.end_seconds = e.xmax;
        spec.label = std::move(label);
        spec.extra = std::move(extra);
        batch.add(std::move(spec));
      }
      batch.commit();
      ids.push_back(tier_id);
    } else {
      const auto& pt = std::get<tg::TextTier>(t);
      const int64_t tier_id = project.add_tier(TierSpec::make(bundle_id, pt.name, TierType::Point));
      corpus::AnnotationBatch batch(project);
      for (const tg::PointEntry& e : pt.points) {
        auto [label, extra] = tg::decode_label(e.mark);
        PointSpec spec;
        spec.tier_id = tier_id;
        spec.time_seconds = e.number;
        spec.label = std::move(label);
        spec.extra = std::move(extra);
        batch.add(std::move(spec));
      }
      batch.commit();
      ids.push_back(tier_id);
    }
  }
  scope.commit(bundle_id, "vonel.io.textgrid.import", path, doc.tiers.size(), ids);
  return ids;
}

}  // namespace vonel::io
