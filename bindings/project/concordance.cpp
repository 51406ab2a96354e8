// Concordance bundles from Python: the value class ConcordanceSummary and the Project method
// build_concordance.
#include <fmt/format.h>

#include "io/concordance.hpp"
#include "bindings_project.hpp"
#include "error/format.hpp"

using vonel::io::ConcordanceSummary;
using vonel::base::fixed;

namespace {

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
      return fmt::format("ConcordanceSummary(bundle_id={}, n_tokens={}, duration_seconds={}, n_context_annotations={})",
                         s.bundle_id, s.n_tokens, fixed(s.duration_seconds, 3), s.n_context_annotations);
    });

KIT_FORWARD_PROJECT(build_concordance, vonel::io::build_concordance,
                    kit::params("(tier_name, labels, dest_name, gap_seconds={})",
                                vonel::io::kDefaultConcordanceGapSeconds),
                    "Builds a new bundle `dest_name` from every interval of the tiers named `tier_name`, on "
                    "every bundle, whose label is in `labels` (an empty list takes every interval): their "
                    "mono audio laid end to end with `gap_seconds` of silence between them, written as "
                    "16-bit PCM. The bundle gets a divider tier \"\u27e8source\u27e9\" naming each token's "
                    "bundle and source start, and copies of the interval and point annotations inside each "
                    "token, clipped and shifted onto the new timeline. Everything is checked before anything "
                    "is written, and the bundle is written whole or not at all. Raises RuntimeError when no "
                    "interval matches, the recordings differ in sample rate, a token yields no samples, the "
                    "gap is negative or not finite, or the result would exceed 2**30 samples.");

}  // namespace
