// Tiers and their sparse annotations (intervals, points, references): the records read back from
// the database and the specs that the writers take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fields.hpp"

namespace vonel::corpus {

// The kind of data a tier holds. The first three are sparse (one row per annotation in
// annotation_interval, annotation_point, annotation_reference, in that order); the last three are
// dense (one sidecar file per tier).
class TierType {
 public:
  enum Value : uint8_t {
    Interval,
    Point,
    Reference,
    ContinuousNumeric,
    ContinuousVector,
    CategoricalSampled,
  };

  constexpr TierType(Value v) : v_(v) {}
  // One of the six stored texts ("interval" ... "categorical_sampled"), matched exactly; any
  // other text is EngineError::corpus "unknown tier type: {text}".
  static TierType from_str(std::string_view text);

  constexpr Value value() const { return v_; }
  // The text stored in tier.type.
  std::string_view text() const;
  // The variant name that messages print ("Interval" ... "CategoricalSampled").
  std::string_view name() const;
  constexpr bool is_dense() const { return v_ >= ContinuousNumeric; }
  // The annotation table of a sparse type.
  std::string_view annotation_table() const;

  friend constexpr bool operator==(TierType a, TierType b) { return a.v_ == b.v_; }

 private:
  Value v_;
};

struct Tier {
  int64_t id = 0;
  int64_t bundle_id = 0;
  std::string name;
  TierType type = TierType::Interval;
  std::optional<int64_t> parent_id;
  std::optional<std::string> cardinality;  // "one_to_one", "one_to_many", "many_to_one", "none"
  std::optional<std::string> schema;       // JSON text, kept as given
  std::optional<std::string> extra;        // JSON text, kept as given
  std::string created_at;
};

// The fields of a tier row, in column order (base/fields.hpp); the type column holds the text.
inline constexpr auto kTierFields = base::field_table(
    base::field("id", &Tier::id, "Tier id."),
    base::field("bundle_id", &Tier::bundle_id, "Bundle the tier belongs to."),
    base::field("name", &Tier::name, "Tier name, unique within the bundle."),
    base::field("type", &Tier::type,
                "Tier type: 'interval', 'point', 'reference', 'continuous_numeric', "
                "'continuous_vector' or 'categorical_sampled'."),
    base::field("parent_id", &Tier::parent_id, "Parent tier id, or None."),
    base::field("cardinality", &Tier::cardinality,
                "Parent-child cardinality: 'one_to_one', 'one_to_many', 'many_to_one', 'none', or "
                "None."),
    base::field("schema", &Tier::schema, "JSON schema payload text, or None."),
    base::field("extra", &Tier::extra, "JSON payload text, or None."),
    base::field("created_at", &Tier::created_at, "Creation timestamp (UTC)."));

struct TierSpec {
  int64_t bundle_id = 0;
  std::string name;
  std::optional<TierType> type;  // required by add_tier
  std::optional<int64_t> parent_id;
  std::optional<std::string> cardinality;
  std::optional<std::string> schema;
  std::optional<std::string> extra;

  static TierSpec make(int64_t bundle_id, std::string_view name, TierType type) {
    TierSpec s;
    s.bundle_id = bundle_id;
    s.name = std::string(name);
    s.type = type;
    return s;
  }
};

struct Interval {
  int64_t id = 0;
  int64_t tier_id = 0;
  double start_seconds = 0;
  double end_seconds = 0;
  std::optional<std::string> label;
  std::optional<int64_t> parent_annotation_id;
  std::optional<std::string> status;
  std::optional<std::string> note;
  std::optional<int64_t> processing_run_id;  // none for hand-made annotations
  std::optional<std::string> extra;
};

struct Point {
  int64_t id = 0;
  int64_t tier_id = 0;
  double time_seconds = 0;
  std::optional<std::string> label;
  std::optional<int64_t> parent_annotation_id;
  std::optional<std::string> status;
  std::optional<std::string> note;
  std::optional<int64_t> processing_run_id;
  std::optional<std::string> extra;
};

struct Reference {
  int64_t id = 0;
  int64_t tier_id = 0;
  std::string target_kind;  // "bundle", "session", "speaker", "tier" or "annotation"
  int64_t target_id = 0;
  std::optional<std::string> label;
  std::optional<int64_t> parent_annotation_id;
  std::optional<std::string> extra;
};

// The fields of the annotation rows, in column order.
inline constexpr auto kIntervalFields = base::field_table(
    base::field("id", &Interval::id, "Annotation id."),
    base::field("tier_id", &Interval::tier_id, "Tier of the interval."),
    base::field("start_seconds", &Interval::start_seconds, "Start time in seconds."),
    base::field("end_seconds", &Interval::end_seconds, "End time in seconds."),
    base::field("label", &Interval::label, "Label, or None."),
    base::field("parent_annotation_id", &Interval::parent_annotation_id,
                "Parent annotation in the parent tier, or None."),
    base::field("status", &Interval::status, "Rubric status, or None."),
    base::field("note", &Interval::note, "Free note, or None."),
    base::field("processing_run_id", &Interval::processing_run_id,
                "Processing run that produced the annotation, or None for hand-made annotations."),
    base::field("extra", &Interval::extra, "JSON payload text, or None."));

inline constexpr auto kPointFields = base::field_table(
    base::field("id", &Point::id, "Annotation id."),
    base::field("tier_id", &Point::tier_id, "Tier of the point."),
    base::field("time_seconds", &Point::time_seconds, "Time in seconds."),
    base::field("label", &Point::label, "Label, or None."),
    base::field("parent_annotation_id", &Point::parent_annotation_id,
                "Parent annotation in the parent tier, or None."),
    base::field("status", &Point::status, "Rubric status, or None."),
    base::field("note", &Point::note, "Free note, or None."),
    base::field("processing_run_id", &Point::processing_run_id,
                "Processing run that produced the annotation, or None for hand-made annotations."),
    base::field("extra", &Point::extra, "JSON payload text, or None."));

inline constexpr auto kReferenceFields = base::field_table(
    base::field("id", &Reference::id, "Annotation id."),
    base::field("tier_id", &Reference::tier_id, "Tier of the reference."),
    base::field("target_kind", &Reference::target_kind,
                "Kind of row referred to: 'bundle', 'session', 'speaker', 'tier' or 'annotation'."),
    base::field("target_id", &Reference::target_id, "Id of that row."),
    base::field("label", &Reference::label, "Label, or None."),
    base::field("parent_annotation_id", &Reference::parent_annotation_id,
                "Parent annotation, or None."),
    base::field("extra", &Reference::extra, "JSON payload text, or None."));

struct IntervalSpec {
  int64_t tier_id = 0;
  double start_seconds = 0;
  double end_seconds = 0;
  std::optional<std::string> label;
  std::optional<int64_t> parent_annotation_id;
  std::optional<std::string> status;
  std::optional<std::string> note;
  std::optional<int64_t> processing_run_id;
  std::optional<std::string> extra;
};

struct PointSpec {
  int64_t tier_id = 0;
  double time_seconds = 0;
  std::optional<std::string> label;
  std::optional<int64_t> parent_annotation_id;
  std::optional<std::string> status;
  std::optional<std::string> note;
  std::optional<int64_t> processing_run_id;
  std::optional<std::string> extra;
};

struct ReferenceSpec {
  int64_t tier_id = 0;
  std::string target_kind;
  int64_t target_id = 0;
  std::optional<std::string> label;
  std::optional<int64_t> parent_annotation_id;
  std::optional<std::string> extra;
};

}  // namespace vonel::corpus
