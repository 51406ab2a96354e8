#include "dsp/limits.hpp"

#include <fmt/format.h>

#include "error/error.hpp"

namespace vonel::dsp {

void check_buffer(size_t count, std::string_view what) {
  if (count > kMaxBufferValues)
    assertion_failed(fmt::format("{}: {} values exceed the limit of {}", what, count, kMaxBufferValues));
}

}  // namespace vonel::dsp
