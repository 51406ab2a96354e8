/*
 * Decides from rates and lengths alone whether a recording can become a speech model's input,
 * throwing an Ml error if not.
 */
#include "ml/speech_rate.hpp"

#include <fmt/format.h>

#include "base/number_text.hpp"
#include "dsp/limits.hpp"
#include "dsp/resample.hpp"
#include "error/error.hpp"

namespace vonel::ml {

void check_speech_rate(uint32_t from_hz, uint32_t to_hz, size_t samples, size_t resampled,
                       std::string_view model) {
  if (!dsp::upsampling_carries(from_hz, to_hz, kSpeechBandTopHz))
    throw EngineError::ml(fmt::format(
        "audio at {} Hz cannot carry speech for {}: its band ends at {} Hz, not above the {} Hz "
        "that speech needs (resampled to {} Hz it would gain samples, not speech)",
        from_hz, model, base::shortest(static_cast<double>(from_hz) / 2.0), base::shortest(kSpeechBandTopHz),
        to_hz));
  // Tested second, so audio that fails both checks gets the band error. A length equal to the
  // limit passes; `samples` only serves the message.
  if (resampled > dsp::kMaxBufferValues)
    throw EngineError::ml(fmt::format("audio of {} samples at {} Hz gives more than {} samples at {} Hz for {}",
                                      samples, from_hz, dsp::kMaxBufferValues, to_hz, model));
}

}  // namespace vonel::ml
