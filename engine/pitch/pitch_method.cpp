/*
 * Turns a caller's text and numbers into the method and parameter record that the trackers take,
 * reporting a bad method name either as a returned reason or as an exception built on it.
 */
#include "pitch/pitch_method.hpp"

#include "error/error.hpp"
#include "error/refusal.hpp"

namespace vonel::pitch {

// The match is exact and case-sensitive, and refusal is written only when no name matches.
std::optional<PitchMethod> parse_pitch_method(std::string_view text, std::string& refusal) {
  for (const PitchMethodName& m : kPitchMethodNames)
    if (text == m.name) return m.method;
  // 'a', 'b', ..., or 'z'
  std::string expected;
  const size_t n = std::size(kPitchMethodNames);
  for (size_t k = 0; k < n; ++k) {
    // With six names, k = 1 to 4 put a comma before the name and k = 5 puts ", or ".
    if (k > 0) expected += k + 1 == n ? ", or " : ", ";
    expected += "'" + std::string(kPitchMethodNames[k].name) + "'";
  }
  // Before :: the lookup skips variables, so refusal:: still finds the namespace although the
  // parameter hides its name.
  refusal = "unknown pitch method " + refusal::quoted_argument(text) + "; expected " + expected;
  return std::nullopt;
}

PitchMethod pitch_method(std::string_view text) {
  std::string refusal;
  if (const auto method = parse_pitch_method(text, refusal)) return *method;
  throw EngineError::refused(std::move(refusal));
}

PitchParams pitch_params(float frame_size_seconds, float hop_size_seconds, float min_freq_hz,
                         float max_freq_hz, float voicing_threshold) {
  refusal::require_positive("", "frame_size_seconds", frame_size_seconds);
  refusal::require_positive("", "hop_size_seconds", hop_size_seconds);
  refusal::require_range("", "min_freq_hz", min_freq_hz, "max_freq_hz",
                         max_freq_hz);
  refusal::require_finite("", "voicing_threshold", voicing_threshold);
  // Fields not assigned below keep their defaults, such as 100 thresholds for pYIN.
  PitchParams p;
  p.frame_size_seconds = frame_size_seconds;
  p.hop_size_seconds = hop_size_seconds;
  p.min_freq_hz = min_freq_hz;
  p.max_freq_hz = max_freq_hz;
  p.voicing_threshold = voicing_threshold;
  return p;
}

}  // namespace vonel::pitch
