// Tier agreement from Python: the Project methods compare_tiers and agreement_summary (their
// results, AgreementReport and PairAgreement, are declared in records.cpp).

#include "agreement/tier_agreement.hpp"
#include "bindings_project.hpp"

using vonel::agreement::AgreementParams;
using vonel::agreement::AgreementReport;

namespace {

// The two `{:.3f}` places stand in the order of the two fields listed last, boundary tolerance and
// then frame step, and the two orders must stay the same. Three decimals print 0.01 as 0.010, but
// would show a value under 0.0005 as 0.000. As for the grid limit, 2**27 is 134,217,728 frames, so
// a step of 0.01 s allows about 1.34 million seconds.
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

// Takes no settings; for another tolerance or step, call compare_tiers on each pair. The work
// grows with the square of the copies: 4 annotators give 6 comparisons, 10 give 45.
KIT_FORWARD_PROJECT(agreement_summary, vonel::agreement::agreement_summary, "(bundle_id, base_tier_name)",
                    "Compares, with the default settings, every pair of the bundle's per-annotator copies "
                    "of a tier: the tiers named `base_tier_name` followed by \" [annotator]\", as the "
                    "annotator-package import names them. Pairs come by annotator in byte order; fewer than "
                    "two copies give an empty list; the first comparison that fails raises.");

}  // namespace
