#include "dsp/limits.hpp"

#include <fmt/format.h>

#include "error/error.hpp"

namespace vonel::dsp {

void check_buffer(size_t count, std::string_view what) {
  if (count > kMaxBufferValues)
    assertion_failed(fmt::format("{}: {} values exceed the limit of {}", what, count, kMaxBufferValues));
}

void check_frame_length(size_t length, std::string_view what, size_t limit) {
  if (length > limit)
    assertion_failed(fmt::format("{}: {} samples exceed the frame length limit of {}", what, length, limit));
}

}  // namespace vonel::dsp
