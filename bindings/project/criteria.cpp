// Criteria from Python: the Project methods that store, run and record criteria and handle their
// proposals (the Criterion class is declared in records.cpp).
#include <fmt/format.h>

#include "bindings_project.hpp"
#include "criteria/criterion_runs.hpp"
#include "criteria/criterion_store.hpp"

using vonel::criteria::Criterion;

// ---- Criterion methods of Project ----------------------------------------------------------------

namespace {

using vonel::criteria::Proposal;

// A hand-written binding, because the engine takes the description before the kind while Python
// has it last.
PyObject* set_criterion(kit::ArgsOf<kit::Text, kit::Text, kit::Text, kit::Text, kit::Opt<kit::Text>>& a) {
  auto project = bindings::use_project(a);
  auto [name, kind, body, target_tier, description] =
      a.take();
  // The order differs from the line above: name, description, kind, body, target_tier. All are
  // texts, and a text also converts to the optional description, so swapped arguments would still
  // compile.
  return kit::Class<Criterion>::wrap(vonel::criteria::set_criterion(*project, name, description, kind, body, target_tier))
      .release();
}
KIT_METHOD(Project, set_criterion, "(name, kind, body, target_tier, description=None) -> Criterion",
           "Creates the criterion `name`, or replaces every field of the one of that name (None clears "
           "its description), and returns it as stored.\n\n"
           "`kind` is \"structured\" (`body` is a JSON rule document, checked for its shape here) or "
           "\"python\" (`body` is a Python function body, stored as given). Accepted proposals go to "
           "`target_tier`.");

// An unknown id gives None here, so callers must test the result before they use it.
KIT_FORWARD_PROJECT(get_criterion, vonel::criteria::get_criterion, "(id)",
                    "The criterion with this id, or None.");

KIT_FORWARD_PROJECT(criteria, vonel::criteria::criteria, "()", "Every criterion, by name.");

KIT_FORWARD_PROJECT(delete_criterion, vonel::criteria::delete_criterion, "(id)",
                    "Deletes a criterion; an unknown id does nothing. Refused while targets name it.");

// The one-step way for structured criteria. A "python" criterion is evaluated by the caller
// instead, who uses record_criterion_run and then set_proposals.
KIT_FORWARD_PROJECT(run_criterion, vonel::criteria::run_criterion, "(id, bundle_id)",
                    "Evaluates a structured criterion on a bundle, records the run, and replaces the proposals "
                    "on the tier \"<target tier> (auto)\" with the new ones; returns their number. Run and "
                    "proposals are written together or not at all.");

// Writes only the run. The proposals follow in a separate call, so the two are not written
// together as they are by run_criterion.
PyObject* record_criterion_run(kit::ArgsOf<kit::Id, kit::Id>& a) {
  auto project = bindings::use_project(a);
  auto [criterion_id, bundle_id] = a.take();
  // The engine records a run from the whole criterion and not from its id, so the criterion is
  // loaded first, as it is stored at this moment.
  const Criterion c = vonel::criteria::criterion_named_by(*project, criterion_id);
  return kit::to_py(vonel::criteria::record_criterion_run(*project, c, bundle_id)).release();
}
KIT_METHOD(Project, record_criterion_run, "(criterion_id, bundle_id) -> int",
           "Records one evaluation of the criterion on the bundle as a processing run and returns its "
           "id, for criteria evaluated outside the engine; pass it to `set_proposals`.");

// Makes targets where run_criterion makes proposals, from the same kind of rule. Running it again
// replaces its own earlier targets, so they do not pile up.
KIT_FORWARD_PROJECT(generate_targets_from_criterion, vonel::criteria::generate_targets_from_criterion, "(criterion_id, bundle_id)",
                    "Replaces the criterion's earlier targets on the bundle with one target per region its rule "
                    "selects (source \"criterion\"); returns how many. Other targets stay.");

using ProposalKind = kit::Tuple<kit::F64, kit::Opt<kit::F64>, kit::Opt<kit::Text>>;

// Each item arrives as a ProposalKind tuple: a start, an optional end and an optional label.
PyObject* set_proposals(kit::ArgsOf<kit::Id, kit::Text, kit::List<ProposalKind>, kit::Opt<kit::Id>>& a) {
  auto project = bindings::use_project(a);
  auto [bundle_id, target_tier, items, run_id] =
      a.take();
  // Rebuilds the tuples as the engine's Proposal. The braces fill it by position, so its first
  // fields must stay start, end and label. (1.0, None, "a") becomes a point at 1.0 s, and (1.0,
  // 1.5, None) a span without a label.
  std::vector<Proposal> proposals;
  proposals.reserve(items.size());
  for (auto& [start, end, label] : items) proposals.push_back({start, end, std::move(label)});
  // Called for an empty list too, since that is how the old proposals are cleared. Without a run
  // id, run_id is empty and the proposals carry no run.
  return kit::to_py(vonel::criteria::set_proposals(*project, bundle_id, target_tier, proposals, run_id)).release();
}
KIT_METHOD(Project, set_proposals, "(bundle_id, target_tier, proposals, processing_run_id=None) -> int",
           "Replaces the proposals on the tier \"<target_tier> (auto)\" of the bundle with `proposals`, "
           "(start, end, label) tuples: an end of None makes a point, a number a span; all must be of "
           "one form. Each is stamped with `processing_run_id` when given. An empty list only clears. "
           "Returns the number written.");

// Takes the name of the target tier itself, without the " (auto)" ending, as do set_proposals and
// accept_proposals.
KIT_FORWARD_PROJECT(clear_proposals, vonel::criteria::clear_proposals, "(bundle_id, target_tier)",
                    "Removes the proposals of `target_tier` on the bundle and returns how many there were.");

// The last step after run_criterion or set_proposals. As the proposals are cleared once copied, a
// second call finds none left to copy.
KIT_FORWARD_PROJECT(accept_proposals, vonel::criteria::accept_proposals, "(bundle_id, target_tier)",
                    "Copies the proposals of `target_tier` onto that tier (checked against the rubric), then "
                    "clears them; returns how many. All are accepted or none.");

}  // namespace
