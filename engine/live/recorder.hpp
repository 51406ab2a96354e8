// One live recording from an input device, as a caller drives it: created (the session records
// and analyses, nothing opened yet), running (an input stream feeds it), stopped (the recording
// waits to be committed or discarded). The events go to whoever took the session's results.
//
//   Recorder r = Recorder::create(root, config, "default", std::nullopt);
//   LiveResults events = r.take_results();   // for the thread that hands events on
//   r.start();                                // opens the device
//   r.stop();                                 // capture stopped, consumer drained and joined
//   int64_t bundle = r.commit(project);       // or r.discard()
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "corpus/project.hpp"
#include "live/audio_device.hpp"
#include "live/session.hpp"

namespace vonel::live {

// The device of a session started without naming one: the host's default input.
inline constexpr const char* kDefaultDevice = "default";

// "recording_{}" with the whole seconds since 1970-01-01 UTC (0 for an earlier clock).
std::string default_recording_name(std::time_t now);

// A pitch frame counts as voiced from this voicing on; a NaN voicing is unvoiced.
inline constexpr float kVoicedFrom = 0.45f;
inline bool voiced(float voicing) { return voicing >= kVoicedFrom; }

class Recorder {
 public:
  enum class State { created, running, stopped };

  // Starts the session (its consumer thread) under the project root; a configuration the
  // session refuses is an EngineError. `name` defaults to default_recording_name of now.
  static Recorder create(const std::filesystem::path& project_root, const LiveConfig& config,
                         std::string device, std::optional<std::string> name);

  // A moved-from recorder owns nothing: its destruction stops and deletes nothing.
  Recorder(Recorder&&) noexcept;
  Recorder& operator=(Recorder&&) = delete;
  // Stops what still runs, capture first, then the consumer. The in-progress directory stays,
  // unless the session was never fed (see end()).
  ~Recorder();

  // The event rings' reading ends, once (none afterwards).
  std::optional<LiveResults> take_results();

  // Opens the device and starts capture; does nothing while running. Refused (LiveError) after
  // stop(), once a start has failed ("engine session has no producer (already started)"), for a
  // device that is not there, and when the stream cannot be built or started.
  void start();

  // Stops capture, then the consumer (which drains every queued sample and closes the file).
  // Does nothing once stopped. The consumer's failure is thrown, and leaves no recording.
  void stop();

  // Commits the stopped recording as a bundle named after the session; returns its id. A commit
  // refused with the recording left in place keeps it for another commit or a discard.
  int64_t commit(corpus::Project& project);
  // Deletes the stopped recording.
  void discard();

  // What the end of the process does to a session that may never be destroyed: stop(), then a
  // recording that was never fed (never started, no sample queued) is deleted, as destruction
  // deletes it. A recording that was fed stays in its in-progress directory, a complete file: it
  // may be the only copy of a take.
  void end();

  // The test feed, before start(): queues samples into the raw ring; returns how many did not fit.
  size_t push_samples(std::span<const float> samples);

  State state() const { return state_; }
  const std::string& device() const { return device_; }
  const std::string& name() const { return name_; }
  const LiveConfig& config() const { return config_; }
  const std::filesystem::path& in_progress_dir() const { return dir_; }
  // Of the stopped recording; 0 while there is none.
  uint64_t frames_written() const;
  uint64_t dropped_samples() const;
  double duration_seconds() const;

 private:
  Recorder(LiveSession session, LiveConfig config, std::string device, std::string name);
  // The stopped recording that commit or discard can take; refuses `message` when there is none.
  StoppedSession& pending(const char* message);
  // Deletes the in-progress directory of a session that was never fed; nothing else.
  void remove_if_never_fed() noexcept;

  State state_ = State::created;
  bool fed_ = false;  // started, or samples queued: the recording may hold audio
  std::optional<LiveSession> session_;
  std::unique_ptr<CaptureStream> capture_;
  std::optional<StoppedSession> stopped_;
  LiveConfig config_;
  std::string device_;
  std::string name_;
  std::filesystem::path dir_;
};

}  // namespace vonel::live
