// Tier agreement from Python: the value classes AgreementReport and PairAgreement, and the Project
// methods compare_tiers and agreement_summary.
#include <fmt/format.h>

#include "agreement/tier_agreement.hpp"
#include "bindings_project.hpp"
#include "error/format.hpp"

using vonel::agreement::AgreementParams;
using vonel::agreement::AgreementReport;
using vonel::agreement::PairAgreement;
using vonel::base::fixed;
using vonel::base::quoted;

namespace {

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
      return fmt::format("AgreementReport(type={}, matched={}/{}+{}, label_agree={}, kappa={}, frame_kappa={})",
                         quoted(r.tier_type), r.n_matched, r.n_only_a, r.n_only_b,
                         fixed(r.percent_label_agreement, 3), fixed(r.cohen_kappa, 3), fixed(r.frame_kappa, 3));
    });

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
      return fmt::format("PairAgreement({} vs {}, kappa={})", quoted(p.annotator_a), quoted(p.annotator_b),
                         fixed(p.report.cohen_kappa, 3));
    });

KIT_FORWARD_PROJECT_FILL(compare_tiers, vonel::agreement::compare_tiers,
                         "(bundle_id, tier_a_id, tier_b_id, *, boundary_tolerance_seconds={:.3f}, "
                         "frame_step_seconds={:.3f})",
                         "Compares two interval tiers or two point tiers of the bundle and returns an "
                         "AgreementReport.\n\nUnits are matched one to one, greedily: points nearest first, "
                         "intervals by largest overlap (intervals that only touch never match); matching has no "
                         "distance limit, the tolerance only counts boundary differences. Interval tiers are also "
                         "compared frame by frame on a grid of `frame_step_seconds` from time 0 to the last end. "
                         "Raises RuntimeError for tiers on another bundle or of different or other types, a "
                         "negative or NaN tolerance, a frame step that is not finite and above 0, or a grid of "
                         "more than 2**27 frames.",
                         AgreementParams, boundary_tolerance_seconds, frame_step_seconds);

KIT_FORWARD_PROJECT(agreement_summary, vonel::agreement::agreement_summary, "(bundle_id, base_tier_name)",
                    "Compares, with the default settings, every pair of the bundle's per-annotator copies "
                    "of a tier: the tiers named `base_tier_name` followed by \" [annotator]\", as the "
                    "annotator-package import names them. Pairs come by annotator in byte order; fewer than "
                    "two copies give an empty list; the first comparison that fails raises.");

}  // namespace
