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

// One citation per cited processor among the bundle's processing runs, in the order of each
// processor's first run; processors without a citation leave nothing.
std::vector<Citation> citations(corpus::Project& project, int64_t bundle_id);

}  // namespace vonel::citation
