// Project methods for the rubric (statuses, tier settings, controlled vocabularies); the value
// classes Rubric, StatusDef, RubricTier, VocabEntry and LabelCheck are declared in records.cpp.

#include "bindings_project.hpp"
#include "corpus/project.hpp"
#include "kit/class.hpp"

namespace corpus = vonel::corpus;

namespace {

// A list of (value, description, sort_order) tuples.
using Entries = kit::List<kit::Tuple<kit::Text, kit::Opt<kit::Text>, kit::Id>>;

// Both setters use this to turn the Python tuples into the engine's record type. Order and
// duplicates pass through as given, and an empty list gives an empty vector, so judging the list
// is left to the engine.
template <class Record>
std::vector<Record> records(const Entries::type& entries) {
  std::vector<Record> out;
  out.reserve(entries.size());
  // The braces fill the record by position, so Record must start with value, description and
  // sort_order in that order. The tuple ("draft", None, 2) becomes a record with value "draft", no
  // description and sort order 2.
  for (const auto& [value, description, sort_order] : entries) out.push_back(Record{value, description, sort_order});
  return out;
}

// The default version shown to Python is read from a default-constructed Rubric, so the signature
// follows the engine's default when that changes.
KIT_FORWARD_PROJECT(set_rubric, vonel::corpus::Project::set_rubric, kit::params("(name, version={}, guidelines=None)", corpus::Rubric{}.version),
                    "Creates the project's rubric or replaces its name, version and guidelines; returns "
                    "the stored rubric.");

KIT_FORWARD_PROJECT(rubric, vonel::corpus::Project::rubric, "()",
                    "The project's rubric, or None when none is defined.");

KIT_FORWARD_PROJECT(rubric_statuses, vonel::corpus::Project::rubric_statuses, "()",
                    "The statuses annotations may carry, by sort order, then value.");

PyObject* set_rubric_statuses(kit::ArgsOf<Entries>& a) {
  auto project = bindings::use_project(a);
  auto [statuses] = a.take();
  // The whole list is converted before the engine is called once with it, so no status is handed
  // over singly.
  project->set_rubric_statuses(records<corpus::StatusDef>(statuses));
  Py_RETURN_NONE;
}
KIT_METHOD(Project, set_rubric_statuses, "(statuses) -> None",
           "Replaces the rubric's statuses with a list of (value, description, sort_order) "
           "tuples. Requires a rubric; a refused list leaves the old one in place.");

KIT_FORWARD_PROJECT(rubric_tier, vonel::corpus::Project::rubric_tier, "(tier_name)",
                    "The rubric's settings for a tier name, or None when it has none.");

// Omitted arguments do not mean "keep the old setting": leaving out closed on a closed tier name
// passes False and so opens it.
KIT_FORWARD_PROJECT(set_rubric_tier, vonel::corpus::Project::set_rubric_tier, "(tier_name, description=None, closed=False)",
                    "Creates or replaces the rubric's settings for a tier name (its vocabulary stays); "
                    "returns them. Requires a rubric.");

KIT_FORWARD_PROJECT(controlled_vocabulary, vonel::corpus::Project::controlled_vocabulary, "(tier_name)",
                    "The controlled vocabulary of a tier name, by sort order, then value.");

PyObject* set_controlled_vocabulary(kit::ArgsOf<kit::Text, Entries>& a) {
  auto project = bindings::use_project(a);
  auto [tier_name, entries] = a.take();
  // The tier name travels beside the list, because the tuples themselves do not carry it.
  project->set_controlled_vocabulary(tier_name, records<corpus::VocabEntry>(entries));
  Py_RETURN_NONE;
}
KIT_METHOD(Project, set_controlled_vocabulary, "(tier_name, entries) -> None",
           "Replaces the controlled vocabulary of a tier name with a list of (value, "
           "description, sort_order) tuples; a tier name without settings gets open ones. "
           "Requires a rubric; a refused list leaves the old one in place.");

// With the label left out the check runs on None, which LabelCheck reports as in the vocabulary.
KIT_FORWARD_PROJECT(label_check, vonel::corpus::Project::label_check, "(tier_name, label=None)",
                    "How a label stands against the controlled vocabulary of a tier name; writes nothing.");

}  // namespace
