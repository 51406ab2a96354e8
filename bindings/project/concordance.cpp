// Concordance bundles from Python: the Project method build_concordance (its result,
// ConcordanceSummary, is declared in records.cpp).

#include "io/concordance.hpp"
#include "bindings_project.hpp"

namespace {

// kit::params writes the engine's constant into the signature, so the default shown to Python
// cannot drift from the one in the engine. Gaps lie only between tokens: 10 tokens of 0.5 s with a
// gap of 0.1 s last 5.0 + 9 * 0.1 = 5.9 s. The limit of 2**30 samples is about 18.6 hours at 16
// kHz, with the gaps counted in.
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
