#include "live/commit.hpp"

#include <fmt/format.h>

#include <system_error>

#include "audio/audio.hpp"
#include "base/json.hpp"
#include "base/number_text.hpp"
#include "corpus/row_file.hpp"
#include "error/error.hpp"

namespace vonel::live {

int64_t commit_recording(corpus::Project& project, StoppedSession& stopped, std::string_view name,
                         std::string_view parameters_json) {
  if (!stopped.pending())
    throw EngineError::corpus("live: the recording was already committed or discarded");
  if (stopped.frames_written() == 0)
    throw EngineError::corpus("commit_recording: no audio captured (frames_written = 0)");
  const fs::path source = stopped.dir() / "audio.wav";
  std::error_code ec;
  if (!fs::exists(source, ec))
    throw EngineError::corpus("commit_recording: source WAV not found: " + source.string());

  uint32_t sample_rate;
  uint16_t channels;
  uint64_t n_frames;
  {
    const audio::Audio decoded = audio::Audio::from_wav_path(source);
    sample_rate = decoded.sample_rate;
    channels = decoded.channels;
    n_frames = decoded.n_frames();
  }

  const std::string relative = "signals/original/" + corpus::sanitize_filename(name) + ".wav";
  corpus::RowFile file(project, corpus::ProjectFolder::Recordings, relative);
  if (file.taken())
    throw EngineError::corpus("commit_recording: destination already exists: " + file.destination().string());
  // The recording takes a second name beside its place; the in-progress file stays until the
  // commit has made the bundle count, so a process killed on the way loses no take: the file it
  // may have renamed into place without a row is set aside by the next one placed there.
  file.link_from(source);
  const int64_t bundle_id = corpus::commit_with_file(project, file, [&] {
    const int64_t id = project.insert_bundle_row(name, file.relative(), sample_rate, channels, n_frames, std::nullopt,
                                                 std::nullopt, std::nullopt);
    corpus::ProcessingRunSpec run;
    run.bundle_id = id;
    run.kind = corpus::ProcessingRunKind::LiveRecording;
    run.processor_id = "vonel.live";
    run.parameters = std::string(parameters_json);
    project.record_processing_run(run);
    return id;
  });
  stopped.consume();
  fs::remove_all(stopped.dir(), ec);  // the recording is safe in the project either way
  return bundle_id;
}

std::string recording_parameters_json(std::string_view device, const LiveConfig& config,
                                      const StoppedSession& stopped) {
  return fmt::format(
      "{{\"device\":{},\"sample_rate\":{},\"channels\":{},\"duration_s\":{},"
      "\"analysis_window_ms\":{},\"analysis_hop_ms\":{},\"num_formants\":{},\"dropped_samples\":{}}}",
      base::json_string(device), config.sample_rate, config.channels,
      base::shortest(stopped.duration_seconds()), base::shortest(config.analysis_window_ms),
      base::shortest(config.analysis_hop_ms), config.num_formants, stopped.dropped_samples());
}

}  // namespace vonel::live
