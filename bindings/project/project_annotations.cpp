// Project methods for tiers, annotations, tier merging and processing runs, and the value classes
// Tier, Interval, Point, Reference and ProcessingRun.
#include <fmt/format.h>

#include "bindings_project.hpp"
#include "corpus/project.hpp"
#include "error/format.hpp"
#include "kit/class.hpp"

namespace base = vonel::base;
using vonel::base::shortest;
namespace corpus = vonel::corpus;

namespace {

kit::Class<corpus::Tier> tier_class(
    kit::Module::native, "Tier",
    "One annotation tier of a bundle: its name, type, and place under a parent tier.",
    {
        {"id", kit::field<&corpus::Tier::id>, "Tier id."},
        {"bundle_id", kit::field<&corpus::Tier::bundle_id>, "Bundle the tier belongs to."},
        {"name", kit::field<&corpus::Tier::name>, "Tier name, unique within the bundle."},
        {"type", [](const corpus::Tier& t) { return kit::str(t.type.text()).release(); },
         "Tier type: 'interval', 'point', 'reference', 'continuous_numeric', "
         "'continuous_vector' or 'categorical_sampled'.", "str"},
        {"parent_id", kit::field<&corpus::Tier::parent_id>, "Parent tier id, or None."},
        {"cardinality", kit::field<&corpus::Tier::cardinality>,
         "Parent-child cardinality: 'one_to_one', 'one_to_many', 'many_to_one', 'none', or None."},
        {"schema", kit::field<&corpus::Tier::schema>, "JSON schema payload text, or None."},
        {"extra", kit::field<&corpus::Tier::extra>, "JSON payload text, or None."},
        {"created_at", kit::field<&corpus::Tier::created_at>, "Creation timestamp (UTC)."},
    },
    [](const corpus::Tier& t) {
      return fmt::format("Tier(id={}, name={}, type={}, bundle_id={})", t.id, base::quoted(t.name),
                         base::quoted(t.type.text()), t.bundle_id);
    });

kit::Class<corpus::Interval> interval_class(
    kit::Module::native, "Interval", "One interval annotation: a labelled stretch of a tier's time line.",
    {
        {"id", kit::field<&corpus::Interval::id>, "Annotation id."},
        {"tier_id", kit::field<&corpus::Interval::tier_id>, "Tier of the interval."},
        {"start_seconds", kit::field<&corpus::Interval::start_seconds>, "Start time in seconds."},
        {"end_seconds", kit::field<&corpus::Interval::end_seconds>, "End time in seconds."},
        {"duration_seconds",
         [](const corpus::Interval& i) { return kit::to_py(i.end_seconds - i.start_seconds).release(); },
         "end_seconds - start_seconds (computed, not stored).", "float"},
        {"label", kit::field<&corpus::Interval::label>, "Label, or None."},
        {"parent_annotation_id", kit::field<&corpus::Interval::parent_annotation_id>,
         "Parent annotation in the parent tier, or None."},
        {"status", kit::field<&corpus::Interval::status>, "Rubric status, or None."},
        {"note", kit::field<&corpus::Interval::note>, "Free note, or None."},
        {"processing_run_id", kit::field<&corpus::Interval::processing_run_id>,
         "Processing run that produced the annotation, or None for hand-made annotations."},
        {"extra", kit::field<&corpus::Interval::extra>, "JSON payload text, or None."},
    },
    [](const corpus::Interval& i) {
      return fmt::format("Interval(id={}, tier_id={}, start={}, end={}, label={})", i.id, i.tier_id,
                         shortest(i.start_seconds), shortest(i.end_seconds), base::quoted(i.label));
    });

kit::Class<corpus::Point> point_class(
    kit::Module::native, "Point", "One point annotation: a labelled instant on a tier.",
    {
        {"id", kit::field<&corpus::Point::id>, "Annotation id."},
        {"tier_id", kit::field<&corpus::Point::tier_id>, "Tier of the point."},
        {"time_seconds", kit::field<&corpus::Point::time_seconds>, "Time in seconds."},
        {"label", kit::field<&corpus::Point::label>, "Label, or None."},
        {"parent_annotation_id", kit::field<&corpus::Point::parent_annotation_id>,
         "Parent annotation in the parent tier, or None."},
        {"status", kit::field<&corpus::Point::status>, "Rubric status, or None."},
        {"note", kit::field<&corpus::Point::note>, "Free note, or None."},
        {"processing_run_id", kit::field<&corpus::Point::processing_run_id>,
         "Processing run that produced the annotation, or None for hand-made annotations."},
        {"extra", kit::field<&corpus::Point::extra>, "JSON payload text, or None."},
    },
    [](const corpus::Point& p) {
      return fmt::format("Point(id={}, tier_id={}, time={}, label={})", p.id, p.tier_id,
                         shortest(p.time_seconds), base::quoted(p.label));
    });

kit::Class<corpus::Reference> reference_class(
    kit::Module::native, "Reference", "One reference annotation: a pointer to another corpus row.",
    {
        {"id", kit::field<&corpus::Reference::id>, "Annotation id."},
        {"tier_id", kit::field<&corpus::Reference::tier_id>, "Tier of the reference."},
        {"target_kind", kit::field<&corpus::Reference::target_kind>,
         "Kind of row referred to: 'bundle', 'session', 'speaker', 'tier' or 'annotation'."},
        {"target_id", kit::field<&corpus::Reference::target_id>, "Id of that row."},
        {"label", kit::field<&corpus::Reference::label>, "Label, or None."},
        {"parent_annotation_id", kit::field<&corpus::Reference::parent_annotation_id>,
         "Parent annotation, or None."},
        {"extra", kit::field<&corpus::Reference::extra>, "JSON payload text, or None."},
    },
    [](const corpus::Reference& r) {
      return fmt::format("Reference(id={}, tier_id={}, target_kind={}, target_id={})", r.id,
                         r.tier_id, base::quoted(r.target_kind), r.target_id);
    });

kit::Class<corpus::ProcessingRunRow> processing_run_class(
    kit::Module::native, "ProcessingRun",
    "One row of a bundle's provenance timeline: an analysis or import that ran on it.",
    {
        {"id", kit::field<&corpus::ProcessingRunRow::id>, "Run id."},
        {"bundle_id", kit::field<&corpus::ProcessingRunRow::bundle_id>, "Bundle the run targeted."},
        {"kind", kit::field<&corpus::ProcessingRunRow::kind>,
         "'dsp_algorithm', 'ml_model', 'clinical_measure', 'plugin', 'live_recording' or "
         "'criterion_run'."},
        {"processor_id", kit::field<&corpus::ProcessingRunRow::processor_id>,
         "Reverse-DNS processor id, e.g. 'vonel.live'."},
        {"processor_version", kit::field<&corpus::ProcessingRunRow::processor_version>,
         "Engine version at run time."},
        {"parameters", kit::field<&corpus::ProcessingRunRow::parameters>,
         "Processor-specific JSON parameters text, or None."},
        {"output_tier_ids", kit::field<&corpus::ProcessingRunRow::output_tier_ids>,
         "JSON array text of the produced tier ids (e.g. '[4,5]'), or None."},
        {"started_at", kit::field<&corpus::ProcessingRunRow::started_at>, "Start timestamp (UTC)."},
        {"finished_at", kit::field<&corpus::ProcessingRunRow::finished_at>,
         "Finish timestamp (UTC), or None."},
        {"status", kit::field<&corpus::ProcessingRunRow::status>, "'ok', 'error' or 'partial'."},
    },
    [](const corpus::ProcessingRunRow& r) {
      return fmt::format("ProcessingRun(id={}, kind={}, processor_id={}, status={})", r.id,
                         base::quoted(r.kind), base::quoted(r.processor_id), base::quoted(r.status));
    });

// ---- tiers ------------------------------------------------------------------------------------

PyObject* add_tier(kit::ArgsOf<kit::Id, kit::Text, kit::Text, kit::Opt<kit::Id>, kit::Opt<kit::Text>, kit::Opt<kit::Text>, kit::Opt<kit::Text>>& a) {
  auto project = bindings::use_project(a);
  auto [bundle_id, name, type, parent_id, cardinality, schema, extra] =
      a.take();
  corpus::TierSpec spec = corpus::TierSpec::make(bundle_id, name, corpus::TierType::from_str(type));
  spec.parent_id = parent_id;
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

KIT_FORWARD_PROJECT(tiers, vonel::corpus::Project::tiers, "(bundle_id=None)",
                    "The tiers of one bundle, or of every bundle when `bundle_id` is None, in id order.");

KIT_FORWARD_PROJECT(get_tier, vonel::corpus::Project::get_tier, "(id)", "The tier with this id; raises when there is none.");

KIT_FORWARD_PROJECT(rename_tier, vonel::corpus::Project::rename_tier, "(tier_id, new_name)",
                    "Renames a tier; surrounding white space is removed and an empty name refused.");

KIT_FORWARD_PROJECT(delete_tier, vonel::corpus::Project::delete_tier, "(tier_id)",
                    "Deletes a tier with its annotations and dense sidecar. Refused while the tier has "
                    "child tiers: delete those first.");

KIT_FORWARD_PROJECT(merge_tiers, vonel::corpus::Project::merge_tiers, "(bundle_id, source_tier_names, dest_tier_name)",
                    "Writes the annotations of the named interval (or point) tiers of a bundle into the "
                    "destination tier, in time order, replacing what it held; creates it when absent. "
                    "Every annotation is checked as add_interval / add_point check it; a refusal leaves "
                    "every tier as it was. Returns the number of annotations written.");

// ---- annotations ------------------------------------------------------------------------------

KIT_FORWARD_PROJECT_FILL(add_interval, vonel::corpus::Project::add_interval,
                         "(tier_id, start_seconds, end_seconds, *, label=None, parent_annotation_id=None, "
                         "status=None, note=None, extra=None)",
                         "Adds an interval annotation and returns its id.\n\nThe tier must be an interval tier; "
                         "its parent-child cardinality, the rubric's statuses and the tier name's closed "
                         "vocabulary are checked before anything is written.",
                         vonel::corpus::IntervalSpec, tier_id, start_seconds, end_seconds, label, parent_annotation_id, status, note, extra);

KIT_FORWARD_PROJECT(intervals, vonel::corpus::Project::intervals, "(tier_id)", "The tier's intervals, by start time, then id.");

KIT_FORWARD_PROJECT(set_interval_status, vonel::corpus::Project::set_interval_status, "(id, status=None, note=None)",
                    "Replaces an interval's status and note (None clears); a status must be defined in "
                    "the rubric.");

KIT_FORWARD_PROJECT_FILL(add_point, vonel::corpus::Project::add_point,
                         "(tier_id, time_seconds, *, label=None, parent_annotation_id=None, status=None, "
                         "note=None, extra=None)",
                         "Adds a point annotation and returns its id; checked as add_interval is.",
                         vonel::corpus::PointSpec, tier_id, time_seconds, label, parent_annotation_id, status, note, extra);

KIT_FORWARD_PROJECT(points, vonel::corpus::Project::points, "(tier_id)", "The tier's points, by time, then id.");

KIT_FORWARD_PROJECT(set_point_status, vonel::corpus::Project::set_point_status, "(id, status=None, note=None)",
                    "Replaces a point's status and note (None clears); a status must be defined in the "
                    "rubric.");

KIT_FORWARD_PROJECT_FILL(add_reference, vonel::corpus::Project::add_reference,
                         "(tier_id, target_kind, target_id, *, label=None, parent_annotation_id=None, extra=None)",
                         "Adds a reference annotation pointing at a 'bundle', 'session', 'speaker', 'tier' or "
                         "'annotation' row; returns its id. The target is not looked up.",
                         vonel::corpus::ReferenceSpec, tier_id, target_kind, target_id, label, parent_annotation_id, extra);

KIT_FORWARD_PROJECT(references_for, vonel::corpus::Project::references_for, "(tier_id)", "The tier's reference annotations, in id order.");

// ---- processing runs --------------------------------------------------------------------------

PyObject* record_processing_run(kit::ArgsOf<kit::Id, kit::Text, kit::Text, kit::Opt<kit::Text>, kit::Opt<kit::List<kit::Id>>, kit::Opt<kit::List<kit::Id>>, kit::Opt<kit::List<kit::Id>>, kit::Opt<kit::Text>>& a) {
  auto project = bindings::use_project(a);
  auto [bundle_id, kind, processor_id, parameters, input_ids, output_ids, signal_ids, checksum] =
      a.take();
  std::string refusal;
  const std::optional<corpus::ProcessingRunKind> parsed =
      corpus::parse_recordable_run_kind(kind, refusal);
  if (!parsed) kit::raise(PyExc_ValueError, refusal);
  corpus::ProcessingRunSpec spec;
  spec.bundle_id = bundle_id;
  spec.kind = *parsed;
  spec.processor_id = std::move(processor_id);
  spec.parameters = std::move(parameters);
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

KIT_FORWARD_PROJECT(get_processing_run, vonel::corpus::Project::get_processing_run, "(id)",
                    "The processing run with this id, or None.");

}  // namespace
