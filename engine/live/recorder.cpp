/*
 * Drives one recording through created, running and stopped. start() takes the session's sample
 * producer and wraps it in the sink of a capture stream, stop() turns the live session into a
 * stopped recording, and commit() or discard() uses that up. Before start(), push_samples() can
 * feed the same session directly. fed_ records whether audio may have gone in, and decides if
 * destruction and end() may delete the directory.
 */
#include "live/recorder.hpp"

#include <utility>

#include <fmt/format.h>

#include "live/commit.hpp"

namespace vonel::live {

namespace {

[[noreturn]] void refuse(const std::string& message) {
  throw LiveError(message);
}

}  // namespace

std::string default_recording_name(std::time_t now) {
  return fmt::format("recording_{}", now > 0 ? static_cast<int64_t>(now) : 0);
}

Recorder Recorder::create(const std::filesystem::path& project_root, const LiveConfig& config,
                          std::string device, std::optional<std::string> name) {
  LiveSession session = LiveSession::start(project_root, config);
  return Recorder(std::move(session), config, std::move(device),
                  name ? std::move(*name) : default_recording_name(std::time(nullptr)));
}

// dir_ reads the member session_, since the parameter has been moved from by then; session_ must
// stay declared before dir_. The copy of the path outlives the session, which stop() gives up.
Recorder::Recorder(LiveSession session, LiveConfig config, std::string device, std::string name)
    : session_(std::move(session)),
      config_(config),
      device_(std::move(device)),
      name_(std::move(name)),
      dir_(session_->dir()) {}

// A moved-from optional stays engaged, so both are exchanged for nullopt. The source's fed_
// becomes true, so its destructor skips the deletion whatever its moved-from dir_ holds.
Recorder::Recorder(Recorder&& other) noexcept
    : state_(other.state_),
      fed_(std::exchange(other.fed_, true)),
      session_(std::exchange(other.session_, std::nullopt)),
      capture_(std::move(other.capture_)),
      stopped_(std::exchange(other.stopped_, std::nullopt)),
      config_(other.config_),
      device_(std::move(other.device_)),
      name_(std::move(other.name_)),
      dir_(std::move(other.dir_)) {}

Recorder::~Recorder() {
  // Capture first: the consumer must outlive the samples it is fed, or it could be joined while
  // the stream still writes into its ring.
  capture_.reset();
  session_.reset();
  remove_if_never_fed();
}

void Recorder::remove_if_never_fed() noexcept {
  if (fed_ || dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::optional<LiveResults> Recorder::take_results() {
  if (!session_) return std::nullopt;
  return session_->take_results();
}

void Recorder::start() {
  if (state_ == State::stopped) refuse("session already stopped");
  if (state_ == State::running) return;
  // Taking the producer cannot be undone: if a step below throws, state_ stays created and the
  // next start() is refused here.
  std::optional<SampleProducer> producer = session_->take_producer();
  if (!producer) refuse("engine session has no producer (already started)");
  const InputDevice device = find_input_device(device_);
  check_default_input_config(device);
  // std::function needs a copyable target, so the sink shares the producer instead of owning it.
  auto feed = std::make_shared<SampleProducer>(std::move(*producer));
  capture_ = CaptureStream::start(device, config_.channels, config_.sample_rate,
                                  [feed](std::span<const float> samples) { feed->push(samples); });
  // Reached only once the stream runs, so a failed start does not mark the session as fed.
  state_ = State::running;
  fed_ = true;
}

void Recorder::stop() {
  if (state_ == State::stopped) return;
  // Set before anything can throw: if the session's stop fails, session_ and stopped_ are both
  // empty, a second stop() does nothing and commit() is refused.
  state_ = State::stopped;
  capture_.reset();
  LiveSession session = std::move(*session_);
  session_.reset();
  stopped_ = session.stop();
}

StoppedSession& Recorder::pending(const char* message) {
  if (!stopped_ || !stopped_->pending()) refuse(message);
  return *stopped_;
}

int64_t Recorder::commit(corpus::Project& project) {
  StoppedSession& stopped = pending("call stop() before commit()");
  const std::string parameters = recording_parameters_json(device_, config_, stopped);
  try {
    const int64_t id = commit_recording(project, stopped, name_, parameters);
    stopped_.reset();
    return id;
  } catch (...) {
    // A recording still pending is kept for another try; one already consumed is dropped.
    if (!stopped.pending()) stopped_.reset();
    throw;
  }
}

void Recorder::discard() {
  StoppedSession& stopped = pending("call stop() before discard()");
  try {
    live::discard(stopped);
  } catch (...) {
    // Unlike a refused commit, a failed discard gives the recording up.
    stopped_.reset();
    throw;
  }
  stopped_.reset();
}

void Recorder::end() {
  stop();
  remove_if_never_fed();
}

size_t Recorder::push_samples(std::span<const float> samples) {
  if (state_ == State::stopped) refuse("session already stopped");
  if (state_ == State::running) refuse("push_samples_for_tests cannot be used after start()");
  const size_t not_queued = session_->push_samples(samples);
  // If 480 samples are offered and 480 come back, nothing was queued and the session still counts
  // as unfed.
  if (not_queued < samples.size()) fed_ = true;
  return not_queued;
}

uint64_t Recorder::frames_written() const { return stopped_ ? stopped_->frames_written() : 0; }
uint64_t Recorder::dropped_samples() const { return stopped_ ? stopped_->dropped_samples() : 0; }
double Recorder::duration_seconds() const { return stopped_ ? stopped_->duration_seconds() : 0.0; }

}  // namespace vonel::live
