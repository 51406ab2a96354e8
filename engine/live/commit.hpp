// A stopped live recording becomes a bundle of the project, with a processing run that records
// how it was taken.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "corpus/project.hpp"
#include "live/session.hpp"

namespace vonel::live {

// Places <dir>/audio.wav at signals/original/<sanitised name>.wav and inserts the bundle (named
// exactly `name`, with the file's own sample rate, channels and frame count) and its
// live_recording processing run ("vonel.live", `parameters_json` as given) in one transaction
// (corpus/row_file.hpp); then removes the in-progress directory. Returns the bundle id.
//
// Refused, in this order: no frames captured, no audio.wav, a file that does not decode, a
// destination that a bundle names, a place outside signals/original/; the recording then stays
// where it was and stays pending. So it does when the placing or an insert fails: the
// in-progress file goes only after the commit.
int64_t commit_recording(corpus::Project& project, StoppedSession& stopped, std::string_view name,
                         std::string_view parameters_json);

// The parameters of a recording's processing run: a JSON object without spaces holding device
// (a JSON string), sample_rate, channels, duration_s, analysis_window_ms,
// analysis_hop_ms, num_formants and dropped_samples, in that order.
std::string recording_parameters_json(std::string_view device, const LiveConfig& config,
                                      const StoppedSession& stopped);

}  // namespace vonel::live
