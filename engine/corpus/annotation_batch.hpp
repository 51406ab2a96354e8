// Annotations written many at a time (imports, tier merges, accepted proposals, concordances),
// with the checks, refusals and rows of the same add_interval / add_point / add_reference calls
// made one after another, at a fraction of their cost: the tier and the rubric are read once, and
// the rows go in by multi-row INSERT statements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text_map.hpp"
#include "corpus/annotations.hpp"
#include "corpus/db.hpp"

namespace vonel::corpus {

class Project;

// The tier that a new annotation goes to: a missing tier is the no-rows error, one of another
// type is Corpus "tier {id} is type {type}; expected {expected}".
Tier annotation_tier(Project& project, int64_t tier_id, TierType expected);

// Whether the tier's cardinality asks no more of an annotation's parent than that it exists in
// the parent tier (no cardinality, "none", "one_to_many").
bool asks_only_a_parent(const Tier& tier);

// Refuses an annotation's times when one of them is no place on a time line (NaN, an infinity)
// as EngineError::refused (a caller's value: ValueError in Python): "interval times must be
// finite, got [{start}, {end}]", "point time must be finite, got {time}". Any finite time passes, a
// negative one included. The first check of every interval and point write.
void check_times(const IntervalSpec& spec);
void check_times(const PointSpec& spec);

// The rubric's checks of an annotation write (its status, its label against a closed vocabulary),
// each part of the rubric read on first use and kept for the object's life; the rubric must not
// change meanwhile. Project::validate_status and validate_annotation are these checks on a fresh
// object.
class AnnotationRules {
 public:
  explicit AnnotationRules(Project& project) : project_(project) {}
  // Refuses a status that the rubric does not define.
  void check_status(std::string_view status);
  // The status first, then a non-empty label against a closed vocabulary of the tier name.
  void check(std::string_view tier_name, const std::optional<std::string>& label,
             const std::optional<std::string>& status);

 private:
  struct Vocabulary {
    bool refuses_others = false;  // closed, with at least one entry
    base::TextSet values;
  };
  Project& project_;
  std::optional<std::vector<std::string>> statuses_;  // by (sort_order, value)
  base::TextMap<Vocabulary> vocabularies_;           // by tier name
};

// Annotations added one by one and written in groups. Each add() runs the checks of the one-row
// add in the same order and with the same texts, and a refusal throws from the add() of the
// refused row; the rows before it are written first, so that an insert failing for an earlier row
// (a reversed interval, say) is the error, as it would be one row at a time. The rows and their
// audit rows come out as those of the one-row adds, in the same order.
//
// The batch is one unit (a savepoint inside the caller's transaction): what it wrote stays only
// with commit(). Rows of one table wait in the batch until a statement's worth has gathered, so
// while the batch is open the caller writes nothing else to the project (a tier, say): open a
// batch after such writes, or one per stretch between them.
class AnnotationBatch {
 public:
  explicit AnnotationBatch(Project& project);
  AnnotationBatch(const AnnotationBatch&) = delete;
  AnnotationBatch& operator=(const AnnotationBatch&) = delete;

  void add(IntervalSpec spec);
  void add(PointSpec spec);
  void add(ReferenceSpec spec);
  // A reference whose parent annotation the caller wrote itself, in this unit, to the tier's
  // parent tier, and whose id it read back (an import's own rows): where the tier's cardinality
  // asks no more of the parent than that it exists ("none", "one_to_many"), the parent is not
  // looked up again and the rows before it are not written first. Any other row (one without a
  // parent annotation among them) is checked as add() checks it.
  struct ParentWritten {};
  void add(ReferenceSpec spec, ParentWritten);
  // Writes the waiting rows and ends the unit.
  void commit();

  // Rows per INSERT statement.
  static constexpr size_t kRowsPerStatement = 100;

 private:
  enum class Table { None, Interval, Point, Reference };

  // The tier's checks, the cardinality and (intervals, points) the rubric, as the one-row add runs
  // them; on a refusal the waiting rows are written before it is thrown.
  template <class Spec>
  void check(const Spec& spec, TierType type, bool parent_written);
  const Tier& tier(int64_t tier_id, TierType expected);
  // Checks the row, then queues it in `rows`, the list of `table`; a full statement's worth is
  // written at once.
  template <class Spec>
  void add_row(Spec spec, TierType type, Table table, std::vector<Spec>& rows, bool parent_written = false);
  void flush();

  Project& project_;
  db::Transaction tx_;
  AnnotationRules rules_;
  std::unordered_map<int64_t, Tier> tiers_;
  Table pending_ = Table::None;
  std::vector<IntervalSpec> intervals_;
  std::vector<PointSpec> points_;
  std::vector<ReferenceSpec> references_;
};

}  // namespace vonel::corpus
