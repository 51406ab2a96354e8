// The lab notebook from Python: the Project methods that add,
// list, edit and delete entries and promote them into criteria and rubric guidance.

#include "bindings_project.hpp"
#include "corpus/campaign.hpp"
#include "criteria/criterion_store.hpp"

namespace {

// Notebook entries are written, read and edited through Project, and can then be promoted into a
// criterion or into rubric guidance, which live on independently of the entry. The last macro
// arguments name the spec's fields in the order of the signature text, so the two lists must
// change together.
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

// Leaving out `measurement` counts as None, so a caller who only corrects the text must pass the
// present measurement again or lose it.
KIT_FORWARD_PROJECT(update_notebook_entry, vonel::corpus::Project::update_notebook_entry, "(id, text, measurement=None)",
                    "Replaces an entry's text and measurement (None clears the measurement).");

KIT_FORWARD_PROJECT(delete_notebook_entry, vonel::corpus::Project::delete_notebook_entry, "(id)",
                    "Deletes an entry; what it was promoted into stays. An unknown id does nothing.");

// The criterion's content comes from the arguments, not from the entry's text. Overwriting a
// criterion of the same name also drops its description.
KIT_FORWARD_PROJECT(promote_entry_to_criterion, vonel::criteria::promote_entry_to_criterion, "(entry_id, name, kind, body, target_tier)",
                    "Creates the criterion `name` (or overwrites the one of that name) from the arguments, "
                    "with no description, marks the entry as promoted to it, and returns the stored "
                    "Criterion. Both happen or neither.");

// An entry about "vowels" adds its line to the rubric tier "vowels". Writing both together keeps
// an entry from being marked as promoted when its guidance was never stored.
KIT_FORWARD_PROJECT(promote_entry_to_rubric_guidance, vonel::corpus::Project::promote_entry_to_rubric_guidance, "(entry_id)",
                    "Appends the entry's text as a new line of the rubric description of the tier name equal "
                    "to its target type (an open rubric tier is created when there is none) and marks the "
                    "entry as promoted to it. Requires a rubric; both happen or neither.");

}  // namespace
