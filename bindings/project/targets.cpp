// Campaign targets from Python: the value classes Target and ProgressCounts, and the Project
// methods that add, list, step through, edit, delete, count and randomly assign targets.
#include <fmt/format.h>

#include "bindings_project.hpp"
#include "corpus/campaign.hpp"
#include "error/format.hpp"

using vonel::corpus::ProgressCounts;
using vonel::corpus::Target;
using vonel::base::quoted;
using vonel::base::shortest;

namespace {

kit::Class<Target> target_class(
    kit::Module::native, "Target",
    "A campaign target: the region [start_seconds, end_seconds) of a bundle that needs a kind of "
    "annotation work.\n\nReturned by `Project.targets(bundle_id)`, `Project.get_target(id)` and "
    "`Project.next_target(...)`.",
    {
        {"id", kit::field<&Target::id>, "Target id."},
        {"bundle_id", kit::field<&Target::bundle_id>, "Bundle the region lies on."},
        {"start_seconds", kit::field<&Target::start_seconds>, "Start of the region, in seconds."},
        {"end_seconds", kit::field<&Target::end_seconds>, "End of the region (excluded), in seconds."},
        {"target_type", kit::field<&Target::target_type>, "The kind of work, usually a tier name."},
        {"status", kit::field<&Target::status>,
         "\"unassigned\", \"assigned\", \"in_progress\", \"done\" or \"flagged\"."},
        {"source", kit::field<&Target::source>, "\"manual\" or \"criterion\"."},
        {"criterion_id", kit::field<&Target::criterion_id>, "The criterion that produced it, or None."},
        {"note", kit::field<&Target::note>, "Free note, or None."},
        {"created_at", kit::field<&Target::created_at>, "Creation timestamp (UTC text)."},
        {"updated_at", kit::field<&Target::updated_at>, "Last update timestamp (UTC text)."},
    },
    [](const Target& t) {
      return fmt::format("Target(id={}, bundle_id={}, roi=[{}, {}], type={}, status={}, source={})", t.id,
                         t.bundle_id, shortest(t.start_seconds), shortest(t.end_seconds), quoted(t.target_type),
                         quoted(t.status), quoted(t.source));
    });

kit::Class<ProgressCounts> progress_class(
    kit::Module::native, "ProgressCounts",
    "A bundle's or the project's campaign targets counted by status.\n\nReturned by "
    "`Project.target_progress(bundle_id)` and `Project.project_target_progress()`.",
    {
        {"total", kit::field<&ProgressCounts::total>, "Every target."},
        {"unassigned", kit::field<&ProgressCounts::unassigned>, "Targets with status \"unassigned\"."},
        {"assigned", kit::field<&ProgressCounts::assigned>, "Targets with status \"assigned\"."},
        {"in_progress", kit::field<&ProgressCounts::in_progress>, "Targets with status \"in_progress\"."},
        {"done", kit::field<&ProgressCounts::done>, "Targets with status \"done\"."},
        {"flagged", kit::field<&ProgressCounts::flagged>, "Targets with status \"flagged\"."},
    },
    [](const ProgressCounts& c) {
      return fmt::format("ProgressCounts(total={}, done={}, in_progress={}, assigned={}, unassigned={}, flagged={})",
                         c.total, c.done, c.in_progress, c.assigned, c.unassigned, c.flagged);
    });

kit::Ref optional_target(std::optional<Target> t) { return t ? target_class.wrap(std::move(*t)) : kit::none(); }

PyObject* add_target(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [bundle_id, start, end, target_type, status, source, criterion_id, note, extra] =
      a.take<kit::Id, kit::F64, kit::F64, kit::Text, kit::Opt<kit::Text>, kit::Opt<kit::Text>, kit::Opt<kit::Id>,
             kit::Opt<kit::Text>, kit::Opt<kit::Text>>();
  return kit::to_py(project->add_target(
                        {bundle_id, start, end, target_type, status, source, criterion_id, note, extra}))
      .release();
}
KIT_METHOD(Project, add_target,
           "(bundle_id, start_seconds, end_seconds, target_type, *, status=None, source=None, "
           "criterion_id=None, note=None, extra=None)",
           "Marks the region [start_seconds, end_seconds) of a bundle for work of kind `target_type` "
           "(usually a tier name) and returns the new target's id.\n\n"
           "`status` defaults to \"unassigned\" and `source` to \"manual\"; `criterion_id` links the "
           "target to the criterion that produced it; `extra` is JSON text, stored as given. Times "
           "must be finite with end after start.");

PyObject* targets(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [bundle_id] = a.take<kit::Id>();
  return target_class.wrap_all(project->targets(bundle_id)).release();
}
KIT_METHOD(Project, targets, "(bundle_id)",
           "The bundle's targets, in time order (start, then id); empty for an unknown bundle.");

PyObject* get_target(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [id] = a.take<kit::Id>();
  return optional_target(project->get_target(id)).release();
}
KIT_METHOD(Project, get_target, "(id)", "The target with this id, or None.");

PyObject* next_target(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [bundle_id, statuses] = a.take<kit::Id, kit::List<kit::Text>>();
  return optional_target(project->next_target(bundle_id, statuses)).release();
}
KIT_METHOD(Project, next_target, "(bundle_id, statuses)",
           "The first target of the bundle, in time order, whose status is one of `statuses`, or "
           "None.");

PyObject* delete_target(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [id] = a.take<kit::Id>();
  project->delete_target(id);
  Py_RETURN_NONE;
}
KIT_METHOD(Project, delete_target, "(id)",
           "Deletes a target together with its assignments; an unknown id does nothing.");

PyObject* update_target_status(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [id, status] = a.take<kit::Id, kit::Text>();
  project->update_target_status(id, status);
  Py_RETURN_NONE;
}
KIT_METHOD(Project, update_target_status, "(id, status)",
           "Sets a target's status (\"unassigned\", \"assigned\", \"in_progress\", \"done\" or "
           "\"flagged\"); its assignments are not touched.");

PyObject* set_target_note(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [id, note] = a.take<kit::Id, kit::Opt<kit::Text>>();
  project->set_target_note(id, note);
  Py_RETURN_NONE;
}
KIT_METHOD(Project, set_target_note, "(id, note=None)", "Sets a target's note, or clears it with None.");

PyObject* target_progress(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [bundle_id] = a.take<kit::Id>();
  return progress_class.wrap(project->target_progress(bundle_id)).release();
}
KIT_METHOD(Project, target_progress, "(bundle_id)", "The bundle's targets counted by status.");

PyObject* project_target_progress(kit::Args& a) {
  auto project = bindings::use_project(a);
  a.take<>();
  return progress_class.wrap(project->project_target_progress()).release();
}
KIT_METHOD(Project, project_target_progress, "()", "The targets of every bundle counted by status.");

PyObject* assign_targets_randomly(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [bundle_id, annotators, seed, role] = a.take<kit::Id, kit::List<kit::Text>, kit::Id, kit::Opt<kit::Text>>();
  return kit::to_py(project->assign_targets_randomly(bundle_id, annotators, seed, role)).release();
}
KIT_METHOD(Project, assign_targets_randomly, "(bundle_id, annotators, seed, *, role=None)",
           "Deals the bundle's unassigned targets over the roster `annotators` and returns how many "
           "were assigned.\n\n"
           "The targets, in time order, are shuffled by a SplitMix64 generator seeded with `seed` "
           "and dealt round-robin in roster order, so the same seed, roster and targets always give "
           "the same assignments. Each assignment records the seed and the role (default "
           "\"primary\") and moves its target to \"assigned\". A roster with a blank name is refused "
           "and a failure assigns nothing.");

}  // namespace
