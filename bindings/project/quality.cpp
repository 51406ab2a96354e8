// Tier QA and rubric impact from Python: the value classes QaReport and TierImpact, and the
// Project methods tier_qa and rubric_impact.
#include <fmt/format.h>

#include "agreement/tier_qa.hpp"
#include "bindings_project.hpp"
#include "error/format.hpp"

using vonel::agreement::QaReport;
using vonel::agreement::TierImpact;
using vonel::base::quoted;

namespace {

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
      return fmt::format("QaReport(tier_id={}, n={}, out_of_vocab={}, missing={}, overlaps={})", r.tier_id,
                         r.n_annotations, r.out_of_vocab, r.missing_label, r.overlaps);
    });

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
      return fmt::format("TierImpact(tier_name={}, added={}, removed={}, affected={})", quoted(t.tier_name),
                         quoted(t.vocab_added), quoted(t.vocab_removed), t.affected_annotations);
    });

PyObject* tier_qa(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [tier_id] = a.take<kit::Id>();
  return qa_class.wrap(vonel::agreement::tier_qa(*project, tier_id)).release();
}
KIT_METHOD(Project, tier_qa, "(tier_id)",
           "Counts a tier's annotations, its labels outside the controlled vocabulary of its name "
           "(open or closed), its missing labels and, for interval tiers, its overlapping interval "
           "pairs.");

PyObject* rubric_impact(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [version] = a.take<kit::Id>();
  return impact_class.wrap_all(vonel::agreement::rubric_impact(*project, version)).release();
}
KIT_METHOD(Project, rubric_impact, "(version)",
           "Compares the current rubric with the published rubric `version`, per tier name in byte "
           "order: vocabulary values added and removed since, and the annotations now outside the "
           "current vocabulary. Names with no change and nothing outside are left out. Raises "
           "RuntimeError when that version was never published.");

}  // namespace
