// Concordance bundles: every interval of a named tier, across the project, whose label is one of
// a set, cut out of its recording and laid end to end with a fixed silence between tokens, as a
// new bundle. The new bundle carries a divider tier naming each token's source, and copies of the
// source bundles' interval and point annotations that fall inside a token, clipped and shifted
// onto the new timeline.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/project.hpp"

namespace vonel::io {

struct ConcordanceSummary {
  int64_t bundle_id = 0;               // the new bundle
  uint64_t n_tokens = 0;
  double duration_seconds = 0;         // samples written / sample rate
  uint64_t n_context_annotations = 0;  // intervals and points copied
};

// The divider tier's name: "⟨source⟩".
inline constexpr std::string_view kSourceTierName = "\xE2\x9F\xA8source\xE2\x9F\xA9";
// The longest recording a concordance builds: 2^30 samples (over 18 hours at 16 kHz; a 2 GiB
// 16-bit WAV data chunk, within the format's 4 GiB).
inline constexpr uint64_t kMaxConcordanceSamples = uint64_t{1} << 30;

// The silence between tokens when the caller names none.
inline constexpr double kDefaultConcordanceGapSeconds = 0.25;

// Builds the concordance bundle `dest_name` from the intervals of every bundle's tier `tier_name`
// (interval tiers only) whose label is one of `labels` (an empty list takes every interval, an
// unlabelled one too), with `gap_seconds` of silence between tokens. Every token is checked
// before anything is written (each must yield at least one sample; the recordings must share one
// sample rate; the result must stay within kMaxConcordanceSamples), and the bundle with its rows
// is written as one unit: a refusal while copying annotations leaves no bundle, no rows and no
// recording behind. A gap that is negative, NaN or infinite is refused.
ConcordanceSummary build_concordance(corpus::Project& project, std::string_view tier_name,
                                     const std::vector<std::string>& labels, std::string_view dest_name,
                                     double gap_seconds);

}  // namespace vonel::io
