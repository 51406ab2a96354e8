// Running criteria on a bundle: the signals a rule names (pitch, intensity, dense numeric tiers),
// the intervals of the tiers it selects from, proposals on the preview tier "{target} (auto)"
// with the processing run that produced them, accepting or clearing those proposals, and campaign
// targets generated from a criterion's regions.
//
// Every operation that writes does so in one transaction: it happens whole or not at all, so a
// retry after a failure never duplicates or loses rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/project.hpp"
#include "criteria/criterion_store.hpp"
#include "criteria/expr.hpp"
#include "criteria/rule.hpp"

namespace vonel::criteria {

// "{target} (auto)": where the proposals for a target tier wait to be accepted.
std::string preview_tier_name(std::string_view target_tier);

// The named signals of a bundle. "f0" is the Boersma track (30 ms frames, 10 ms hop, 75-500 Hz)
// of the frames voiced at 0.45 or more; "intensity" the level in dB of 25 ms frames every 10 ms of
// the mono mixdown; any other name the continuous_numeric tier of that name, sample i placed at
// i / its sample rate. The audio is decoded once, and only when f0 or intensity is named.
expr::Signals signal_set(corpus::Project& project, int64_t bundle_id, const std::vector<std::string>& names);

// The intervals of the bundle's interval tier of that name, by start then id; none when the
// bundle has no tier of that name. A tier of another type is refused.
std::optional<std::vector<EvalInterval>> eval_intervals(corpus::Project& project, int64_t bundle_id,
                                                        std::string_view tier_name);

// Evaluates a structured criterion on the bundle, records a criterion_run processing run and
// replaces the preview tier's proposals with the new ones; returns their number. Run and
// proposals are written together: a run whose proposals cannot be written leaves nothing.
uint64_t run_criterion(corpus::Project& project, int64_t criterion_id, int64_t bundle_id);

// Records the processing run of one evaluation of the criterion on the bundle (whatever its kind)
// and returns its id.
int64_t record_criterion_run(corpus::Project& project, const Criterion& criterion, int64_t bundle_id);

// Replaces the proposals on the preview tier of `target_tier` (all points or all spans), each
// stamped with the run id when given; an empty list only clears an existing preview tier.
uint64_t set_proposals(corpus::Project& project, int64_t bundle_id, std::string_view target_tier,
                       const std::vector<Proposal>& proposals, std::optional<int64_t> processing_run_id);

// Removes the preview tier's proposals (the tier stays); returns how many there were.
uint64_t clear_proposals(corpus::Project& project, int64_t bundle_id, std::string_view target_tier);

// Copies the proposals onto the target tier (created with the preview's type when missing),
// through the ordinary annotation checks, then empties the preview; returns how many.
uint64_t accept_proposals(corpus::Project& project, int64_t bundle_id, std::string_view target_tier);

// Replaces the criterion's earlier targets on the bundle with one target per selected region;
// returns how many. Targets of other criteria and manual ones stay.
uint64_t generate_targets_from_criterion(corpus::Project& project, int64_t criterion_id, int64_t bundle_id);

}  // namespace vonel::criteria
