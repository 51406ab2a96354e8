// How the records of a project show in Python: one value class per engine record (its properties,
// their docs and its repr). The Project methods that return them are declared in their areas' files.
#include <fmt/format.h>

#include "bindings_project.hpp"
#include "agreement/tier_agreement.hpp"
#include "agreement/tier_qa.hpp"
#include "base/text.hpp"
#include "bindings_audio.hpp"
#include "citation/citation.hpp"
#include "corpus/campaign.hpp"
#include "corpus/derived_signal.hpp"
#include "corpus/entities.hpp"
#include "corpus/project.hpp"
#include "corpus/rubric.hpp"
#include "criteria/criterion_runs.hpp"
#include "criteria/criterion_store.hpp"
#include "io/annotator_package.hpp"
#include "io/concordance.hpp"
#include "io/wav_split.hpp"
#include "refdist/pins.hpp"
#include "storage/dense_tier.hpp"
#include "kit/class.hpp"

namespace base = vonel::base;
namespace corpus = vonel::corpus;
using vonel::agreement::AgreementReport;
using vonel::agreement::PairAgreement;
using vonel::agreement::QaReport;
using vonel::agreement::TierImpact;
using vonel::base::fixed;
using vonel::base::quoted;
using vonel::base::shortest;
using vonel::citation::Citation;
using vonel::corpus::AnnotatorProgress;
using vonel::corpus::Assignment;
using vonel::corpus::Bundle;
using vonel::corpus::Calibration;
using vonel::corpus::DerivedSignal;
using vonel::corpus::Instrument;
using vonel::corpus::NotebookEntry;
using vonel::corpus::ProgressCounts;
using vonel::corpus::RubricTierSnapshot;
using vonel::corpus::RubricVersion;
using vonel::corpus::Session;
using vonel::corpus::Speaker;
using vonel::corpus::StatusDef;
using vonel::corpus::Target;
using vonel::corpus::VocabEntry;
using vonel::criteria::Criterion;
using vonel::io::ConcordanceSummary;
using vonel::io::ExportSummary;
using vonel::io::ImportSummary;

// A tier type in a repr: its stored text, quoted.
namespace vonel::corpus {
// This overload stands in the namespace of the corpus types, outside the unnamed namespace below,
// so that argument-dependent lookup can find it from a template that formats a TierType, such as
// the one behind the {type} slot of the Tier repr.
std::string repr_notation(TierType t) { return base::quoted(t.text()); }
}  // namespace vonel::corpus

namespace {

// ---- agreement --------------------------------------------------------------------------------

kit::Class<AgreementReport> report_class(
    kit::Module::native, "AgreementReport",
    "One comparison of two tiers of a bundle: units matched one to one (points by distance, "
    "intervals by overlap), label agreement and Cohen's kappa over the matched pairs, boundary "
    "deviation, and for interval tiers label agreement on a regular time grid.\n\nReturned by "
    "`Project.compare_tiers(...)` and `PairAgreement.report`.",
    {
        {"tier_type", kit::field<&AgreementReport::tier_type>, "\"interval\" or \"point\"."},
        {"n_a", kit::field<&AgreementReport::n_a>, "Units on tier A."},
        {"n_b", kit::field<&AgreementReport::n_b>, "Units on tier B."},
        {"n_matched", kit::field<&AgreementReport::n_matched>, "One-to-one matched pairs."},
        {"n_only_a", kit::field<&AgreementReport::n_only_a>, "Units of A without a partner (deletions)."},
        {"n_only_b", kit::field<&AgreementReport::n_only_b>, "Units of B without a partner (insertions)."},
        {"percent_label_agreement", kit::field<&AgreementReport::percent_label_agreement>,
         "Fraction (0 to 1) of matched pairs with equal labels; 0.0 when nothing matched."},
        {"cohen_kappa", kit::field<&AgreementReport::cohen_kappa>,
         "Cohen's kappa over the matched pairs' labels (1.0 when both sides use one same label "
         "throughout)."},
        {"mean_abs_boundary_diff", kit::field<&AgreementReport::mean_abs_boundary_diff>,
         "Mean absolute boundary difference of matched pairs, in seconds (interval starts and ends "
         "both count); 0.0 when nothing matched."},
        {"boundary_within_tolerance", kit::field<&AgreementReport::boundary_within_tolerance>,
         "Fraction of those boundary differences at most the tolerance."},
        {"boundary_tolerance_seconds", kit::field<&AgreementReport::boundary_tolerance_seconds>,
         "The tolerance used."},
        {"frame_percent_agreement", kit::field<&AgreementReport::frame_percent_agreement>,
         "Fraction of grid frames with equal labels (interval tiers; 0.0 for point tiers)."},
        {"frame_kappa", kit::field<&AgreementReport::frame_kappa>,
         "Cohen's kappa over the grid frames' labels (interval tiers; 0.0 for point tiers; 1.0 when "
         "every frame carries one same label on both sides)."},
        {"frame_step_seconds", kit::field<&AgreementReport::frame_step_seconds>,
         "The grid step used (for point tiers the step passed, although no frame is computed)."},
    },
    [](const AgreementReport& r) {
      // The part after "matched=" is not a fraction of a total: it gives the matched pairs, then
      // the units only on A, then those only on B. With 8 matched, 1 left over on A and 2 on B it
      // reads matched=8/1+2, which means 9 units on A and 10 on B. Rates are cut to three decimals
      // here, while the properties keep the full value.
      return fmt::format("AgreementReport(type={}, matched={}/{}+{}, label_agree={}, kappa={}, frame_kappa={})",
                         quoted(r.tier_type), r.n_matched, r.n_only_a, r.n_only_b,
                         fixed(r.percent_label_agreement, 3), fixed(r.cohen_kappa, 3), fixed(r.frame_kappa, 3));
    });

// The report property hands out its value through report_class, so that object has to be declared
// above this one. Because a read builds a new AgreementReport, two reads of the same pair give two
// distinct Python objects; compare their values, not their identity.
kit::Class<PairAgreement> pair_class(
    kit::Module::native, "PairAgreement",
    "The comparison of two annotators' copies of a tier.\n\nReturned by "
    "`Project.agreement_summary(...)`.",
    {
        {"annotator_a", kit::field<&PairAgreement::annotator_a>, "The first annotator (byte order)."},
        {"annotator_b", kit::field<&PairAgreement::annotator_b>, "The second annotator."},
        {"report", [](const PairAgreement& p) { return report_class.wrap(p.report).release(); },
         "A new AgreementReport holding a copy of the pair's report, on every read.", "AgreementReport"},
    },
    [](const PairAgreement& p) {
      // Of the nested report only the kappa over matched pairs is shown, not the one over grid
      // frames. A value of 0.5 ends the text with kappa=0.500.
      return fmt::format("PairAgreement({} vs {}, kappa={})", quoted(p.annotator_a), quoted(p.annotator_b),
                         fixed(p.report.cohen_kappa, 3));
    });

// ---- assignments ------------------------------------------------------------------------------

kit::Class<Assignment> assignment_class(
    kit::Module::native, "Assignment",
    "A campaign target given to one annotator.\n\nReturned by `Project.assignments(bundle_id)` and "
    "`Project.assignments_for_target(target_id)`.",
    kit::Class<Assignment>::fields<corpus::kAssignmentFields>(),
    kit::Class<Assignment>::repr_of<corpus::kAssignmentFields>(
        "Assignment(id={id}, target_id={target_id}, annotator={annotator}, role={role}, status={status})"));

// The string on the left of an entry is the Python name and the member pointer is the C++ source.
// Renaming a struct member therefore fails to compile here, whereas changing the string silently
// changes the Python interface. The assigned count is not a total: of 5 assignments with 2 done
// and 1 in progress, it reads 2.
kit::Class<AnnotatorProgress> annotator_progress_class(
    kit::Module::native, "AnnotatorProgress",
    "One annotator's assignments over the project, counted by status.\n\nReturned by "
    "`Project.assignment_progress()`.",
    {
        {"annotator", kit::field<&AnnotatorProgress::annotator>, "The annotator's name."},
        {"assigned", kit::field<&AnnotatorProgress::assigned>, "Assignments with status \"assigned\"."},
        {"in_progress", kit::field<&AnnotatorProgress::in_progress>, "Assignments with status \"in_progress\"."},
        {"done", kit::field<&AnnotatorProgress::done>, "Assignments with status \"done\"."},
    },
    [](const AnnotatorProgress& p) {
      // The repr puts done first, the reverse of the property order above. fmt fills the braces by
      // position, and the three counts are plain numbers, so swapping two arguments would still
      // compile and print wrong figures under the labels.
      return fmt::format("AnnotatorProgress(annotator={}, done={}, in_progress={}, assigned={})",
                         quoted(p.annotator), p.done, p.in_progress, p.assigned);
    });

// ---- citations pins ---------------------------------------------------------------------------

kit::Class<Citation> citation_class(
    kit::Module::native, "Citation",
    "The literature reference of an analysis that a bundle used.\n\nReturned by `Project.citations(bundle_id)`.",
    {
        {"processor_id", kit::field<&Citation::processor_id>,
         "The processor cited, equal to a `ProcessingRun.processor_id`."},
        {"reference", kit::field<&Citation::reference>, "Full reference text."},
        {"doi", kit::field<&Citation::doi>, "Bare DOI when one exists, else None."},
    },
    [](const Citation& c) {
      // The DOI can be absent, so quoted has to accept an optional value as well as plain text.
      // The full reference is left out of the repr and has to be read from its property.
      return fmt::format("Citation(processor_id={}, doi={})", quoted(c.processor_id), quoted(c.doi));
    });

// ---- concordance ------------------------------------------------------------------------------

kit::Class<ConcordanceSummary> summary_class(
    kit::Module::native, "ConcordanceSummary",
    "The bundle that a concordance built.\n\nReturned by `Project.build_concordance(...)`.",
    {
        {"bundle_id", kit::field<&ConcordanceSummary::bundle_id>, "The new bundle."},
        {"n_tokens", kit::field<&ConcordanceSummary::n_tokens>, "Intervals laid end to end."},
        {"duration_seconds", kit::field<&ConcordanceSummary::duration_seconds>, "Length of the new recording."},
        {"n_context_annotations", kit::field<&ConcordanceSummary::n_context_annotations>,
         "Intervals and points copied from the tokens' bundles."},
    },
    [](const ConcordanceSummary& s) {
      // Only the duration is rounded: 12.5 seconds prints as 12.500. Code that needs the exact
      // length should read duration_seconds instead of parsing this text.
      return fmt::format("ConcordanceSummary(bundle_id={}, n_tokens={}, duration_seconds={}, n_context_annotations={})",
                         s.bundle_id, s.n_tokens, fixed(s.duration_seconds, 3), s.n_context_annotations);
    });

// ---- criteria ---------------------------------------------------------------------------------

kit::Class<Criterion> criterion_class(
    kit::Module::native, "Criterion",
    "A stored criterion: a named rule that finds regions of interest for a target tier.\n\n"
    "Returned by `Project.criteria()`, `Project.get_criterion(id)`, `Project.set_criterion(...)` and "
    "`Project.promote_entry_to_criterion(...)`.",
    kit::Class<Criterion>::fields<vonel::criteria::kCriterionFields>(),
    kit::Class<Criterion>::repr_of<vonel::criteria::kCriterionFields>(
        "Criterion(name={name}, kind={kind}, target_tier={target_tier})"));

// ---- dense ------------------------------------------------------------------------------------

kit::Class<DerivedSignal> derived_signal_class(
    kit::Module::native, "DerivedSignal",
    "The registration row of the Parquet sidecar that holds a dense tier's data, written by the "
    "dense-tier methods.\n\nReturned by `Project.derived_signal(tier_id)`.",
    kit::Class<DerivedSignal>::fields<corpus::kDerivedSignalFields>(),
    kit::Class<DerivedSignal>::repr_of<corpus::kDerivedSignalFields>(
        "DerivedSignal(id={id}, tier_id={tier_id}, relative_path={relative_path}, n_frames={n_frames}, "
        "n_dims={n_dims}, dtype={dtype})"));

// ---- notebook ---------------------------------------------------------------------------------

kit::Class<NotebookEntry> notebook_entry_class(
    kit::Module::native, "NotebookEntry",
    "One lab-notebook note: an observation, measurement or decision about a kind of target.\n\n"
    "Returned by `Project.notebook_entries(...)` and `Project.get_notebook_entry(id)`.",
    kit::Class<NotebookEntry>::fields<corpus::kNotebookEntryFields>(),
    kit::Class<NotebookEntry>::repr_of<corpus::kNotebookEntryFields>(
        "NotebookEntry(id={id}, target_type={target_type}, kind={kind}, promoted={promoted_kind})"));

// ---- packages ---------------------------------------------------------------------------------

kit::Class<ExportSummary> export_summary_class(
    kit::Module::native, "ExportSummary",
    "An exported annotator package: what was written into it.\n\nReturned by "
    "`Project.export_annotator_package(...)`.",
    {
        {"annotator", kit::field<&ExportSummary::annotator>, "The annotator, as given."},
        {"path", kit::field<&ExportSummary::path>, "The package directory, as given."},
        {"bundles", kit::field<&ExportSummary::bundles>, "Bundles written into the package."},
        {"targets", kit::field<&ExportSummary::targets>, "Targets written."},
        {"assignments", kit::field<&ExportSummary::assignments>, "Assignments written."},
    },
    [](const ExportSummary& s) {
      // The package path is not part of the text, so two exports for one annotator with equal
      // counts print alike even when they went to different directories.
      return fmt::format("ExportSummary(annotator={}, bundles={}, targets={}, assignments={})", quoted(s.annotator),
                         s.bundles, s.targets, s.assignments);
    });

// The counts describe different things and need not agree. One matched bundle can bring in several
// tiers, and a tier can hold many annotations, so a low bundles_matched beside a high
// annotations_imported is normal.
kit::Class<ImportSummary> import_summary_class(
    kit::Module::native, "ImportSummary",
    "An imported annotator package: what it changed in the project.\n\nReturned by "
    "`Project.import_annotator_package(...)`.",
    {
        {"annotator", kit::field<&ImportSummary::annotator>, "The package's annotator (from its manifest)."},
        {"bundles_matched", kit::field<&ImportSummary::bundles_matched>,
         "Package bundles that found a project bundle of the same name."},
        {"tiers_imported", kit::field<&ImportSummary::tiers_imported>, "Per-annotator tiers filled."},
        {"annotations_imported", kit::field<&ImportSummary::annotations_imported>,
         "Interval and point annotations inserted."},
        {"assignments_marked_done", kit::field<&ImportSummary::assignments_marked_done>,
         "Assignments whose status became \"done\"."},
    },
    [](const ImportSummary& s) {
      // The two literals are joined into one format string, so the comma and space at the end of
      // the first are what separate the last two entries. The labels equal the property names, and
      // the five arguments must stay in the same order as the labels.
      return fmt::format(
          "ImportSummary(annotator={}, bundles_matched={}, tiers_imported={}, annotations_imported={}, "
          "assignments_marked_done={})",
          quoted(s.annotator), s.bundles_matched, s.tiers_imported, s.annotations_imported,
          s.assignments_marked_done);
    });

// ---- project annotations ----------------------------------------------------------------------

kit::Class<corpus::Tier> tier_class(
    kit::Module::native, "Tier",
    "One annotation tier of a bundle: its name, type, and place under a parent tier.",
    kit::Class<corpus::Tier>::fields<corpus::kTierFields>({
        {"type", [](const corpus::Tier& t) { return kit::str(t.type.text()).release(); }, nullptr, "str"},
    }),
    kit::Class<corpus::Tier>::repr_of<corpus::kTierFields>(
        "Tier(id={id}, name={name}, type={type}, bundle_id={bundle_id})"));

// The table's columns are joined by one computed property. Since duration_seconds is worked out
// from the two bounds when it is read, it cannot drift away from them: 1.25 to 1.75 gives 0.5. It
// is a plain floating-point difference without rounding or clamping, so 0.1 to 0.3 gives
// 0.19999999999999998, and an end before the start would give a negative number. In the repr the
// bounds are labelled start and end, not by their property names.
kit::Class<corpus::Interval> interval_class(
    kit::Module::native, "Interval", "One interval annotation: a labelled stretch of a tier's time line.",
    kit::Class<corpus::Interval>::fields<corpus::kIntervalFields>({
        {"duration_seconds",
         [](const corpus::Interval& i) { return kit::to_py(i.end_seconds - i.start_seconds).release(); },
         "end_seconds - start_seconds (computed, not stored).", "float", "end_seconds"},
    }),
    kit::Class<corpus::Interval>::repr_of<corpus::kIntervalFields>(
        "Interval(id={id}, tier_id={tier_id}, start={start_seconds}, end={end_seconds}, label={label})"));

// A point has one time and no duration, so the field table is enough and no computed property is
// added. The repr labels the instant time, but the slot, like the property, is time_seconds.
kit::Class<corpus::Point> point_class(
    kit::Module::native, "Point", "One point annotation: a labelled instant on a tier.",
    kit::Class<corpus::Point>::fields<corpus::kPointFields>(),
    kit::Class<corpus::Point>::repr_of<corpus::kPointFields>(
        "Point(id={id}, tier_id={tier_id}, time={time_seconds}, label={label})"));

// target_id identifies a row only together with target_kind, since ids of different kinds of rows
// can be equal. That is why the repr shows both, and why code following a reference has to look at
// the kind first.
kit::Class<corpus::Reference> reference_class(
    kit::Module::native, "Reference", "One reference annotation: a pointer to another corpus row.",
    kit::Class<corpus::Reference>::fields<corpus::kReferenceFields>(),
    kit::Class<corpus::Reference>::repr_of<corpus::kReferenceFields>(
        "Reference(id={id}, tier_id={tier_id}, target_kind={target_kind}, target_id={target_id})"));

// Python sees the name ProcessingRun, while the engine's record is called ProcessingRunRow. The
// processor_id shown here is the key that a Citation repeats, so the two can be joined on it.
// Changing either property name would break the wording of the Citation docs as well.
kit::Class<corpus::ProcessingRunRow> processing_run_class(
    kit::Module::native, "ProcessingRun",
    "One row of a bundle's provenance timeline: an analysis or import that ran on it.",
    kit::Class<corpus::ProcessingRunRow>::fields<corpus::kProcessingRunFields>(),
    kit::Class<corpus::ProcessingRunRow>::repr_of<corpus::kProcessingRunFields>(
        "ProcessingRun(id={id}, kind={kind}, processor_id={processor_id}, status={status})"));

// ---- project entities -------------------------------------------------------------------------

kit::Class<Bundle> bundle_class(
    kit::Module::native, "Bundle",
    "One recording of the project: a WAV file in `signals/original/` with its audio header.\n\n"
    "Returned by `Project.bundles()`.",
    kit::Class<Bundle>::fields<corpus::kBundleFields>(),
    kit::Class<Bundle>::repr_of<corpus::kBundleFields>(
        "Bundle(id={id}, name={name}, sample_rate={sample_rate}, channels={channels}, n_frames={n_frames})"));

// The repr shows only the id and the name, although the table may give the class more properties.
// Widening it means adding a slot whose name exists in the table.
kit::Class<Speaker> speaker_class(
    kit::Module::native, "Speaker",
    "A person who produced speech.\n\nReturned by `Project.speakers()` and `Project.get_speaker(id)`.",
    kit::Class<Speaker>::fields<corpus::kSpeakerFields>(),
    kit::Class<Speaker>::repr_of<corpus::kSpeakerFields>("Speaker(id={id}, name={name})"));

// As with Speaker, the repr is limited to the id and name. The name tells a reader which session
// it is, and the id is what `Project.get_session` takes.
kit::Class<Session> session_class(
    kit::Module::native, "Session",
    "A time-bounded block in which bundles were captured.\n\nReturned by `Project.sessions()` and "
    "`Project.get_session(id)`.",
    kit::Class<Session>::fields<corpus::kSessionFields>(),
    kit::Class<Session>::repr_of<corpus::kSessionFields>("Session(id={id}, name={name})"));

// This class can also be built from Python, through the constructor attached below, so its values
// do not have to come from the engine. The two levels belong together: a tone known to be 94 dB
// SPL and measured at -20 dB FS puts digital full scale at 114 dB SPL, which neither number tells
// alone.
kit::Class<Calibration> calibration_class(
    kit::Module::native, "Calibration",
    "A microphone calibration taken from a reference tone: the tone's known sound-pressure level "
    "and the level measured for it in dB re digital full scale.",
    {
        {"reference_spl_db", kit::field<&Calibration::reference_spl_db>,
         "SPL of the calibration tone, in dB SPL."},
        {"reference_db_fs", kit::field<&Calibration::reference_db_fs>,
         "Level measured for that tone, in dB FS."},
    },
    [](const Calibration& c) {
      // The labels repeat the constructor's parameter names in the same order, so the text reads
      // like the call that would build the object. Keep both in step when renaming either. The
      // levels go through shortest, not through the three-decimal form used for the agreement
      // rates.
      return fmt::format("Calibration(reference_spl_db={}, reference_db_fs={})",
                         shortest(c.reference_spl_db), shortest(c.reference_db_fs));
    });

// This is the body of the Python constructor. It takes exactly two numbers and does no range
// check, so any pair that converts to doubles reaches the record.
PyObject* new_calibration(kit::ArgsOf<kit::F64, kit::F64>& a) {
  auto [spl, db_fs] = a.take();
  // The record is filled by position and both members are floating-point levels. Swapping the
  // arguments, or the order of the members in Calibration, would compile without complaint and
  // exchange the sound-pressure level with the full-scale level.
  return calibration_class.wrap(Calibration{spl, db_fs}).release();
}
// Defining this constant is a way to run a statement while the library's globals are being
// initialised: the comma operator drops the result of set_constructor and yields true. Globals of
// one source file are initialised in the order they are written, so this must stay below
// calibration_class; placed above it, the call would act on an object not yet constructed.
const bool calibration_constructible =
    (calibration_class.set_constructor("(reference_spl_db, reference_db_fs)", new_calibration), true);

// The properties come from the field table, but the repr is written by hand because it shows
// something that is not a plain column: whether a calibration is present.
kit::Class<Instrument> instrument_class(
    kit::Module::native, "Instrument",
    "A capture instrument (microphone, interface) with its optional calibration.\n\nReturned by "
    "`Project.instruments()` and `Project.get_instrument(instrument_id)`.",
    kit::Class<Instrument>::fields<corpus::kInstrumentFields>(),
    [](const Instrument& i) {
      // Only the presence of the calibration is printed, not its levels, so an instrument without
      // one needs no special case. fmt writes the bool in lower case, as calibrated=true or
      // calibrated=false.
      return fmt::format("Instrument(id={}, name={}, calibrated={})", i.id, quoted(i.name),
                         i.calibration.has_value());
    });

// ---- project rubric ---------------------------------------------------------------------------

kit::Class<corpus::Rubric> rubric_class(
    kit::Module::native, "Rubric", "The project's annotation rubric: name, version and guidelines.",
    kit::Class<corpus::Rubric>::fields<corpus::kRubricFields>(),
    kit::Class<corpus::Rubric>::repr_of<corpus::kRubricFields>("Rubric(name={name}, version={version})"));

// The same class serves the current rubric's statuses and the ones stored in a published
// RubricVersion, so a change to its properties shows in both. The repr gives just the value, which
// is the text an annotation carries.
kit::Class<corpus::StatusDef> status_class(
    kit::Module::native, "StatusDef", "One annotation status that the rubric allows.",
    kit::Class<corpus::StatusDef>::fields<corpus::kStatusDefFields>(),
    kit::Class<corpus::StatusDef>::repr_of<corpus::kStatusDefFields>("StatusDef(value={value})"));

// Settings are keyed by tier name and not by tier id, so one object speaks for the tiers of that
// name in all bundles. The vocabulary is not part of it: closed_vocabulary says how strictly the
// list is applied, and the list itself comes from `Project.controlled_vocabulary`.
kit::Class<corpus::RubricTier> rubric_tier_class(
    kit::Module::native, "RubricTier", "The rubric's settings for every tier of one name.",
    {
        {"tier_name", kit::field<&corpus::RubricTier::tier_name>, "Tier name the settings apply to."},
        {"description", kit::field<&corpus::RubricTier::description>,
         "Guidelines for tiers of this name, or None."},
        {"closed_vocabulary", kit::field<&corpus::RubricTier::closed_vocabulary>,
         "True when labels outside the controlled vocabulary are refused."},
    },
    [](const corpus::RubricTier& t) {
      // The flag passes through kit::repr_text instead of going to fmt as a bool, so its spelling
      // is decided by the kit and not by fmt's lower-case true and false.
      return fmt::format("RubricTier(tier_name={}, closed_vocabulary={})", base::quoted(t.tier_name),
                         kit::repr_text(t.closed_vocabulary));
    });

// An entry does not show in its repr which tier name it belongs to; that is known from the call or
// the RubricTierSnapshot it came from. Code that gathers entries of several tier names should keep
// the name beside them, as equal values may occur under more than one.
kit::Class<corpus::VocabEntry> vocab_class(
    kit::Module::native, "VocabEntry", "One allowed label of a tier name's controlled vocabulary.",
    kit::Class<corpus::VocabEntry>::fields<corpus::kVocabEntryFields>(),
    kit::Class<corpus::VocabEntry>::repr_of<corpus::kVocabEntryFields>("VocabEntry(value={value})"));

// The three flags have to be read together. A tier name without entries gives has_vocabulary False
// but in_vocabulary True, so the latter alone does not prove that the label was found in a list. A
// label is refused only when closed is True and in_vocabulary is False; with an open vocabulary
// the same label is merely outside it.
kit::Class<corpus::LabelCheck> label_check_class(
    kit::Module::native, "LabelCheck", "How a label stands against a tier name's controlled vocabulary.",
    {
        {"has_vocabulary", kit::field<&corpus::LabelCheck::has_vocabulary>,
         "True when the tier name has at least one vocabulary entry."},
        {"closed", kit::field<&corpus::LabelCheck::closed>, "True when the vocabulary is closed."},
        {"in_vocabulary", kit::field<&corpus::LabelCheck::in_vocabulary>,
         "True when the label is in the vocabulary; also for an empty or absent label and when "
         "there is no vocabulary."},
    },
    [](const corpus::LabelCheck& c) {
      // All three values are bools, so fmt would accept them in any order. The arguments must
      // follow the labels, or the text would report one flag under the name of another.
      return fmt::format("LabelCheck(has_vocabulary={}, closed={}, in_vocabulary={})",
                         kit::repr_text(c.has_vocabulary), kit::repr_text(c.closed), kit::repr_text(c.in_vocabulary));
    });

// ---- quality ----------------------------------------------------------------------------------

kit::Class<QaReport> qa_class(
    kit::Module::native, "QaReport",
    "The quality findings of one tier.\n\nReturned by `Project.tier_qa(tier_id)`.",
    {
        {"tier_id", kit::field<&QaReport::tier_id>, "The tier examined."},
        {"n_annotations", kit::field<&QaReport::n_annotations>,
         "Its intervals or points (0 for reference and dense tiers)."},
        {"out_of_vocab", kit::field<&QaReport::out_of_vocab>,
         "Labels, not empty, outside the controlled vocabulary of the tier's name (0 without one)."},
        {"missing_label", kit::field<&QaReport::missing_label>, "Annotations without a label or with an empty one."},
        {"overlaps", kit::field<&QaReport::overlaps>,
         "Pairs of intervals sharing more than 1e-9 s (every pair counts); 0 for point tiers."},
    },
    [](const QaReport& r) {
      // The labels n and missing stand for n_annotations and missing_label. An empty label counts
      // as missing and not as out of vocabulary, so no annotation is in both counts. Overlaps
      // counts pairs, not intervals: three intervals that all overlap one another give 3, and four
      // give 6, so the figure can exceed n.
      return fmt::format("QaReport(tier_id={}, n={}, out_of_vocab={}, missing={}, overlaps={})", r.tier_id,
                         r.n_annotations, r.out_of_vocab, r.missing_label, r.overlaps);
    });

// The two lists are the two directions of one comparison. If the version had a and b and the
// rubric now has b and c, vocab_added holds c and vocab_removed holds a, while b is in neither; a
// renamed value thus shows up once in each. The affected count looks only at the current
// vocabulary, so it can be above zero with both lists empty, when labels were outside the
// vocabulary already.
kit::Class<TierImpact> impact_class(
    kit::Module::native, "TierImpact",
    "How the rubric change since a published version touches one tier name.\n\nReturned by "
    "`Project.rubric_impact(version)`.",
    {
        {"tier_name", kit::field<&TierImpact::tier_name>, "The tier name."},
        {"vocab_added", kit::field<&TierImpact::vocab_added>,
         "Current vocabulary values the version lacks, in current order (a new list on every read)."},
        {"vocab_removed", kit::field<&TierImpact::vocab_removed>,
         "The version's values no longer current, in its order (a new list on every read)."},
        {"affected_annotations", kit::field<&TierImpact::affected_annotations>,
         "Annotations of tiers of this name, over all bundles, outside the current vocabulary."},
    },
    [](const TierImpact& t) {
      // Both value lists are printed in full through the list form of quoted, so the text grows
      // with the size of the change. The last figure is a count of annotations, not of distinct
      // labels.
      return fmt::format("TierImpact(tier_name={}, added={}, removed={}, affected={})", quoted(t.tier_name),
                         quoted(t.vocab_added), quoted(t.vocab_removed), t.affected_annotations);
    });

// ---- rubric versions --------------------------------------------------------------------------

kit::Class<RubricTierSnapshot> tier_snapshot_class(
    kit::Module::native, "RubricTierSnapshot",
    "One rubric tier with its controlled vocabulary, as a published rubric version holds it.",
    {
        {"tier_name", kit::field<&RubricTierSnapshot::tier_name>, "Tier name the settings apply to."},
        {"description", kit::field<&RubricTierSnapshot::description>, "Guidelines for the tier name, or None."},
        {"closed_vocabulary", kit::field<&RubricTierSnapshot::closed_vocabulary>,
         "True when labels outside the vocabulary were refused."},
        {"vocab",
         [](const RubricTierSnapshot& t) { return kit::Class<VocabEntry>::wrap_all(t.vocab).release(); },
         "A new list of VocabEntry, by sort order, then value, on every read.", "list[VocabEntry]"},
    },
    [](const RubricTierSnapshot& t) {
      // For the vocabulary the text gives the number of entries, not the entries, so a tier with
      // 12 labels prints vocab=12 and one without a list prints vocab=0. The closed flag goes
      // straight to fmt and appears as lower-case true or false.
      return fmt::format("RubricTierSnapshot(tier_name={}, closed={}, vocab={})", quoted(t.tier_name),
                         t.closed_vocabulary, t.vocab.size());
    });

// Both list properties build their Python objects when read, so appending to v.tiers changes only
// that temporary list and the next read shows the snapshot unchanged. Keep the list in a variable
// when looping over it repeatedly. The tiers are wrapped through tier_snapshot_class, which
// therefore has to be declared first; the statuses are reached through the class template for
// StatusDef, without naming its object.
kit::Class<RubricVersion> rubric_version_class(
    kit::Module::native, "RubricVersion",
    "A published snapshot of the rubric.\n\nReturned by `Project.publish_rubric_version(...)`, "
    "`Project.rubric_versions()` and `Project.get_rubric_version(version)`.",
    {
        {"version", kit::field<&RubricVersion::version>, "The rubric version captured."},
        {"name", kit::field<&RubricVersion::name>, "The rubric's name at publication."},
        {"guidelines", kit::field<&RubricVersion::guidelines>, "The rubric's guidelines at publication, or None."},
        {"note", kit::field<&RubricVersion::note>, "The note given at publication, or None."},
        {"created_at", kit::field<&RubricVersion::created_at>, "Time of the (last) publication (UTC text)."},
        {"statuses",
         [](const RubricVersion& v) { return kit::Class<StatusDef>::wrap_all(v.statuses).release(); },
         "A new list of StatusDef, in the snapshot's order, on every read.", "list[StatusDef]"},
        {"tiers", [](const RubricVersion& v) { return tier_snapshot_class.wrap_all(v.tiers).release(); },
         "A new list of RubricTierSnapshot, by tier name, on every read.", "list[RubricTierSnapshot]"},
    },
    [](const RubricVersion& v) {
      // The tiers figure is the number of tier snapshots held. Statuses, note and publication time
      // are not shown, so publishing a version again with only a new note leaves this text the
      // same.
      return fmt::format("RubricVersion(version={}, name={}, tiers={})", v.version, quoted(v.name), v.tiers.size());
    });

// ---- targets ----------------------------------------------------------------------------------

kit::Class<Target> target_class(
    kit::Module::native, "Target",
    "A campaign target: the region [start_seconds, end_seconds) of a bundle that needs a kind of "
    "annotation work.\n\nReturned by `Project.targets(bundle_id)`, `Project.get_target(id)` and "
    "`Project.next_target(...)`.",
    kit::Class<Target>::fields<corpus::kTargetFields>(),
    kit::Class<Target>::repr_of<corpus::kTargetFields>(
        "Target(id={id}, bundle_id={bundle_id}, roi=[{start_seconds}, {end_seconds}], type={target_type}, "
        "status={status}, source={source})"));

// The total arrives as a figure of its own and is not added up here from the status counts. A new
// target status would therefore need its own member, an entry in this list and a place in the repr
// before Python could see it.
kit::Class<ProgressCounts> progress_class(
    kit::Module::native, "ProgressCounts",
    "A bundle's or the project's campaign targets counted by status.\n\nReturned by "
    "`Project.target_progress(bundle_id)` and `Project.project_target_progress()`.",
    {
        {"total", kit::field<&ProgressCounts::total>, "Every target."},
        {"unassigned", kit::field<&ProgressCounts::unassigned>, "Targets with status \"unassigned\"."},
        {"assigned", kit::field<&ProgressCounts::assigned>, "Targets with status \"assigned\"."},
        {"in_progress", kit::field<&ProgressCounts::in_progress>, "Targets with status \"in_progress\"."},
        {"done", kit::field<&ProgressCounts::done>, "Targets with status \"done\"."},
        {"flagged", kit::field<&ProgressCounts::flagged>, "Targets with status \"flagged\"."},
    },
    [](const ProgressCounts& c) {
      // The counts run from done back to unassigned, with flagged last, which differs from the
      // property order above. As all six are plain numbers matched by position, a change to the
      // format text has to be repeated in the argument list.
      return fmt::format("ProgressCounts(total={}, done={}, in_progress={}, assigned={}, unassigned={}, flagged={})",
                         c.total, c.done, c.in_progress, c.assigned, c.unassigned, c.flagged);
    });

}  // namespace
