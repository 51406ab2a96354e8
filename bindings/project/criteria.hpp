// The Criterion value class, for the bindings that return stored criteria.
#pragma once

#include "corpus/campaign.hpp"
#include "kit/class.hpp"

namespace bindings {

extern kit::Class<vonel::corpus::Criterion> criterion_class;

}  // namespace bindings
