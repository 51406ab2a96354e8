// Project methods for tiers, annotations, tier merging and processing runs (the value classes
// Tier, Interval, Point, Reference and ProcessingRun are declared in records.cpp).

#include "bindings_project.hpp"
#include "corpus/annotation_batch.hpp"
#include "corpus/project.hpp"
#include "kit/class.hpp"

namespace base = vonel::base;
namespace corpus = vonel::corpus;

namespace {

// ---- tiers ------------------------------------------------------------------------------------

PyObject* add_tier(kit::ArgsOf<kit::Id, kit::Text, kit::Text, kit::Opt<kit::Id>, kit::Opt<kit::Text>, kit::Opt<kit::Text>, kit::Opt<kit::Text>>& a) {
  auto project = bindings::use_project(a);
  // The names bind by position to the types in ArgsOf, and the signature text below follows the
  // same order. cardinality, schema and extra share one type, so swapping two of them would still
  // compile and store each in the other's place.
  auto [bundle_id, name, type, parent_id, cardinality, schema, extra] =
      a.take();
  // The type text becomes a TierType while the spec is built, so add_tier on the project works
  // with an enumerated value and not with raw text.
  corpus::TierSpec spec = corpus::TierSpec::make(bundle_id, name, corpus::TierType::from_str(type));
  spec.parent_id = parent_id;
  // The optional texts are moved because nothing reads them after this point.
  spec.cardinality = std::move(cardinality);
  spec.schema = std::move(schema);
  spec.extra = std::move(extra);
  return kit::to_py(project->add_tier(spec)).release();
}
KIT_METHOD(Project, add_tier,
           "(bundle_id, name, type, *, parent_id=None, cardinality=None, schema=None, extra=None) -> int",
           "Adds a tier to a bundle and returns its id.\n\n`type` is one of 'interval', 'point', "
           "'reference', 'continuous_numeric', 'continuous_vector', 'categorical_sampled'. "
           "`cardinality` ('one_to_one', 'one_to_many', 'many_to_one' or 'none') governs the "
           "annotations of a child tier of `parent_id`.");

// Id order over the whole project does not group by bundle: if tiers 1 and 3 belong to one bundle
// and 2 to another, they come back as 1, 2, 3.
KIT_FORWARD_PROJECT(tiers, vonel::corpus::Project::tiers, "(bundle_id=None)",
                    "The tiers of one bundle, or of every bundle when `bundle_id` is None, in id order.");

KIT_FORWARD_PROJECT(get_tier, vonel::corpus::Project::get_tier, "(id)", "The tier with this id; raises when there is none.");

// "  vowels " is stored as "vowels". Closed vocabularies go by tier name, so a rename can change
// which labels later annotations may carry.
KIT_FORWARD_PROJECT(rename_tier, vonel::corpus::Project::rename_tier, "(tier_id, new_name)",
                    "Renames a tier; surrounding white space is removed and an empty name refused.");

// A tree of tiers has to be deleted from its leaves upwards, since a parent is refused while a
// child remains.
KIT_FORWARD_PROJECT(delete_tier, vonel::corpus::Project::delete_tier, "(tier_id)",
                    "Deletes a tier with its annotations and dense sidecar; the sidecar's file stays while "
                    "another row names it or when it is no file of signals/derived/. Refused while the "
                    "tier has child tiers: delete those first.");

KIT_FORWARD_PROJECT(merge_tiers, vonel::corpus::Project::merge_tiers, "(bundle_id, source_tier_names, dest_tier_name)",
                    "Writes the annotations of the named interval (or point) tiers of a bundle into the "
                    "destination tier, in time order, replacing what it held; creates it when absent. "
                    "Every annotation is checked as add_interval / add_point check it; a refusal leaves "
                    "every tier as it was. Returns the number of annotations written.");

// ---- annotations ------------------------------------------------------------------------------

PyObject* add_interval(kit::ArgsOf<kit::Id, kit::F64, kit::F64, kit::Opt<kit::Text>, kit::Opt<kit::Id>, kit::Opt<kit::Text>, kit::Opt<kit::Text>, kit::Opt<kit::Text>>& a) {
  auto project = bindings::use_project(a);
  corpus::IntervalSpec spec;
  // std::tie builds a tuple of references, so the assignment fills the spec's fields strictly by
  // position. label, status, note and extra have the same type, and so do the two times; a swapped
  // pair would compile and store values in the wrong fields. Keep this list, ArgsOf and the
  // signature text in one order.
  std::tie(spec.tier_id, spec.start_seconds, spec.end_seconds, spec.label, spec.parent_annotation_id, spec.status,
           spec.note, spec.extra) = a.take();
  return kit::to_py(project->add_interval(spec)).release();
}
// Everything after the * is keyword-only in Python. An argument left out arrives as an empty
// optional, the same as an explicit None.
KIT_METHOD(Project, add_interval,
           "(tier_id, start_seconds, end_seconds, *, label=None, parent_annotation_id=None, status=None, "
           "note=None, extra=None) -> int",
           "Adds an interval annotation and returns its id.\n\nThe tier must be an interval tier; "
           "its parent-child cardinality, the rubric's statuses and the tier name's closed "
           "vocabulary are checked before anything is written. A time that is not finite (NaN, "
           "an infinity) raises ValueError.");

KIT_FORWARD_PROJECT(intervals, vonel::corpus::Project::intervals, "(tier_id)", "The tier's intervals, by start time, then id.");

// Both values are replaced on each call, so passing a status alone erases the note. To keep the
// note, pass it again.
KIT_FORWARD_PROJECT(set_interval_status, vonel::corpus::Project::set_interval_status, "(id, status=None, note=None)",
                    "Replaces an interval's status and note (None clears); a status must be defined in "
                    "the rubric.");

// Follows add_interval with one time in place of two; the project makes the checks and returns the
// new id.
PyObject* add_point(kit::ArgsOf<kit::Id, kit::F64, kit::Opt<kit::Text>, kit::Opt<kit::Id>, kit::Opt<kit::Text>, kit::Opt<kit::Text>, kit::Opt<kit::Text>>& a) {
  auto project = bindings::use_project(a);
  corpus::PointSpec spec;
  // Filled by position as in add_interval, but with a single time, so label is the third value
  // here and not the fourth.
  std::tie(spec.tier_id, spec.time_seconds, spec.label, spec.parent_annotation_id, spec.status, spec.note,
           spec.extra) = a.take();
  return kit::to_py(project->add_point(spec)).release();
}
KIT_METHOD(Project, add_point,
           "(tier_id, time_seconds, *, label=None, parent_annotation_id=None, status=None, note=None, "
           "extra=None) -> int",
           "Adds a point annotation and returns its id; checked as add_interval is (any finite time "
           "will do, a negative one included).");

KIT_FORWARD_PROJECT(points, vonel::corpus::Project::points, "(tier_id)", "The tier's points, by time, then id.");

// As with intervals, leaving out `note` clears it.
KIT_FORWARD_PROJECT(set_point_status, vonel::corpus::Project::set_point_status, "(id, status=None, note=None)",
                    "Replaces a point's status and note (None clears); a status must be defined in the "
                    "rubric.");

// Because the target is not looked up, a reference to a missing row is accepted; a caller who
// needs a valid link must check it first.
KIT_FORWARD_PROJECT_FILL(add_reference, vonel::corpus::Project::add_reference,
                         "(tier_id, target_kind, target_id, *, label=None, parent_annotation_id=None, extra=None)",
                         "Adds a reference annotation pointing at a 'bundle', 'session', 'speaker', 'tier' or "
                         "'annotation' row; returns its id. The target is not looked up.",
                         vonel::corpus::ReferenceSpec, tier_id, target_kind, target_id, label, parent_annotation_id, extra);

KIT_FORWARD_PROJECT(references_for, vonel::corpus::Project::references_for, "(tier_id)", "The tier's reference annotations, in id order.");

// ---- processing runs --------------------------------------------------------------------------

PyObject* record_processing_run(kit::ArgsOf<kit::Id, kit::Text, kit::Text, kit::Opt<kit::Text>, kit::Opt<kit::List<kit::Id>>, kit::Opt<kit::List<kit::Id>>, kit::Opt<kit::List<kit::Id>>, kit::Opt<kit::Text>>& a) {
  auto project = bindings::use_project(a);
  // The locals are shorter than the Python names (input_ids for input_tier_ids), which is harmless
  // because they bind by position. The three id lists have one type, so their order here decides
  // which list is recorded as inputs, outputs or signals.
  auto [bundle_id, kind, processor_id, parameters, input_ids, output_ids, signal_ids, checksum] =
      a.take();
  corpus::ProcessingRunSpec spec;
  spec.bundle_id = bundle_id;
  // The kind is parsed before the project is called, so the spec holds a parsed value instead of
  // the caller's text.
  spec.kind = corpus::parse_recordable_run_kind(kind);
  spec.processor_id = std::move(processor_id);
  spec.parameters = std::move(parameters);
  // None and an empty list both become an empty vector, here and in the next two lines, so the
  // stored run cannot show which one the caller gave.
  spec.input_tier_ids = input_ids.value_or(std::vector<int64_t>{});
  spec.output_tier_ids = output_ids.value_or(std::vector<int64_t>{});
  spec.output_signal_ids = signal_ids.value_or(std::vector<int64_t>{});
  spec.weights_checksum = std::move(checksum);
  return kit::to_py(project->record_processing_run(spec)).release();
}
KIT_METHOD(Project, record_processing_run,
           "(bundle_id, kind, processor_id, *, parameters=None, input_tier_ids=None, "
           "output_tier_ids=None, output_signal_ids=None, weights_checksum=None) -> int",
           "Records an analysis done on a bundle and returns the run's id.\n\n`kind` is one of "
           "'dsp_algorithm', 'ml_model', 'clinical_measure', 'plugin', 'live_recording'. While a "
           "recipe is open the run carries its id.");

KIT_FORWARD_PROJECT(processing_runs, vonel::corpus::Project::processing_runs, "(bundle_id)", "The bundle's processing runs, oldest first.");

// An unknown id gives None here, unlike get_tier, which raises, so callers must test the result.
KIT_FORWARD_PROJECT(get_processing_run, vonel::corpus::Project::get_processing_run, "(id)",
                    "The processing run with this id, or None.");

}  // namespace
