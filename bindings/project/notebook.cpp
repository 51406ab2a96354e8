// The lab notebook from Python: the NotebookEntry value class and the Project methods that add,
// list, edit and delete entries and promote them into criteria and rubric guidance.
#include <fmt/format.h>

#include "bindings_project.hpp"
#include "corpus/campaign.hpp"
#include "criteria/criterion_store.hpp"
#include "error/format.hpp"
#include "project/criteria.hpp"

using vonel::corpus::NotebookEntry;
using vonel::base::quoted;

namespace {

kit::Class<NotebookEntry> notebook_entry_class(
    kit::Module::native, "NotebookEntry",
    "One lab-notebook note: an observation, measurement or decision about a kind of target.\n\n"
    "Returned by `Project.notebook_entries(...)` and `Project.get_notebook_entry(id)`.",
    {
        {"id", kit::field<&NotebookEntry::id>, "Entry id."},
        {"target_type", kit::field<&NotebookEntry::target_type>, "What the note is about, usually a tier name."},
        {"kind", kit::field<&NotebookEntry::kind>, "\"observation\", \"measurement\" or \"decision\"."},
        {"text", kit::field<&NotebookEntry::text>, "The note."},
        {"measurement", kit::field<&NotebookEntry::measurement>, "The measurement behind the note, or None."},
        {"bundle_id", kit::field<&NotebookEntry::bundle_id>, "The bundle that prompted the note, or None."},
        {"promoted_kind", kit::field<&NotebookEntry::promoted_kind>,
         "None until promoted; then \"criterion\" or \"rubric_guidance\"."},
        {"promoted_ref", kit::field<&NotebookEntry::promoted_ref>,
         "The name of what the promotion produced (criterion or rubric tier), or None."},
        {"created_at", kit::field<&NotebookEntry::created_at>, "Creation timestamp (UTC text)."},
        {"updated_at", kit::field<&NotebookEntry::updated_at>, "Last update timestamp (UTC text)."},
    },
    [](const NotebookEntry& e) {
      return fmt::format("NotebookEntry(id={}, target_type={}, kind={}, promoted={})", e.id, quoted(e.target_type),
                         quoted(e.kind), quoted(e.promoted_kind));
    });

KIT_FORWARD_PROJECT_FILL(add_notebook_entry, vonel::corpus::Project::add_notebook_entry,
                         "(target_type, text, *, kind=None, measurement=None, bundle_id=None)",
                         "Records a note about `target_type` (usually a tier name) and returns its id.\n\n"
                         "`kind` is \"observation\" (the default), \"measurement\" or \"decision\"; `measurement` "
                         "describes a measurement behind the note; `bundle_id` names the bundle that prompted it. "
                         "A blank text is refused; the text is stored as given.",
                         vonel::corpus::NotebookEntrySpec, target_type, text, kind, measurement, bundle_id);

KIT_FORWARD_PROJECT(notebook_entries, vonel::corpus::Project::notebook_entries, "(target_type=None)",
                    "The notebook's entries, newest first; only those about `target_type` when given.");

KIT_FORWARD_PROJECT(get_notebook_entry, vonel::corpus::Project::get_notebook_entry, "(id)",
                    "The entry with this id, or None.");

KIT_FORWARD_PROJECT(update_notebook_entry, vonel::corpus::Project::update_notebook_entry, "(id, text, measurement=None)",
                    "Replaces an entry's text and measurement (None clears the measurement).");

KIT_FORWARD_PROJECT(delete_notebook_entry, vonel::corpus::Project::delete_notebook_entry, "(id)",
                    "Deletes an entry; what it was promoted into stays. An unknown id does nothing.");

KIT_FORWARD_PROJECT(promote_entry_to_criterion, vonel::criteria::promote_entry_to_criterion, "(entry_id, name, kind, body, target_tier)",
                    "Creates the criterion `name` (or overwrites the one of that name) from the arguments, "
                    "with no description, marks the entry as promoted to it, and returns the stored "
                    "Criterion. Both happen or neither.");

KIT_FORWARD_PROJECT(promote_entry_to_rubric_guidance, vonel::corpus::Project::promote_entry_to_rubric_guidance, "(entry_id)",
                    "Appends the entry's text as a new line of the rubric description of the tier name equal "
                    "to its target type (an open rubric tier is created when there is none) and marks the "
                    "entry as promoted to it. Requires a rubric; both happen or neither.");

}  // namespace
