// A live recording session: samples come in through a single-producer single-consumer ring (from
// the audio callback, or from push_samples), a consumer thread appends them to the in-progress
// WAV file signals/.in_progress/<uuid>/audio.wav and analyses them hop by hop into meter, pitch,
// intensity and formant events on four event rings, and the stopped recording is then committed
// into the project as a bundle (live/commit.hpp) or discarded.
//
// A driver (the Python binding) uses it like this:
//   LiveSession s = LiveSession::start(root, config);       // consumer thread running
//   LiveResults events = *s.take_results();                  // for the dispatch thread
//   SampleProducer feed = *s.take_producer();                // for the audio callback ...
//   s.push_samples(samples);                                 // ... or the test feed instead
//   StoppedSession done = s.stop();                          // drains, closes the file, joins
//   commit_recording(project, done, name, params) / discard(done);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "live/ring.hpp"

namespace vonel::live {

namespace fs = std::filesystem;

// The settings of one session. The defaults are those of a session started without arguments.
struct LiveConfig {
  size_t num_formants = 4;          // formants per analysis frame
  uint32_t sample_rate = 44100;     // Hz, of the input stream and of the WAV file
  float analysis_window_ms = 30.0f;
  float analysis_hop_ms = 10.0f;
  float min_pitch_hz = 75.0f;       // lowest pitch searched
  float max_pitch_hz = 500.0f;      // highest pitch searched
  uint16_t channels = 1;            // interleaved

  // Refuses (Corpus "live: ...") a configuration that the consumer could not analyse: in this
  // order the sample rate, the channels (and whether a WAV header can describe their frames and
  // seconds), the window and hop (positive, finite, at most
  // kMaxAnalysisSamples long), the formant count, then the pitch limits (positive, finite, and a
  // shortest lag of at least one sample).
  void validate() const;
};

// The longest analysis window or hop, in samples: as much audio as the raw ring holds.
inline constexpr size_t kRawRingCapacity = 96000;
inline constexpr size_t kMaxAnalysisSamples = kRawRingCapacity;
inline constexpr size_t kEventRingCapacity = 256;

// The consumer's sizes, fixed by the configuration (rounding halves away from zero, in 32-bit
// arithmetic, as the analysis itself does).
struct AnalysisPlan {
  size_t window = 1;          // samples, at least 1
  size_t hop = 1;             // samples, at least 1
  size_t lag_min = 0;         // round(sr / max_pitch_hz)
  size_t lag_max = 0;         // round(sr / min_pitch_hz)
  size_t chunk_capacity = 0;  // samples drained at most at once: max(4096, window)
  bool pitch_usable() const { return lag_min < lag_max && lag_max < window; }
};
AnalysisPlan analysis_plan(const LiveConfig& config);

// The events, each stamped with its time in seconds of recording.
struct MeterFrame {  // one per drained chunk holding a whole frame; time = end of the chunk
  double time_seconds = 0;
  float peak = 0;
  float rms = 0;
  float rms_db = 0;  // -200 for silence
};
struct LivePitchFrame {  // one per analysis when the lag range is usable; time = window centre
  double time_seconds = 0;
  float frequency_hz = 0;
  float voicing = 0;  // 0 to 1
};
struct LiveIntensityFrame {  // one per analysis
  double time_seconds = 0;
  float db = 0;  // dB re full scale, -200 for silence
};
struct LiveFormantsFrame {  // one per analysis whose formant fit gives a frame
  std::vector<float> frequencies;  // ascending
  std::vector<float> bandwidths;   // co-indexed
  double time_seconds = 0;
};

// What a dispatch pass does with each kind of event; an absent handler drops the events.
struct EventHandlers {
  std::function<void(const MeterFrame&)> on_meter;
  std::function<void(const LivePitchFrame&)> on_pitch;
  std::function<void(const LiveIntensityFrame&)> on_intensity;
  std::function<void(const LiveFormantsFrame&)> on_formants;
};

// The reading ends of the four event rings, for one dispatch thread.
struct LiveResults {
  RingReader<MeterFrame> meter;
  RingReader<LivePitchFrame> pitch;
  RingReader<LiveIntensityFrame> intensity;
  RingReader<LiveFormantsFrame> formants;

  // One pass: empties the meter ring, then pitch, intensity and formants, handing each event to
  // its handler. Returns the number of events taken (0: the pass found nothing).
  size_t drain(const EventHandlers& handlers);
};

// The writing end of the raw-sample ring, for the thread that delivers audio. push() neither
// blocks nor allocates, and counts every sample that does not fit into the session's
// dropped-sample counter.
class SampleProducer {
 public:
  SampleProducer(RingWriter<float> ring, std::shared_ptr<std::atomic<uint64_t>> dropped)
      : ring_(std::move(ring)), dropped_(std::move(dropped)) {}
  // Queues the interleaved samples that fit; returns the number dropped.
  size_t push(std::span<const float> samples) {
    const size_t lost = ring_.push(samples);
    if (lost > 0) dropped_->fetch_add(lost, std::memory_order_relaxed);
    return lost;
  }

 private:
  RingWriter<float> ring_;
  std::shared_ptr<std::atomic<uint64_t>> dropped_;
};

class StoppedSession;

class LiveSession {
 public:
  // Validates the configuration (before anything is created), creates
  // <project_root>/signals/.in_progress/<uuid>/ with audio.wav holding its header, the rings and
  // the counters, and starts the consumer thread. A failure after the directory was made leaves
  // it on disk.
  static LiveSession start(const fs::path& project_root, const LiveConfig& config);

  LiveSession(LiveSession&&) noexcept;
  LiveSession& operator=(LiveSession&&) noexcept;
  // An unstopped session is stopped quietly: the consumer drains the ring, closes the file with
  // its header up to date and is joined; the directory stays.
  ~LiveSession();

  const fs::path& dir() const;
  const LiveConfig& config() const;

  // The raw ring's writing end, once; none after it was taken or after stop().
  std::optional<SampleProducer> take_producer();
  // The event rings' reading ends, once.
  std::optional<LiveResults> take_results();

  // The test feed: queues samples through the session's own producer. Returns how many did not
  // fit (and counts them as dropped); with the producer taken, returns the input's length and
  // counts nothing.
  size_t push_samples(std::span<const float> samples);

  // Releases the producer, tells the consumer to finish, and joins it once it has drained every
  // sample queued before. Refused (Corpus) when already stopped, when the consumer failed, and
  // when writing the WAV file failed (the file then holds, readable, what was written).
  StoppedSession stop();

 private:
  struct State;
  explicit LiveSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A stopped recording, to be committed (live::commit_recording) or discarded. A refused commit
// that leaves the recording in its directory leaves it pending, so that it can be committed
// again (under another name) or discarded.
class StoppedSession {
 public:
  StoppedSession(fs::path dir, uint64_t frames_written, uint64_t dropped_samples,
                 uint32_t sample_rate, uint16_t channels)
      : dir_(std::move(dir)),
        frames_written_(frames_written),
        dropped_samples_(dropped_samples),
        sample_rate_(sample_rate),
        channels_(channels) {}

  const fs::path& dir() const { return dir_; }
  uint64_t frames_written() const { return frames_written_; }  // whole frames consumed
  uint64_t dropped_samples() const { return dropped_samples_; }
  uint32_t sample_rate() const { return sample_rate_; }
  uint16_t channels() const { return channels_; }
  double duration_seconds() const {
    return static_cast<double>(frames_written_) / static_cast<double>(sample_rate_);
  }
  // Whether commit or discard can still take it.
  bool pending() const { return pending_; }
  // Marks it taken: after a commit, a discard, or a commit that left the file elsewhere.
  void consume() { pending_ = false; }

 private:
  fs::path dir_;
  uint64_t frames_written_;
  uint64_t dropped_samples_;
  uint32_t sample_rate_;
  uint16_t channels_;
  bool pending_ = true;
};

// Deletes the recording's directory (already gone counts as done; another failure is Io). The
// recording is taken either way. Refused (Corpus) for one already taken.
void discard(StoppedSession& stopped);

}  // namespace vonel::live
