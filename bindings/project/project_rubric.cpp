// Project methods for the rubric (statuses, tier settings, controlled vocabularies) and the value
// classes Rubric, StatusDef, RubricTier, VocabEntry and LabelCheck.
#include <fmt/format.h>

#include "bindings_project.hpp"
#include "corpus/project.hpp"
#include "error/format.hpp"
#include "kit/class.hpp"

namespace base = vonel::base;
namespace corpus = vonel::corpus;

namespace {

const char* yes_no(bool v) { return v ? "true" : "false"; }

kit::Class<corpus::Rubric> rubric_class(
    kit::Module::native, "Rubric", "The project's annotation rubric: name, version and guidelines.",
    {
        {"id", kit::field<&corpus::Rubric::id>, "Rubric id (always 1)."},
        {"name", kit::field<&corpus::Rubric::name>, "Rubric name."},
        {"version", kit::field<&corpus::Rubric::version>, "Rubric version number."},
        {"guidelines", kit::field<&corpus::Rubric::guidelines>, "Free-text guidelines, or None."},
        {"created_at", kit::field<&corpus::Rubric::created_at>, "Creation timestamp (UTC)."},
        {"updated_at", kit::field<&corpus::Rubric::updated_at>, "Last update timestamp (UTC)."},
    },
    [](const corpus::Rubric& r) {
      return fmt::format("Rubric(name={}, version={})", base::quoted(r.name), r.version);
    });

kit::Class<corpus::StatusDef> status_class(
    kit::Module::native, "StatusDef", "One annotation status that the rubric allows.",
    {
        {"value", kit::field<&corpus::StatusDef::value>, "The status text as annotations carry it."},
        {"description", kit::field<&corpus::StatusDef::description>, "Description, or None."},
        {"sort_order", kit::field<&corpus::StatusDef::sort_order>, "Display order (ascending)."},
    },
    [](const corpus::StatusDef& s) { return fmt::format("StatusDef(value={})", base::quoted(s.value)); });

kit::Class<corpus::RubricTier> rubric_tier_class(
    kit::Module::native, "RubricTier", "The rubric's settings for every tier of one name.",
    {
        {"tier_name", kit::field<&corpus::RubricTier::tier_name>, "Tier name the settings apply to."},
        {"description", kit::field<&corpus::RubricTier::description>,
         "Guidelines for tiers of this name, or None."},
        {"closed_vocabulary", kit::field<&corpus::RubricTier::closed_vocabulary>,
         "True when labels outside the controlled vocabulary are refused."},
    },
    [](const corpus::RubricTier& t) {
      return fmt::format("RubricTier(tier_name={}, closed_vocabulary={})", base::quoted(t.tier_name),
                         yes_no(t.closed_vocabulary));
    });

kit::Class<corpus::VocabEntry> vocab_class(
    kit::Module::native, "VocabEntry", "One allowed label of a tier name's controlled vocabulary.",
    {
        {"value", kit::field<&corpus::VocabEntry::value>, "The label."},
        {"description", kit::field<&corpus::VocabEntry::description>, "Description, or None."},
        {"sort_order", kit::field<&corpus::VocabEntry::sort_order>, "Display order (ascending)."},
    },
    [](const corpus::VocabEntry& e) { return fmt::format("VocabEntry(value={})", base::quoted(e.value)); });

kit::Class<corpus::LabelCheck> label_check_class(
    kit::Module::native, "LabelCheck", "How a label stands against a tier name's controlled vocabulary.",
    {
        {"has_vocabulary", kit::field<&corpus::LabelCheck::has_vocabulary>,
         "True when the tier name has at least one vocabulary entry."},
        {"closed", kit::field<&corpus::LabelCheck::closed>, "True when the vocabulary is closed."},
        {"in_vocabulary", kit::field<&corpus::LabelCheck::in_vocabulary>,
         "True when the label is in the vocabulary; also for an empty or absent label and when "
         "there is no vocabulary."},
    },
    [](const corpus::LabelCheck& c) {
      return fmt::format("LabelCheck(has_vocabulary={}, closed={}, in_vocabulary={})",
                         yes_no(c.has_vocabulary), yes_no(c.closed), yes_no(c.in_vocabulary));
    });

// A list of (value, description, sort_order) tuples.
using Entries = kit::List<kit::Tuple<kit::Text, kit::Opt<kit::Text>, kit::Id>>;

template <class Record>
std::vector<Record> records(const Entries::type& entries) {
  std::vector<Record> out;
  out.reserve(entries.size());
  for (const auto& [value, description, sort_order] : entries) out.push_back(Record{value, description, sort_order});
  return out;
}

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
  project->set_rubric_statuses(records<corpus::StatusDef>(statuses));
  Py_RETURN_NONE;
}
KIT_METHOD(Project, set_rubric_statuses, "(statuses) -> None",
           "Replaces the rubric's statuses with a list of (value, description, sort_order) "
           "tuples. Requires a rubric; a refused list leaves the old one in place.");

KIT_FORWARD_PROJECT(rubric_tier, vonel::corpus::Project::rubric_tier, "(tier_name)",
                    "The rubric's settings for a tier name, or None when it has none.");

KIT_FORWARD_PROJECT(set_rubric_tier, vonel::corpus::Project::set_rubric_tier, "(tier_name, description=None, closed=False)",
                    "Creates or replaces the rubric's settings for a tier name (its vocabulary stays); "
                    "returns them. Requires a rubric.");

KIT_FORWARD_PROJECT(controlled_vocabulary, vonel::corpus::Project::controlled_vocabulary, "(tier_name)",
                    "The controlled vocabulary of a tier name, by sort order, then value.");

PyObject* set_controlled_vocabulary(kit::ArgsOf<kit::Text, Entries>& a) {
  auto project = bindings::use_project(a);
  auto [tier_name, entries] = a.take();
  project->set_controlled_vocabulary(tier_name, records<corpus::VocabEntry>(entries));
  Py_RETURN_NONE;
}
KIT_METHOD(Project, set_controlled_vocabulary, "(tier_name, entries) -> None",
           "Replaces the controlled vocabulary of a tier name with a list of (value, "
           "description, sort_order) tuples; a tier name without settings gets open ones. "
           "Requires a rubric; a refused list leaves the old one in place.");

KIT_FORWARD_PROJECT(label_check, vonel::corpus::Project::label_check, "(tier_name, label=None)",
                    "How a label stands against the controlled vocabulary of a tier name; writes nothing.");

}  // namespace
