// Campaign targets from Python (Target and ProgressCounts are declared in records.cpp): the
// Project methods that add, list, step through, edit, delete, count and randomly assign targets.

#include "bindings_project.hpp"
#include "corpus/campaign.hpp"

namespace {

// Binds the life of a campaign target: it is added, found by id or time, dealt to annotators,
// moved between statuses and counted. Most calls forward their arguments to a Project member as
// they come; this one names TargetSpec and its fields, listed in the same order as the Python
// signature, so a new field has to go into both. Status is the shared thread: next_target selects
// by it, the progress calls count it, and assign_targets_randomly takes the unassigned ones.
KIT_FORWARD_PROJECT_FILL(add_target, vonel::corpus::Project::add_target,
                         "(bundle_id, start_seconds, end_seconds, target_type, *, status=None, source=None, "
                         "criterion_id=None, note=None, extra=None)",
                         "Marks the region [start_seconds, end_seconds) of a bundle for work of kind `target_type` "
                         "(usually a tier name) and returns the new target's id.\n\n"
                         "`status` defaults to \"unassigned\" and `source` to \"manual\"; `criterion_id` links the "
                         "target to the criterion that produced it; `extra` is JSON text, stored as given. Times "
                         "must be finite with end after start.",
                         vonel::corpus::TargetSpec, bundle_id, start_seconds, end_seconds, target_type, status, source, criterion_id, note, extra);

KIT_FORWARD_PROJECT(targets, vonel::corpus::Project::targets, "(bundle_id)",
                    "The bundle's targets, in time order (start, then id); empty for an unknown bundle.");

KIT_FORWARD_PROJECT(get_target, vonel::corpus::Project::get_target, "(id)",
                    "The target with this id, or None.");

// The order of `statuses` gives no priority. Asked for "done" and "flagged", it returns whichever
// matching target comes first in time.
KIT_FORWARD_PROJECT(next_target, vonel::corpus::Project::next_target, "(bundle_id, statuses)",
                    "The first target of the bundle, in time order, whose status is one of `statuses`, or "
                    "None.");

KIT_FORWARD_PROJECT(delete_target, vonel::corpus::Project::delete_target, "(id)",
                    "Deletes a target together with its assignments; an unknown id does nothing.");

// Since assignments stay, setting a target back to "unassigned" keeps its old ones and also makes
// it eligible for assign_targets_randomly again.
KIT_FORWARD_PROJECT(update_target_status, vonel::corpus::Project::update_target_status, "(id, status)",
                    "Sets a target's status (\"unassigned\", \"assigned\", \"in_progress\", \"done\" or "
                    "\"flagged\"); its assignments are not touched.");

KIT_FORWARD_PROJECT(set_target_note, vonel::corpus::Project::set_target_note, "(id, note=None)", "Sets a target's note, or clears it with None.");

KIT_FORWARD_PROJECT(target_progress, vonel::corpus::Project::target_progress, "(bundle_id)", "The bundle's targets counted by status.");

KIT_FORWARD_PROJECT(project_target_progress, vonel::corpus::Project::project_target_progress, "()", "The targets of every bundle counted by status.");

// With a roster of two and five unassigned targets, the round-robin gives the first annotator
// three and the second two. Reordering the roster changes who gets which target, even with the
// same seed.
KIT_FORWARD_PROJECT(assign_targets_randomly, vonel::corpus::Project::assign_targets_randomly, "(bundle_id, annotators, seed, *, role=None)",
                    "Deals the bundle's unassigned targets over the roster `annotators` and returns how many "
                    "were assigned.\n\n"
                    "The targets, in time order, are shuffled by a SplitMix64 generator seeded with `seed` "
                    "and dealt round-robin in roster order, so the same seed, roster and targets always give "
                    "the same assignments. Each assignment records the seed and the role (default "
                    "\"primary\") and moves its target to \"assigned\". A roster with a blank name is refused "
                    "and a failure assigns nothing.");

}  // namespace
