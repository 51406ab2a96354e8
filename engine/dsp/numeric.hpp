// The analyses' names for the shared numeric helpers of base/numeric.hpp.
#pragma once

#include "base/numeric.hpp"

namespace vonel::dsp {

using base::clamp;
using base::nan_max;
using base::nan_min;
using base::round_to;
using base::saturating_cast;

}  // namespace vonel::dsp
