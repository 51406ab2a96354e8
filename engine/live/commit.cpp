#include "live/commit.hpp"

#include <fmt/format.h>

#include <system_error>

#include "audio/audio.hpp"
#include "base/number_text.hpp"
#include "base/text.hpp"
#include "corpus/db.hpp"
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
  const fs::path destination = project.root() / relative;
  if (project.recording_path_taken(relative))
    throw EngineError::corpus("commit_recording: destination already exists: " + destination.string());

  int64_t bundle_id;
  bool moved = false;
  try {
    corpus::db::Transaction tx(project.conn());
    bundle_id = project.insert_bundle_row(name, relative, sample_rate, channels, n_frames, std::nullopt,
                                          std::nullopt, std::nullopt);
    corpus::ProcessingRunSpec run;
    run.bundle_id = bundle_id;
    run.kind = corpus::ProcessingRunKind::LiveRecording;
    run.processor_id = "vonel.live";
    run.parameters = std::string(parameters_json);
    project.record_processing_run(run);
    // The file moves in last, inside the transaction: a process killed before the commit leaves
    // it at a path that no row names, where the next recording or add takes its place.
    fs::rename(source, destination, ec);
    if (ec) throw EngineError::io(ec);
    moved = true;
    tx.commit();
  } catch (const EngineError& db_error) {
    // The database holds the bundle only while the file sits at the bundle's path.
    if (!moved) throw;
    std::error_code back;
    fs::rename(destination, source, back);
    if (!back) throw;
    stopped.consume();
    throw EngineError::corpus(fmt::format(
        "commit_recording failed: {}; additionally, rolling back the rename failed: {}. Recording "
        "is at {} (db not updated)",
        db_error.what(), EngineError::io(back).what(), destination.string()));
  }
  stopped.consume();
  fs::remove_all(stopped.dir(), ec);  // the recording is safe in the project either way
  return bundle_id;
}

std::string recording_parameters_json(std::string_view device, const LiveConfig& config,
                                      const StoppedSession& stopped) {
  return fmt::format(
      "{{\"device\":{},\"sample_rate\":{},\"channels\":{},\"duration_s\":{},"
      "\"analysis_window_ms\":{},\"analysis_hop_ms\":{},\"num_formants\":{},\"dropped_samples\":{}}}",
      base::quoted(device), config.sample_rate, config.channels,
      base::shortest(stopped.duration_seconds()), base::shortest(config.analysis_window_ms),
      base::shortest(config.analysis_hop_ms), config.num_formants, stopped.dropped_samples());
}

}  // namespace vonel::live
