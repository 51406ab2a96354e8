// Assignments from Python: the value classes Assignment and AnnotatorProgress, and the Project
// methods that give targets to annotators, list, edit and delete assignments and count progress.
#include <fmt/format.h>

#include "bindings_project.hpp"
#include "corpus/campaign.hpp"
#include "error/format.hpp"

using vonel::corpus::AnnotatorProgress;
using vonel::corpus::Assignment;
using vonel::base::quoted;

namespace {

kit::Class<Assignment> assignment_class(
    kit::Module::native, "Assignment",
    "A campaign target given to one annotator.\n\nReturned by `Project.assignments(bundle_id)` and "
    "`Project.assignments_for_target(target_id)`.",
    {
        {"id", kit::field<&Assignment::id>, "Assignment id."},
        {"target_id", kit::field<&Assignment::target_id>, "The target assigned."},
        {"annotator", kit::field<&Assignment::annotator>, "The annotator's name, as given."},
        {"role", kit::field<&Assignment::role>, "\"primary\" or \"secondary\"."},
        {"status", kit::field<&Assignment::status>, "\"assigned\", \"in_progress\" or \"done\"."},
        {"seed", kit::field<&Assignment::seed>, "The seed of the random distribution that made it, or None."},
        {"created_at", kit::field<&Assignment::created_at>, "Creation timestamp (UTC text)."},
        {"updated_at", kit::field<&Assignment::updated_at>, "Last update timestamp (UTC text)."},
    },
    [](const Assignment& x) {
      return fmt::format("Assignment(id={}, target_id={}, annotator={}, role={}, status={})", x.id, x.target_id,
                         quoted(x.annotator), quoted(x.role), quoted(x.status));
    });

kit::Class<AnnotatorProgress> annotator_progress_class(
    kit::Module::native, "AnnotatorProgress",
    "One annotator's assignments over the project, counted by status.\n\nReturned by "
    "`Project.assignment_progress()`.",
    {
        {"annotator", kit::field<&AnnotatorProgress::annotator>, "The annotator's name."},
        {"assigned", kit::field<&AnnotatorProgress::assigned>, "Assignments with status \"assigned\"."},
        {"in_progress", kit::field<&AnnotatorProgress::in_progress>, "Assignments with status \"in_progress\"."},
        {"done", kit::field<&AnnotatorProgress::done>, "Assignments with status \"done\"."},
    },
    [](const AnnotatorProgress& p) {
      return fmt::format("AnnotatorProgress(annotator={}, done={}, in_progress={}, assigned={})",
                         quoted(p.annotator), p.done, p.in_progress, p.assigned);
    });

KIT_FORWARD_PROJECT_FILL(add_assignment, vonel::corpus::Project::add_assignment,
                         "(target_id, annotator, *, role=None, status=None, seed=None, extra=None)",
                         "Assigns a target to an annotator and returns the new assignment's id.\n\n"
                         "`role` defaults to \"primary\" and `status` to \"assigned\"; `extra` is accepted and not "
                         "stored. An \"unassigned\" target becomes \"assigned\". An annotator holds at most one "
                         "assignment per target.",
                         vonel::corpus::AssignmentSpec, target_id, annotator, role, status, seed, extra);

KIT_FORWARD_PROJECT(assignments, vonel::corpus::Project::assignments, "(bundle_id)",
                    "Every assignment of the bundle's targets, by target id, then id.");

KIT_FORWARD_PROJECT(assignments_for_target, vonel::corpus::Project::assignments_for_target, "(target_id)", "The target's assignments, by id.");

KIT_FORWARD_PROJECT(delete_assignment, vonel::corpus::Project::delete_assignment, "(id)",
                    "Deletes an assignment; an unknown id does nothing. A target that was merely "
                    "\"assigned\" goes back to \"unassigned\" when its last assignment goes.");

KIT_FORWARD_PROJECT(update_assignment_status, vonel::corpus::Project::update_assignment_status, "(id, status)",
                    "Sets an assignment's status (\"assigned\", \"in_progress\" or \"done\"); the target's "
                    "status is not changed.");

KIT_FORWARD_PROJECT(set_assignment_annotator, vonel::corpus::Project::set_assignment_annotator, "(id, annotator)",
                    "Hands an assignment to another annotator; a blank name is refused.");

KIT_FORWARD_PROJECT(assignment_progress, vonel::corpus::Project::assignment_progress, "()",
                    "Each annotator's assignments across the project counted by status, ordered by the "
                    "annotator's name (byte order).");

}  // namespace
