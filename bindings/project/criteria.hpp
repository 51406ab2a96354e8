// The Criterion value class, for the bindings that return stored criteria.
#pragma once

#include "criteria/criterion_store.hpp"
#include "kit/class.hpp"

namespace bindings {

extern kit::Class<vonel::criteria::Criterion> criterion_class;

}  // namespace bindings
