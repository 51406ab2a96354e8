#include "pitch/pitch_method.hpp"

#include "base/text.hpp"

namespace vonel::pitch {

namespace {

// 'a', 'b', or 'c' (with `last_word` "or "), or 'a', 'b', 'c'.
template <class Keep>
std::string name_list(Keep keep, std::string_view last_word) {
  std::string out;
  size_t total = 0;
  for (const PitchMethodName& m : kPitchMethodNames) total += keep(m.method) ? 1 : 0;
  size_t k = 0;
  for (const PitchMethodName& m : kPitchMethodNames) {
    if (!keep(m.method)) continue;
    if (k > 0) out += ", ";
    if (k > 0 && k + 1 == total) out += last_word;
    out += "'" + std::string(m.name) + "'";
    ++k;
  }
  return out;
}

}  // namespace

std::optional<PitchMethod> parse_pitch_method(std::string_view text, std::string& refusal) {
  for (const PitchMethodName& m : kPitchMethodNames) {
    if (text != m.name) continue;
    if (is_available(m.method)) return m.method;
    refusal = "pitch method " + base::quoted(text) + " is not available yet; available: " +
              name_list([](PitchMethod p) { return is_available(p); }, "");
    return std::nullopt;
  }
  refusal = "unknown pitch method " + base::quoted(text) + "; expected " +
            name_list([](PitchMethod) { return true; }, "or ");
  return std::nullopt;
}

PitchParams pitch_params(float frame_size_seconds, float hop_size_seconds, float min_freq_hz,
                         float max_freq_hz, float voicing_threshold) {
  PitchParams p;
  p.frame_size_seconds = frame_size_seconds;
  p.hop_size_seconds = hop_size_seconds;
  p.min_freq_hz = min_freq_hz;
  p.max_freq_hz = max_freq_hz;
  p.voicing_threshold = voicing_threshold;
  return p;
}

}  // namespace vonel::pitch
