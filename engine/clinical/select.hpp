// Selection of the k-th smallest value, for the robust fits of the clinical measures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vonel::clinical::detail {

// The k-th smallest (from 0, k < keys.size()) of non-negative values that are not NaN, given as
// their bit patterns (which order as the values do); the same value that sorting would put at k.
// The keys are reordered.
double kth_smallest_nonnegative(std::vector<uint64_t>& keys, size_t k);

}  // namespace vonel::clinical::detail
