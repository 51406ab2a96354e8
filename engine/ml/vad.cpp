#include "ml/vad.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.hpp"
#include "dsp/resample.hpp"
#include "error/error.hpp"
#include "ml/runtime.hpp"
#include "ml/speech_rate.hpp"

namespace vonel::ml {

namespace {

constexpr double kHalfWindowSeconds = static_cast<double>(kVadWindow / 2) / kVadRate;

void require_output(const Session& session, const char* name) {
  const auto& names = session.output_names();
  if (std::find(names.begin(), names.end(), name) == names.end())
    throw EngineError::ml(
        fmt::format("VAD model has no output named {}", base::quoted(std::string_view(name))));
}

}  // namespace

VadResult vad(const audio::Audio& audio, const std::filesystem::path& model_file) {
  std::vector<float> mixdown;  // only where there are channels to mix
  const std::span<const float> mono = audio.mono_view(mixdown);
  // Counted before resampling: a signal that gives less than one window (fewer than 2 samples
  // count as none) is refused without the resampling spent on it.
  const size_t n = dsp::resampled_length(mono.size(), audio.sample_rate, kVadRate).value_or(0);
  if (n < kVadWindow)
    throw EngineError::ml(fmt::format("audio too short for VAD: {} samples at {} Hz (need ≥ {})", n,
                                      kVadRate, kVadWindow));
  check_speech_rate(audio.sample_rate, kVadRate, mono.size(), n, "VAD");
  const std::vector<float> x = dsp::resample_to_hz(mono, audio.sample_rate, kVadRate);

  // One 512-sample window per run: a thread pool costs more than it gives at that size.
  Session session(model_file, 1);
  require_output(session, "output");
  require_output(session, "stateN");

  // The three input buffers are bound once; each window rewrites them in place.
  std::array<float, kVadContext + kVadWindow> input{};
  std::array<float, kVadState> state{};
  int64_t rate = kVadRate;
  Session::Bound bound(session, {
      {"input", ort::kFloat, input.data(), sizeof(input), {1, static_cast<int64_t>(input.size())}},
      {"state", ort::kFloat, state.data(), sizeof(state), {2, 1, 128}},
      {"sr", ort::kInt64, &rate, sizeof(rate), {1}},
  });
  const std::array<const char*, 2> wanted = {"output", "stateN"};
  std::array<Tensor, 2> out;

  VadResult result;
  result.reserve(n / kVadWindow);
  for (size_t j = 0; j + kVadWindow <= n; j += kVadWindow) {
    // input = the context (zeros, then the last 64 samples of the previous window) + this window.
    std::copy(x.begin() + static_cast<std::ptrdiff_t>(j),
              x.begin() + static_cast<std::ptrdiff_t>(j + kVadWindow), input.begin() + kVadContext);
    bound.run(out, wanted);
    if (out[0].values.empty()) throw EngineError::ml("empty VAD output");
    if (out[1].values.size() == kVadState) std::copy(out[1].values.begin(), out[1].values.end(), state.begin());
    std::copy(input.end() - kVadContext, input.end(), input.begin());
    result.push_back({static_cast<double>(j + kVadWindow / 2) / kVadRate, out[0].values[0]});
  }
  return result;
}

std::vector<SpeechSegment> speech_segments(const VadResult& frames, float threshold) {
  std::vector<SpeechSegment> segments;
  bool open = false;
  SpeechSegment current{0.0, 0.0};
  for (const VadFrame& f : frames) {
    const bool speech = f.probability >= threshold;  // false for NaN
    if (speech) {
      if (!open) {
        current.start = std::max(f.time - kHalfWindowSeconds, 0.0);
        open = true;
      }
      current.end = f.time + kHalfWindowSeconds;
    } else if (open) {
      segments.push_back(current);
      open = false;
    }
  }
  if (open) segments.push_back(current);
  return segments;
}

}  // namespace vonel::ml
