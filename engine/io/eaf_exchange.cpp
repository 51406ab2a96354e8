#include "io/eaf_exchange.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/number_text.hpp"
#include "base/text.hpp"
#include "base/text_map.hpp"
#include "corpus/annotation_batch.hpp"
#include "corpus/project.hpp"
#include "io/reference_sentinel.hpp"
#include "error/error.hpp"
#include "io/import_run.hpp"

namespace vonel::io {

namespace {

using eaf::AlignableAnnotation;
using eaf::EafTier;
using eaf::RefAnnotation;

// The linguistic type of the tiers that an export adds for ELAN's sake alone: the anchor that a
// reference tier with nothing else to name hangs under. An import leaves such a tier out.
constexpr std::string_view kAnchorType = "vonel_anchor";

// The recording's length in whole milliseconds, at least 1: the span of an anchor's annotation.
int64_t recording_ms(const corpus::Bundle& b) {
  const double ms = b.sample_rate == 0 ? 0.0
                                       : std::round(static_cast<double>(b.n_frames) * 1000.0 /
                                                    static_cast<double>(b.sample_rate));
  return std::max<int64_t>(static_cast<int64_t>(ms), 1);
}

// An annotation longer than this (in ms) makes its tier an interval tier on import: a point is
// written as 1 ms, and a tool that rounds may stretch it a little.
constexpr uint64_t kPointSpanMs = 2;

bool lasts_at_most(const AlignableAnnotation& a, uint64_t ms) {
  // The difference of two extreme times does not fit in 64 bits; compare without forming it.
  return a.end_ms <= a.start_ms ||
         static_cast<uint64_t>(a.end_ms) - static_cast<uint64_t>(a.start_ms) <= ms;
}

// Seconds to whole milliseconds, halves away from zero, for a time that an EAF file can hold:
// EAF has no time before 0, and the count must leave room for the millisecond after it (a
// point's end). Any other time refuses the export, naming the tier and the time.
int64_t to_ms(const corpus::Tier& tier, double seconds) {
  const double ms = std::round(seconds * 1000.0);
  // 2^63 as a double; every integral double below it fits in 64 bits with room for one more.
  constexpr double kBeyond = 9223372036854775808.0;
  if (ms < 0)
    throw EngineError::corpus(fmt::format("EAF export: tier {} holds the time {} s, before 0, which EAF cannot carry",
                                          base::quoted(tier.name), base::shortest(seconds)));
  if (!(ms < kBeyond))
    throw EngineError::corpus(
        fmt::format("EAF export: tier {} holds the time {} s, beyond the milliseconds EAF can carry",
                    base::quoted(tier.name), base::shortest(seconds)));
  return static_cast<int64_t>(ms);
}

// An interval in whole milliseconds stays an interval: one that rounding would shrink to nothing
// ends a millisecond after its start.
AlignableAnnotation interval_annotation(const corpus::Tier& tier, const corpus::Interval& iv, std::string id) {
  const int64_t start = to_ms(tier, iv.start_seconds);
  const int64_t end = std::max(to_ms(tier, iv.end_seconds), start + 1);
  return AlignableAnnotation{std::move(id), eaf::encode_label(iv.label.value_or(""), iv.extra), start, end};
}

// An interval tier whose annotations all last kPointSpanMs or less would come back from the file
// as a point tier, its ends lost: such an export is refused.
void check_reads_back_as_intervals(const corpus::Tier& tier, const std::vector<eaf::EafAnnotation>& annotations,
                                   const std::vector<corpus::Interval>& intervals) {
  for (const eaf::EafAnnotation& a : annotations)
    if (!lasts_at_most(std::get<AlignableAnnotation>(a), kPointSpanMs)) return;
  if (intervals.empty()) return;
  throw EngineError::corpus(fmt::format(
      "EAF export: interval tier {} holds only intervals of {} ms or less (the first at {} s), which EAF "
      "import reads as points",
      base::quoted(tier.name), kPointSpanMs, base::shortest(intervals.front().start_seconds)));
}

// A tier of linguistic type "Symbolic_Association" is a reference tier, and so is a tier that
// holds reference annotations only (ELAN's symbolic subdivisions: words split into morphemes), so
// that none of its annotations is dropped. A tier of alignable annotations is a point tier when
// every one lasts at most kPointSpanMs, an interval tier otherwise (also when empty).
corpus::TierType inferred_type(const EafTier& t) {
  if (t.constraints && *t.constraints == "Symbolic_Association") return corpus::TierType::Reference;
  bool any_alignable = false, any_ref = false, all_short = true;
  for (const eaf::EafAnnotation& a : t.annotations) {
    if (const auto* al = std::get_if<AlignableAnnotation>(&a)) {
      any_alignable = true;
      all_short = all_short && lasts_at_most(*al, kPointSpanMs);
    } else {
      any_ref = true;
    }
  }
  if (any_ref && any_alignable)
    throw EngineError::corpus(fmt::format(
        "EAF import: tier {} holds both time-aligned and reference annotations, which one tier cannot keep",
        base::quoted(t.tier_id)));
  if (any_ref) return corpus::TierType::Reference;
  return any_alignable && all_short ? corpus::TierType::Point : corpus::TierType::Interval;
}

[[noreturn]] void unknown_parent(const EafTier& t) {
  throw EngineError::corpus(fmt::format("EAF import: tier {} references unknown PARENT_REF {}",
                                        base::quoted(t.tier_id), base::quoted(*t.parent_ref)));
}

// An annotation of the file as imported: the tier it went to and its new id.
struct ImportedAnnotation {
  int64_t tier_id = 0;
  int64_t id = 0;
};

// The annotations imported so far, by their ANNOTATION_ID in the file, for the REF_ANNOTATIONs
// that name them.
using ImportedAnnotations = base::TextMap<ImportedAnnotation>;
using NamedAnnotations = base::TextSet;

// Adds the tier's annotations; returns the ids in the file of those added, in the order added.
std::vector<const std::string*> add_annotations(corpus::AnnotationBatch& batch, const corpus::TierSpec& tier,
                                                int64_t tier_id, const EafTier& t,
                                                const ImportedAnnotations& imported) {
  std::vector<const std::string*> added;
  if (tier.type == corpus::TierType::Reference) {
    corpus::ReferenceSpec spec;
    spec.tier_id = tier_id;
    for (const eaf::EafAnnotation& a : t.annotations) {
      const std::string& value = std::visit([](const auto& v) -> const std::string& { return v.value; }, a);
      auto [label, sentinel_text] = eaf::split_label(value);
      ParsedReferenceSentinel sentinel = parse_reference_sentinel(sentinel_text);
      spec.target_kind = std::move(sentinel.target_kind);
      spec.target_id = sentinel.target_id;
      spec.parent_annotation_id.reset();
      // A value with a sentinel was written by an export of ours, which carries the target there
      // (its ANNOTATION_REF may only name the first annotation of the parent tier). Without one,
      // the annotation that ANNOTATION_REF names is what the reference is about: ELAN's symbolic
      // associations (translations, glosses) name their word this way. It is the reference's
      // parent annotation too when it lies in the parent tier.
      const auto* ref = std::get_if<RefAnnotation>(&a);
      if (!sentinel_text && ref) {
        if (auto it = imported.find(ref->annotation_ref); it != imported.end()) {
          spec.target_kind = "annotation";
          spec.target_id = it->second.id;
          if (tier.parent_id && it->second.tier_id == *tier.parent_id) spec.parent_annotation_id = it->second.id;
        }
      }
      spec.label = std::move(label);
      spec.extra = std::move(sentinel.extra);
      // A parent annotation, where there is one, is one of this import's rows, its id read back
      // after its tier went in.
      batch.add(spec, corpus::AnnotationBatch::ParentWritten{});
      added.push_back(std::visit([](const auto& v) { return &v.id; }, a));
    }
    return added;
  }
  // Time-aligned tiers hold alignable annotations only; a point keeps its start only.
  corpus::PointSpec point;
  corpus::IntervalSpec interval;
  point.tier_id = interval.tier_id = tier_id;
  for (const eaf::EafAnnotation& a : t.annotations) {
    const auto* al = std::get_if<AlignableAnnotation>(&a);
    if (!al) continue;
    auto [label, extra] = eaf::decode_label(al->value);
    const double start = static_cast<double>(al->start_ms) / 1000.0;
    if (tier.type == corpus::TierType::Point) {
      point.time_seconds = start;
      point.label = std::move(label);
      point.extra = std::move(extra);
      batch.add(point);
    } else {
      interval.start_seconds = start;
      interval.end_seconds = static_cast<double>(al->end_ms) / 1000.0;
      interval.label = std::move(label);
      interval.extra = std::move(extra);
      batch.add(interval);
    }
    added.push_back(&al->id);
  }
  return added;
}

// Enters the new ids of a tier's annotations, added in the order of `added`, that a REF_ANNOTATION
// of the file names. The tier is new, so its rows are those just added, and their ids (taken in
// increasing order, never reused) follow the order of the adds.
void enter_imported(corpus::Project& project, int64_t tier_id, corpus::TierType type,
                    const std::vector<const std::string*>& added, const NamedAnnotations& named,
                    ImportedAnnotations& imported) {
  if (std::none_of(added.begin(), added.end(), [&](const std::string* id) { return named.contains(*id); }))
    return;
  const std::vector<int64_t> ids =
      project.conn()
          .prepare(fmt::format("SELECT id FROM {} WHERE tier_id = ?1 ORDER BY id", type.annotation_table()))
          .bind(tier_id)
          .all([](const corpus::db::Row& r) { return r.get<int64_t>(0); });
  for (size_t k = 0; k < added.size() && k < ids.size(); ++k)
    if (named.contains(*added[k])) imported.emplace(*added[k], ImportedAnnotation{tier_id, ids[k]});
}

}  // namespace

void export_eaf(corpus::Project& project, int64_t bundle_id, const std::filesystem::path& path,
                const std::optional<std::vector<int64_t>>& tier_ids) {
  base::Entry destination = project.files().export_place(path);
  const corpus::Bundle b = project.bundle(bundle_id);
  std::vector<corpus::Tier> selected;
  for (corpus::Tier& t : project.tiers(bundle_id)) {
    if (t.type.is_dense()) continue;
    if (tier_ids && std::find(tier_ids->begin(), tier_ids->end(), t.id) == tier_ids->end()) continue;
    selected.push_back(std::move(t));
  }
  // A parent that is not written (left out, or dense) would make the file name a tier it does not
  // hold, which ELAN and our own import refuse: such a child is written as a top-level tier.
  std::unordered_map<int64_t, const corpus::Tier*> by_id;
  for (const corpus::Tier& t : selected) by_id.emplace(t.id, &t);
  auto exported = [&](std::optional<int64_t> id) -> const corpus::Tier* {
    auto it = id ? by_id.find(*id) : by_id.end();
    return it == by_id.end() ? nullptr : it->second;
  };

  eaf::EafFile doc;
  doc.version = "2.8";
  doc.media_url = "file:" + b.audio_relative_path;
  // The annotations written of each tier that a written reference tier hangs under, by id, as
  // their places in that tier, for the references that name them; each ANNOTATION_REF is filled in
  // once every tier is written, so that a parent tier written after its child is found too.
  std::unordered_map<int64_t, std::unordered_map<int64_t, size_t>> places;
  for (const corpus::Tier& t : selected)
    if (const corpus::Tier* parent = exported(t.parent_id); parent && t.type == corpus::TierType::Reference)
      places.try_emplace(parent->id);
  std::unordered_map<int64_t, size_t> written;  // tier id -> its place in the document
  struct Link {
    size_t tier, annotation;     // the REF_ANNOTATION: its tier and place in the document
    const corpus::Tier* parent;  // the tier's parent tier, when written
    corpus::Reference reference;
  };
  std::vector<Link> links;
  std::vector<std::pair<size_t, const corpus::Tier*>> reference_tiers;  // place, parent (or none)
  uint64_t counter = 0;
  auto next_id = [&counter] { return "a" + std::to_string(++counter); };

  for (const corpus::Tier& t : selected) {
    EafTier out;
    out.tier_id = t.name;
    const corpus::Tier* parent = exported(t.parent_id);
    if (parent) out.parent_ref = parent->name;
    auto named = places.find(t.id);
    auto note = [&](int64_t id) {
      if (named != places.end()) named->second.emplace(id, out.annotations.size());
    };
    switch (t.type.value()) {
      case corpus::TierType::Interval: {
        const std::vector<corpus::Interval> intervals = project.intervals(t.id);
        for (const corpus::Interval& iv : intervals) {
          note(iv.id);
          out.annotations.emplace_back(interval_annotation(t, iv, next_id()));
        }
        check_reads_back_as_intervals(t, out.annotations, intervals);
        break;
      }
      case corpus::TierType::Point: {
        for (const corpus::Point& p : project.points(t.id)) {
          const int64_t at = to_ms(t, p.time_seconds);
          note(p.id);
          out.annotations.emplace_back(AlignableAnnotation{
              next_id(), eaf::encode_label(p.label.value_or(""), p.extra), at, at + 1});
        }
        break;
      }
      case corpus::TierType::Reference: {
        reference_tiers.emplace_back(doc.tiers.size(), parent);
        for (corpus::Reference& r : project.references_for(t.id)) {
          note(r.id);
          links.push_back(Link{doc.tiers.size(), out.annotations.size(), parent, r});
          out.annotations.emplace_back(RefAnnotation{
              next_id(), std::string(),
              eaf::encode_label(r.label.value_or(""),
                                build_reference_sentinel(r.target_kind, r.target_id, r.extra))});
        }
        break;
      }
      default:
        break;
    }
    if (t.type == corpus::TierType::Reference) {
      out.linguistic_type_ref = "vonel_symbolic";
      out.constraints = "Symbolic_Association";
    } else {
      out.linguistic_type_ref = parent ? "vonel_included" : "vonel_alignable";
      if (parent) out.constraints = "Included_In";
    }
    written.emplace(t.id, doc.tiers.size());
    doc.tiers.push_back(std::move(out));
  }
  // ELAN reads a REF_ANNOTATION as belonging to the annotation of the parent tier that its
  // ANNOTATION_REF names, and a symbolic association has a parent tier: a reference tier with
  // nothing there to name (no parent written, or references under a parent written empty) hangs
  // under an anchor tier of its own instead, one annotation over the whole recording that each of
  // its references names. The anchors follow every other tier, so the ids of the bundle's
  // annotations are those of a file without them; import leaves them out.
  std::unordered_map<size_t, std::string> anchored;  // reference tier's place -> anchor annotation id
  base::TextSet names;
  for (const EafTier& t : doc.tiers) names.insert(t.tier_id);
  for (const auto& [place, parent] : reference_tiers) {
    const bool nothing_to_name =
        !parent || (doc.tiers[written.at(parent->id)].annotations.empty() && !doc.tiers[place].annotations.empty());
    if (!nothing_to_name) continue;
    EafTier anchor;
    anchor.tier_id = doc.tiers[place].tier_id + " (anchor)";
    for (int k = 2; names.contains(anchor.tier_id); ++k)
      anchor.tier_id = fmt::format("{} (anchor {})", doc.tiers[place].tier_id, k);
    names.insert(anchor.tier_id);
    anchor.linguistic_type_ref = std::string(kAnchorType);
    anchor.annotations.emplace_back(AlignableAnnotation{next_id(), std::string(), 0, recording_ms(b)});
    anchored.emplace(place, std::get<AlignableAnnotation>(anchor.annotations.front()).id);
    doc.tiers[place].parent_ref = anchor.tier_id;
    doc.tiers.push_back(std::move(anchor));
  }
  // Otherwise a reference names the annotation that it targets when that is written there, else
  // its parent annotation when that is, else the parent tier's first annotation.
  for (const Link& link : links) {
    std::string& ref = std::get<RefAnnotation>(doc.tiers[link.tier].annotations[link.annotation]).annotation_ref;
    if (auto anchor = anchored.find(link.tier); anchor != anchored.end()) {
      ref = anchor->second;
      continue;
    }
    const std::vector<eaf::EafAnnotation>& in_parent = doc.tiers[written.at(link.parent->id)].annotations;
    const std::unordered_map<int64_t, size_t>& place = places.at(link.parent->id);
    const corpus::Reference& r = link.reference;
    auto it = r.target_kind == "annotation" ? place.find(r.target_id) : place.end();
    if (it == place.end() && r.parent_annotation_id) it = place.find(*r.parent_annotation_id);
    const eaf::EafAnnotation& named = it != place.end() ? in_parent[it->second] : in_parent.front();
    ref = std::visit([](const auto& a) { return a.id; }, named);
  }
  eaf::write(doc, std::move(destination));
}

std::vector<size_t> topo_sort_eaf_tiers(const std::vector<EafTier>& tiers) {
  base::TextMap<size_t> position;
  position.reserve(tiers.size());
  for (size_t k = 0; k < tiers.size(); ++k) position.insert_or_assign(tiers[k].tier_id, k);

  enum class Mark : uint8_t { None, Visiting, Placed };
  std::vector<Mark> mark(tiers.size(), Mark::None);
  std::vector<size_t> order;
  order.reserve(tiers.size());
  std::vector<size_t> chain;  // the tiers being visited, each the child of the next
  for (size_t start = 0; start < tiers.size(); ++start) {
    // Climb from the tier towards its root until a placed tier, then place the chain top down.
    // A loop rather than recursion: a chain of parents may be as long as the file.
    size_t cur = start;
    while (mark[cur] != Mark::Placed) {
      if (mark[cur] == Mark::Visiting)
        throw EngineError::corpus(fmt::format("EAF import: cycle in tier PARENT_REFs at tier {}",
                                              base::quoted(tiers[cur].tier_id)));
      mark[cur] = Mark::Visiting;
      chain.push_back(cur);
      if (!tiers[cur].parent_ref) break;
      auto it = position.find(*tiers[cur].parent_ref);
      if (it == position.end()) unknown_parent(tiers[cur]);
      cur = it->second;
    }
    for (auto k = chain.rbegin(); k != chain.rend(); ++k) {
      mark[*k] = Mark::Placed;
      order.push_back(*k);
    }
    chain.clear();
  }
  return order;
}

std::vector<int64_t> import_eaf(corpus::Project& project, const std::filesystem::path& path,
                                int64_t bundle_id) {
  const eaf::EafFile doc = eaf::read(path);
  const std::vector<size_t> order = topo_sort_eaf_tiers(doc.tiers);
  std::vector<corpus::TierType> types(doc.tiers.size(), corpus::TierType::Interval);
  for (size_t k : order) types[k] = inferred_type(doc.tiers[k]);  // refuses the file before any write
  // The annotations that a REF_ANNOTATION names, whose new ids the import keeps.
  NamedAnnotations named;
  for (const EafTier& t : doc.tiers)
    for (const eaf::EafAnnotation& a : t.annotations)
      if (const auto* ref = std::get_if<RefAnnotation>(&a); ref && !ref->annotation_ref.empty())
        named.insert(ref->annotation_ref);
  ImportedAnnotations imported;
  std::vector<int64_t> ids;
  ids.reserve(order.size());
  base::TextMap<int64_t> created;
  base::TextSet anchors;  // the tiers an export added for ELAN alone, left out
  ImportScope scope(project);
  for (size_t k : order) {
    const EafTier& t = doc.tiers[k];
    if (t.linguistic_type_ref == kAnchorType) {
      anchors.insert(t.tier_id);
      continue;
    }
    const corpus::TierType type = types[k];
    corpus::TierSpec spec = corpus::TierSpec::make(bundle_id, t.tier_id, type);
    if (t.parent_ref && !anchors.contains(*t.parent_ref)) {
      auto it = created.find(*t.parent_ref);
      if (it == created.end()) unknown_parent(t);
      spec.parent_id = it->second;
      spec.cardinality = "none";
    }
    const int64_t tier_id = project.add_tier(spec);
    created.insert_or_assign(t.tier_id, tier_id);
    ids.push_back(tier_id);
    corpus::AnnotationBatch batch(project);
    const std::vector<const std::string*> added = add_annotations(batch, spec, tier_id, t, imported);
    batch.commit();
    enter_imported(project, tier_id, type, added, named, imported);
  }
  scope.commit(bundle_id, "vonel.io.eaf.import", path, doc.tiers.size() - anchors.size(), ids);
  return ids;
}

}  // namespace vonel::io
