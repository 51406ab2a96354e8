// The Criterion value class: a stored criterion rule.
#include <fmt/format.h>

#include "error/format.hpp"
#include "project/criteria.hpp"

using vonel::corpus::Criterion;
using vonel::fmtx::quoted;

namespace bindings {

kit::Class<Criterion> criterion_class(
    kit::Module::native, "Criterion",
    "A stored criterion: a named rule that finds regions of interest for a target tier.\n\n"
    "Returned by `Project.promote_entry_to_criterion(...)`.",
    {
        {"id", kit::field<&Criterion::id>, "Criterion id."},
        {"name", kit::field<&Criterion::name>, "Unique name."},
        {"description", kit::field<&Criterion::description>, "Description, or None."},
        {"kind", kit::field<&Criterion::kind>,
         "\"structured\" (a JSON rule) or \"python\" (a function body run outside this module)."},
        {"body", kit::field<&Criterion::body>, "The JSON rule, or the Python function body."},
        {"target_tier", kit::field<&Criterion::target_tier>, "The tier that accepted proposals go to."},
        {"created_at", kit::field<&Criterion::created_at>, "Creation timestamp (UTC text)."},
        {"updated_at", kit::field<&Criterion::updated_at>, "Last update timestamp (UTC text)."},
    },
    [](const Criterion& c) {
      return fmt::format("Criterion(name={}, kind={}, target_tier={})", quoted(c.name), quoted(c.kind),
                         quoted(c.target_tier));
    });

}  // namespace bindings
