// Assignments from Python (Assignment and AnnotatorProgress are declared in records.cpp): the
// Project methods that give targets to annotators, list, edit and delete assignments and count progress.

#include "bindings_project.hpp"
#include "corpus/campaign.hpp"

namespace {

// Unlike the plain forwards below, this one gathers its arguments into one AssignmentSpec. The
// names at the end are the spec's fields and follow the order of the Python signature, so a new
// argument has to be added in both places.
KIT_FORWARD_PROJECT_FILL(add_assignment, vonel::corpus::Project::add_assignment,
                         "(target_id, annotator, *, role=None, status=None, seed=None, extra=None)",
                         "Assigns a target to an annotator and returns the new assignment's id.\n\n"
                         "`role` defaults to \"primary\" and `status` to \"assigned\"; `extra` is accepted and not "
                         "stored. An \"unassigned\" target becomes \"assigned\". An annotator holds at most one "
                         "assignment per target.",
                         vonel::corpus::AssignmentSpec, target_id, annotator, role, status, seed, extra);

// Takes a bundle id, where the next method takes a target id; both are integers to a Python
// caller, so a mix-up is not caught by type.
KIT_FORWARD_PROJECT(assignments, vonel::corpus::Project::assignments, "(bundle_id)",
                    "Every assignment of the bundle's targets, by target id, then id.");

KIT_FORWARD_PROJECT(assignments_for_target, vonel::corpus::Project::assignments_for_target, "(target_id)", "The target's assignments, by id.");

// Deleting may change the target's status as well, which the two edits below are not documented to
// do.
KIT_FORWARD_PROJECT(delete_assignment, vonel::corpus::Project::delete_assignment, "(id)",
                    "Deletes an assignment; an unknown id does nothing. A target that was merely "
                    "\"assigned\" goes back to \"unassigned\" when its last assignment goes.");

// Marking a target's last open assignment "done" therefore leaves the target as it was; a caller
// who wants it to follow must set it separately.
KIT_FORWARD_PROJECT(update_assignment_status, vonel::corpus::Project::update_assignment_status, "(id, status)",
                    "Sets an assignment's status (\"assigned\", \"in_progress\" or \"done\"); the target's "
                    "status is not changed.");

KIT_FORWARD_PROJECT(set_assignment_annotator, vonel::corpus::Project::set_assignment_annotator, "(id, annotator)",
                    "Hands an assignment to another annotator; a blank name is refused.");

// Byte order puts capitals before small letters, so "Zoe" comes before "adam".
KIT_FORWARD_PROJECT(assignment_progress, vonel::corpus::Project::assignment_progress, "()",
                    "Each annotator's assignments across the project counted by status, ordered by the "
                    "annotator's name (byte order).");

}  // namespace
