// Tier QA and rubric impact from Python: the Project methods tier_qa and rubric_impact (their
// results, QaReport and TierImpact, are declared in records.cpp).

#include "agreement/tier_qa.hpp"
#include "bindings_project.hpp"

namespace {

KIT_FORWARD_PROJECT(tier_qa, vonel::agreement::tier_qa, "(tier_id)",
                    "Counts a tier's annotations, its labels outside the controlled vocabulary of its name "
                    "(open or closed), its missing labels and, for interval tiers, its overlapping interval "
                    "pairs.");

KIT_FORWARD_PROJECT(rubric_impact, vonel::agreement::rubric_impact, "(version)",
                    "Compares the current rubric with the published rubric `version`, per tier name in byte "
                    "order: vocabulary values added and removed since, and the annotations now outside the "
                    "current vocabulary. Names with no change and nothing outside are left out. Raises "
                    "RuntimeError when that version was never published.");

}  // namespace
