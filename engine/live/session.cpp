/*
 * Turns a checked configuration into a running consumer thread, and that thread into a finished
 * recording. LiveSession::start makes a fresh directory, opens the WAV file, builds five rings and
 * gives one end of each to the consumer's context; the other ends wait in State until the caller
 * takes them. The stop flag and the outcome are shared with the consumer, the dropped-sample
 * counter with the producer. stop(), the destructor and move assignment all wind the thread down
 * through State::finish, and the outcome is read after its join. The StoppedSession from stop() is
 * what discard() later takes.
 */
#include "live/session.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "base/path.hpp"
#include "corpus/project.hpp"
#include "error/error.hpp"
#include "live/consumer.hpp"
#include "live/recording_file.hpp"
#include "live/thread_name.hpp"

namespace vonel::live {

namespace {

[[noreturn]] void refuse(std::string text) { throw EngineError::corpus("live: " + std::move(text)); }

// Samples spanned by `ms` at `rate`, in 32-bit arithmetic.
float span_samples(float rate, float ms) { return rate * (ms / 1000.0f); }

// A random version-4 UUID in lower-case hexadecimal with hyphens.
std::string random_uuid() {
  std::random_device source;
  unsigned char b[16];
  for (int i = 0; i < 16; i += 4) {
    const uint32_t v = source();
    std::memcpy(b + i, &v, 4);
  }
  // The high four bits of byte 6 hold the version, so 0xAB becomes 0x4B. The top two bits of byte
  // 8 hold the variant, so 0xFF becomes 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the usual groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

void create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw EngineError::io(ec);
}

}  // namespace

void LiveConfig::validate() const {
  if (sample_rate == 0) refuse("sample_rate must be > 0");
  if (channels == 0) refuse("channels must be > 0");
  // The header stores a frame's bytes in 16 bits and a second's bytes in 32.
  const uint64_t frame_bytes = uint64_t{4} * channels;
  // The product is taken in 64 bits, so it cannot wrap before the comparison. 16383 channels make
  // 65532 bytes per frame and pass the first test; 16384 make 65536 and are refused.
  if (frame_bytes > UINT16_MAX || frame_bytes * sample_rate > UINT32_MAX)
    refuse("sample_rate and channels make frames or seconds longer than a WAV header can describe");
  // Written so that NaN fails too.
  if (!(analysis_window_ms > 0.0f) || !(analysis_hop_ms > 0.0f))
    refuse("analysis_window_ms and analysis_hop_ms must be > 0");
  const float rate = static_cast<float>(sample_rate);
  const float limit = static_cast<float>(kMaxAnalysisSamples);
  // Infinity passes the test for > 0 and is caught here. The bound has to hold before
  // analysis_plan() below turns the spans into integers. At 44100 Hz the longest window is about
  // 2176.9 ms.
  if (!(span_samples(rate, analysis_window_ms) <= limit) || !(span_samples(rate, analysis_hop_ms) <= limit))
    refuse(fmt::format("analysis_window_ms and analysis_hop_ms must be finite and span at most {} "
                       "samples",
                       kMaxAnalysisSamples));
  if (num_formants == 0) refuse("num_formants must be > 0");
  if (!(min_pitch_hz > 0.0f) || !(max_pitch_hz > 0.0f) || !std::isfinite(min_pitch_hz) ||
      !std::isfinite(max_pitch_hz))
    refuse("min_pitch_hz and max_pitch_hz must be finite and > 0");
  // At 44100 Hz a limit of 88200 Hz gives 0.5, which rounds to a lag of 1 and passes; a higher
  // limit can round to 0. A minimum pitch above the maximum is not refused here: pitch_usable() is
  // then false.
  if (analysis_plan(*this).lag_min == 0)
    refuse("max_pitch_hz must be at most twice the sample_rate (the shortest pitch period "
           "rounds to 0 samples)");
}

// With the defaults the window is 1323 samples, the hop 441, the lags 88 (from 88.2) and 588, and
// the chunk 4096. The highest pitch gives the shortest lag, hence the crossed names. A positive
// span that rounds to 0 samples is raised to 1.
AnalysisPlan analysis_plan(const LiveConfig& c) {
  const float rate = static_cast<float>(c.sample_rate);
  AnalysisPlan plan;
  plan.window = std::max<size_t>(1, base::round_to<size_t>(span_samples(rate, c.analysis_window_ms)));
  plan.hop = std::max<size_t>(1, base::round_to<size_t>(span_samples(rate, c.analysis_hop_ms)));
  plan.lag_min = base::round_to<size_t>(rate / c.max_pitch_hz);
  plan.lag_max = base::round_to<size_t>(rate / c.min_pitch_hz);
  plan.chunk_capacity = std::max<size_t>(4096, plan.window);
  return plan;
}

namespace {

// Empties one ring, handing each event to `handler` when there is one; returns how many.
template <class T, class F>
size_t drain_ring(RingReader<T>& ring, const F& handler) {
  size_t taken = 0;
  // One object is reused for the whole pass, so a handler's reference holds its event just until
  // the handler returns. The event has already left the ring when the handler runs; if the handler
  // throws, it is not delivered again.
  T event;
  while (ring.pop(event)) {
    ++taken;
    if (handler) handler(event);
  }
  return taken;
}

}  // namespace

// Events keep their order within a kind, not across kinds: a pitch event can reach its handler
// after a meter event with a later time.
size_t LiveResults::drain(const EventHandlers& h) {
  size_t taken = drain_ring(meter, h.on_meter);
  taken += drain_ring(pitch, h.on_pitch);
  taken += drain_ring(intensity, h.on_intensity);
  taken += drain_ring(formants, h.on_formants);
  return taken;
}

// Held through a unique_ptr so that its address survives moves of the LiveSession: the consumer
// thread writes to `outcome` through a plain pointer.
struct LiveSession::State {
  fs::path dir;
  LiveConfig config;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<uint64_t>> dropped = std::make_shared<std::atomic<uint64_t>>(0);
  std::optional<SampleProducer> producer;
  std::optional<LiveResults> results;
  std::thread consumer;
  ConsumerOutcome outcome;  // written by the consumer, read after the join

  // Stops the consumer once it has drained the ring; false when it was stopped before.
  bool finish() {
    // The session's own producer goes first, so push_samples() can queue nothing more once the
    // flag is up. A producer the caller has taken is not affected.
    producer.reset();
    stop->store(true, std::memory_order_release);
    // A thread is no longer joinable after its first join, which is how a second call is
    // recognised.
    if (!consumer.joinable()) return false;
    consumer.join();
    return true;
  }
};

LiveSession::LiveSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
LiveSession::LiveSession(LiveSession&&) noexcept = default;
LiveSession& LiveSession::operator=(LiveSession&& other) noexcept {
  if (this != &other) {
    // Destroying a State whose thread is still joinable would end the process, so the old session
    // is wound down before it is replaced.
    if (state_) state_->finish();
    state_ = std::move(other.state_);
  }
  return *this;
}
LiveSession::~LiveSession() {
  // The state is null after a move, and then there is nothing to stop.
  if (state_) state_->finish();
}

const fs::path& LiveSession::dir() const { return state_->dir; }
const LiveConfig& LiveSession::config() const { return state_->config; }

LiveSession LiveSession::start(const fs::path& project_root, const LiveConfig& config) {
  config.validate();
  auto state = std::make_unique<State>();
  state->config = config;
  // The recording is the only copy of a take until it is committed: it goes into the project's
  // own folder, never through a symbolic link to somewhere else (a missing folder is made).
  const auto refuse_linked = [&](std::string_view relative, bool made) {
    std::error_code ec;
    // The status is that of the link itself, so a link whose target is missing still counts as
    // present and is checked.
    const bool present = fs::exists(fs::symlink_status(project_root / relative, ec));
    if ((made || present) && !base::is_real_folder(project_root, relative))
      throw corpus::no_file_of("signals/", relative);
  };
  // Checked from the outside in and before anything is created, since create_directories would
  // follow a link. Missing folders pass at this point; the check after create_dirs() insists that
  // the folder exists.
  refuse_linked("signals", false);
  refuse_linked("signals/.in_progress", false);
  const fs::path in_progress = project_root / "signals" / ".in_progress";
  create_dirs(in_progress);
  refuse_linked("signals/.in_progress", true);
  state->dir = in_progress / random_uuid();
  create_dirs(state->dir);
  auto file = std::make_unique<RecordingFile>(state->dir / "audio.wav", config.sample_rate, config.channels);

  // Capacity counts samples, not frames: 96000 hold about 2.2 s of mono at 44100 Hz, and half that
  // in stereo. With a 10 ms hop, 256 slots hold 2.56 s of events per analysis kind before further
  // pushes fail.
  auto [raw_writer, raw_reader] = make_ring<float>(kRawRingCapacity);
  auto [meter_writer, meter_reader] = make_ring<MeterFrame>(kEventRingCapacity);
  auto [pitch_writer, pitch_reader] = make_ring<LivePitchFrame>(kEventRingCapacity);
  auto [intensity_writer, intensity_reader] = make_ring<LiveIntensityFrame>(kEventRingCapacity);
  auto [formants_writer, formants_reader] = make_ring<LiveFormantsFrame>(kEventRingCapacity);
  state->producer.emplace(std::move(raw_writer), state->dropped);
  state->results.emplace(LiveResults{std::move(meter_reader), std::move(pitch_reader),
                                     std::move(intensity_reader), std::move(formants_reader)});

  ConsumerCtx ctx{std::move(file),           std::move(raw_reader),      std::move(meter_writer),
                  std::move(pitch_writer),   std::move(intensity_writer), std::move(formants_writer),
                  state->stop,               config};
  // Stays valid when the unique_ptr is moved into the returned session, and finish() joins the
  // thread before the State is destroyed.
  ConsumerOutcome* outcome = &state->outcome;
  try {
    state->consumer = std::thread([ctx = std::move(ctx), outcome]() mutable {
      name_this_thread("vonel-live-consumer");
      run_consumer(std::move(ctx), *outcome);
    });
  } catch (const std::system_error& e) {
    refuse("spawn consumer thread: " + std::string(std::strerror(e.code().value())));
  }
  return LiveSession(std::move(state));
}

std::optional<SampleProducer> LiveSession::take_producer() {
  std::optional<SampleProducer> out = std::move(state_->producer);
  // Moving from an optional leaves it engaged with a moved-out value. The reset is what makes a
  // second take return none and lets push_samples() see that the producer is gone.
  state_->producer.reset();
  return out;
}

std::optional<LiveResults> LiveSession::take_results() {
  std::optional<LiveResults> out = std::move(state_->results);
  state_->results.reset();
  return out;
}

size_t LiveSession::push_samples(std::span<const float> samples) {
  if (!state_->producer) return samples.size();
  return state_->producer->push(samples);
}

StoppedSession LiveSession::stop() {
  State& s = *state_;
  // The join comes before any look at the outcome. It also happens when one of the refusals below
  // follows, so calling stop() again after such a failure reports an already stopped session.
  if (!s.finish()) refuse("session already stopped");
  if (s.outcome.failed) refuse("consumer thread panicked");
  if (s.outcome.write_error)
    refuse(fmt::format("writing {} failed: {}; it holds the first {} frames of the recording",
                       (s.dir / "audio.wav").string(), *s.outcome.write_error,
                       s.outcome.frames_in_file));
  // The drop count is a snapshot: a producer still held by the caller can raise the counter
  // afterwards without changing this result.
  return StoppedSession(s.dir, s.outcome.frames, s.dropped->load(std::memory_order_acquire),
                        s.config.sample_rate, s.config.channels);
}

void discard(StoppedSession& stopped) {
  if (!stopped.pending()) refuse("the recording was already committed or discarded");
  // Marked before the deletion, so that the recording stays taken when the removal throws.
  stopped.consume();
  std::error_code ec;
  fs::remove_all(stopped.dir(), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) throw EngineError::io(ec);
}

}  // namespace vonel::live
