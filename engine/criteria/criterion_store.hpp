// The criterion store: the criterion record, criteria kept by name in the project's database,
// and the promotion of a lab-notebook entry into one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fields.hpp"
#include "corpus/project.hpp"

namespace vonel::criteria {

// A stored criterion rule.
struct Criterion {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::string kind;  // "structured" (a JSON rule) or "python" (run outside the engine)
  std::string body;
  std::string target_tier;
  std::string created_at;
  std::string updated_at;
};

// The fields of a criterion row, in column order (base/fields.hpp).
inline constexpr auto kCriterionFields = base::field_table(
    base::field("id", &Criterion::id, "Criterion id."),
    base::field("name", &Criterion::name, "Unique name."),
    base::field("description", &Criterion::description, "Description, or None."),
    base::field("kind", &Criterion::kind,
                "\"structured\" (a JSON rule) or \"python\" (a function body run outside this module)."),
    base::field("body", &Criterion::body, "The JSON rule, or the Python function body."),
    base::field("target_tier", &Criterion::target_tier, "The tier that accepted proposals go to."),
    base::field("created_at", &Criterion::created_at, "Creation timestamp (UTC text)."),
    base::field("updated_at", &Criterion::updated_at, "Last update timestamp (UTC text)."));

// Creates the criterion of that name, or replaces every field of an existing one but its id and
// created_at (an absent description clears the stored one); returns the stored row. The kind
// must be "structured" or "python"; a structured body must read as a rule document. A refusal
// writes nothing.
Criterion set_criterion(corpus::Project& project, std::string_view name,
                        const std::optional<std::string>& description, std::string_view kind,
                        std::string_view body, std::string_view target_tier);

// The criterion of that id; none when there is none.
std::optional<Criterion> get_criterion(corpus::Project& project, int64_t id);
// The same, for a caller that names the criterion to use: an unknown id is refused
// (EngineError::refused "no criterion with id {id}").
Criterion criterion_named_by(corpus::Project& project, int64_t id);
// Every criterion, by name.
std::vector<Criterion> criteria(corpus::Project& project);
// Removes the criterion; an unknown id does nothing. Targets still naming it make the database
// refuse the delete.
void delete_criterion(corpus::Project& project, int64_t id);

// Stores the criterion (without a description: the entry's text is not copied into it) and
// stamps the entry as promoted to "criterion" with the criterion's name, as one unit; returns the
// criterion. An unknown entry is refused before anything is written.
Criterion promote_entry_to_criterion(corpus::Project& project, int64_t entry_id, std::string_view name,
                                     std::string_view kind, std::string_view body, std::string_view target_tier);

}  // namespace vonel::criteria
