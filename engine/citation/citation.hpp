// The literature behind the analyses: a fixed table from the processor ids of analysis functions
// to the work that each method rests on, and the citations of one bundle's processing runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/project.hpp"

namespace vonel::citation {

struct Citation {
  std::string processor_id;
  std::string reference;           // the full reference on one line
  std::optional<std::string> doi;  // bare, without "doi:" or a resolver prefix
};

// The citation of exactly this processor id (byte-equal); none for every other id.
std::optional<Citation> citation_for(std::string_view processor_id);

// The cited processor ids, one line each, "id: authors (year)", in the table's order: what a
// caller records with a run for its analysis to be cited.
std::string cited_processors();

// One citation per cited processor among the bundle's processing runs, in the order of each
// processor's first run; processors without a citation leave nothing. The analysis functions
// record no runs: only runs that a caller records under a cited processor id are cited.
std::vector<Citation> citations(corpus::Project& project, int64_t bundle_id);

}  // namespace vonel::citation
