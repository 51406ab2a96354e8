#include "live/consumer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <thread>
#include <vector>

#include "dsp/formants.hpp"

namespace vonel::live {

namespace {

constexpr float kSilenceDb = -200.0f;

// The newest mono values, each stored twice (at i and at i + capacity) so that every window is
// one contiguous span.
class History {
 public:
  explicit History(size_t capacity) : capacity_(capacity), values_(2 * capacity) {}
  void push(float v) {
    values_[next_] = v;
    values_[next_ + capacity_] = v;
    next_ = next_ + 1 == capacity_ ? 0 : next_ + 1;
    if (size_ < capacity_) ++size_;
  }
  size_t size() const { return size_; }
  // The `length` values that end `back` values before the newest one, oldest first
  // (back + length <= size()).
  std::span<const float> window(size_t length, size_t back) const {
    const size_t end = next_ + capacity_ - back;
    return {values_.data() + (end - length), length};
  }

 private:
  size_t capacity_;
  std::vector<float> values_;
  size_t next_ = 0;
  size_t size_ = 0;
};

float level_db(float mean_square) {
  // A NaN mean square is not above 0, so it reads as silence like a true 0.
  return mean_square > 0.0f ? 20.0f * std::log10(std::sqrt(mean_square)) : kSilenceDb;
}

float sum_of_squares(std::span<const float> w) {
  float s = 0.0f;
  for (float v : w) s += v * v;
  return s;
}

class Analyser {
 public:
  Analyser(ConsumerCtx& ctx, const AnalysisPlan& plan) : ctx_(ctx), plan_(plan) {
    const LiveConfig& c = ctx.config;
    formant_params_.lpc_order = std::nullopt;
    formant_params_.n_formants = c.num_formants;
    formant_params_.frame_size_seconds = c.analysis_window_ms / 1000.0f;
    formant_params_.hop_seconds = c.analysis_hop_ms / 1000.0f;
    formant_params_.pre_emphasis = 0.97f;
    formant_params_.max_bandwidth_hz = 1000.0f;
    formant_params_.min_frequency_hz = 50.0f;
    formant_params_.method = dsp::lpc::LpcMethod::Burg;
  }

  void meter(std::span<const float> newest, double time_seconds) {
    float peak = 0.0f;
    for (float v : newest) {
      if (std::fabs(v) > peak) peak = std::fabs(v);  // NaN never wins
    }
    const float mean_square = sum_of_squares(newest) / static_cast<float>(newest.size());
    ctx_.meter.push(MeterFrame{time_seconds, peak, std::sqrt(mean_square), level_db(mean_square)});
  }

  void analyse(std::span<const float> w, double t) {
    const float energy = sum_of_squares(w);
    ctx_.intensity.push(LiveIntensityFrame{t, level_db(energy / static_cast<float>(w.size()))});

    if (plan_.pitch_usable()) {
      // The first lag whose autocorrelation beats every shorter one: for a periodic signal the
      // period itself rather than a multiple of it.
      float best = -3.4028235e38f;
      size_t best_lag = plan_.lag_min;
      for (size_t lag = plan_.lag_min; lag <= plan_.lag_max; ++lag) {
        float r = 0.0f;
        for (size_t i = 0; i + lag < w.size(); ++i) r += w[i] * w[i + lag];
        if (r > best) {
          best = r;
          best_lag = lag;
        }
      }
      const float voicing = energy > 0.0f ? std::min(std::max(best, 0.0f) / energy, 1.0f) : 0.0f;
      const float sr = static_cast<float>(ctx_.config.sample_rate);
      ctx_.pitch.push(LivePitchFrame{t, sr / static_cast<float>(best_lag), voicing});
    }

    auto frames = dsp::formants::formants(w, ctx_.config.sample_rate, formant_params_);
    if (!frames.empty()) {
      ctx_.formants.push(LiveFormantsFrame{std::move(frames.front().frequencies),
                                           std::move(frames.front().bandwidths), t});
    }
  }

 private:
  ConsumerCtx& ctx_;
  const AnalysisPlan& plan_;
  dsp::formants::FormantParams formant_params_;
};

uint64_t consume(ConsumerCtx& ctx) {
  const AnalysisPlan plan = analysis_plan(ctx.config);
  const size_t channels = ctx.config.channels;
  const double rate = static_cast<double>(ctx.config.sample_rate);
  // Room for a drained chunk behind the samples of a frame that the previous chunk began.
  std::vector<float> chunk(plan.chunk_capacity + channels);
  size_t carried = 0;
  // Enough history that every analysis a chunk makes due can take its own window.
  History history(plan.window + plan.chunk_capacity);
  Analyser analyser(ctx, plan);
  uint64_t total = 0;
  uint64_t pending = 0;

  for (;;) {
    const size_t got = ctx.raw.pop(std::span<float>(chunk.data() + carried, plan.chunk_capacity));
    if (got == 0) {
      // The flag is read only when the ring is empty: everything queued before it is kept.
      if (ctx.stop->load(std::memory_order_acquire)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const size_t length = carried + got;
    const size_t frames = length / channels;
    const size_t whole = frames * channels;

    if (!ctx.file->error()) {
      ctx.file->append(std::span<const float>(chunk.data(), whole));
      ctx.file->sync();
      // A recording that can no longer be written ends here; what was drained is still analysed.
      if (ctx.file->error()) ctx.stop->store(true, std::memory_order_release);
    }

    for (size_t f = 0; f < frames; ++f) {
      const float* frame = chunk.data() + f * channels;
      float sum = -0.0f;
      for (size_t c = 0; c < channels; ++c) sum += frame[c];
      history.push(sum / static_cast<float>(channels));
    }
    total += frames;

    if (frames >= 1) {
      const size_t newest = std::min({frames, history.size(), 2 * plan.window});
      analyser.meter(history.window(newest, 0), static_cast<double>(total) / rate);
    }

    // Hops fall due at every multiple of the hop (pending counts the frames since the last one).
    // Each due hop analyses the window that ends at its own place, oldest first, so that every
    // kind of event comes out in time order whatever the size of the chunk; a hop whose window
    // would begin before the recording has none and is passed over.
    pending += frames;
    const uint64_t due = pending / plan.hop;
    for (uint64_t k = 0; k < due; ++k) {
      const uint64_t back = (pending - plan.hop) - k * plan.hop;  // frames after the hop's place
      if (back + plan.window > history.size()) continue;
      const double t = (static_cast<double>(total - back) - static_cast<double>(plan.window) * 0.5) / rate;
      analyser.analyse(history.window(plan.window, static_cast<size_t>(back)), t);
    }
    pending -= due * plan.hop;

    // The samples of an incomplete last frame begin the next chunk, keeping channels aligned.
    carried = length - whole;
    std::copy_n(chunk.data() + whole, carried, chunk.data());
  }
  return total;
}

}  // namespace

void run_consumer(ConsumerCtx ctx, ConsumerOutcome& outcome) {
  try {
    outcome.frames = consume(ctx);
  } catch (...) {
    outcome.failed = true;
  }
  ctx.file->close();
  outcome.write_error = ctx.file->error();
  outcome.frames_in_file = ctx.file->frames_in_file();
}

}  // namespace vonel::live
