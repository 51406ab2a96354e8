/*
 * Turns unusable sizes, durations and frequencies into refusals that name the offending parameter.
 * The checks keep no state and return nothing, so callers run them before allocating or rounding;
 * a count exactly at its limit passes.
 */
#include "dsp/limits.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/number_text.hpp"
#include "base/numeric.hpp"
#include "error/error.hpp"
#include "error/refusal.hpp"

namespace vonel::dsp {

void check_buffer(size_t count, std::string_view what) {
  if (count > kMaxBufferValues)
    throw EngineError::refused(fmt::format("{}: {} values exceed the limit of {}", what, count, kMaxBufferValues));
}

void check_frame_length(size_t length, std::string_view what, size_t limit) {
  if (length > limit)
    throw EngineError::refused(
        fmt::format("{}: {} samples exceed the frame length limit of {}", what, length, limit));
}

void check_grid_seconds(std::string_view where, std::string_view name, float seconds, float rate) {
  refusal::require_finite(where, name, seconds);
  // Zero and negative durations pass through here. At 16000 Hz, 0.00002 s is 0.32 samples, rounds
  // to 0 and is refused.
  if (seconds > 0.0f && base::round_to<size_t>(seconds * rate) == 0)
    refusal::refuse(where, name,
                    fmt::format("at least half a sample ({} s at {} Hz)", base::shortest(0.5 / rate),
                                base::shortest(rate)),
                    seconds);
}

void check_frequency(std::string_view where, std::string_view name, float hz) {
  // The negated test also catches NaN, which fails every comparison.
  if (!(hz >= 0.0f && std::isfinite(hz))) refusal::refuse(where, name, "a finite frequency of at least 0 Hz", hz);
}

}  // namespace vonel::dsp
