// f0 and voiced_pitch: pitch tracks as NumPy arrays.
#include <string>
#include <vector>

#include "bindings_audio.hpp"
#include "error/format.hpp"
#include "kit/function.hpp"
#include "pitch/pitch.hpp"

using vonel::pitch::PitchFrame;
using vonel::pitch::PitchMethod;
using vonel::pitch::PitchParams;

namespace {

// The record every Python caller fills: the tracker constants, and the five values it passes.
PitchParams params_of(float frame_size_seconds, float hop_size_seconds, float min_freq_hz,
                      float max_freq_hz, float voicing_threshold) {
  // One record serves all methods, so every field below is set whichever tracker will read it. The
  // five parameters are all floats, so the compiler cannot notice two that are swapped at a call.
  PitchParams p;
  p.max_candidates = 15;
  p.n_thresholds = 100;
  p.bins_per_semitone = 20;
  p.frame_size_seconds = frame_size_seconds;
  p.hop_size_seconds = hop_size_seconds;
  p.min_freq_hz = min_freq_hz;
  p.max_freq_hz = max_freq_hz;
  p.voicing_threshold = voicing_threshold;
  p.silence_threshold = 0.03f;
  p.octave_cost = 0.01f;
  p.octave_jump_cost = 0.35f;
  p.voiced_unvoiced_cost = 0.14f;
  p.yin_threshold = 0.1f;
  p.transition_semitones = 0.5f;
  p.switch_prob = 0.05f;
  return p;
}

// Pairs the text that Python passes with the engine's enumerator.
struct MethodName {
  const char* name;
  PitchMethod method;
};
// The single source for parse_method's lookup, but not for its error text or the doc of
// voiced_pitch: both spell the names out by hand and must be changed along with this table.
constexpr MethodName kMethods[] = {
    {"autocorrelation", PitchMethod::Autocorrelation},
    {"windowed_autocorrelation", PitchMethod::WindowedAutocorrelation},
    {"boersma", PitchMethod::Boersma},
    {"yin", PitchMethod::Yin},
    {"pyin", PitchMethod::Pyin},
    {"swipe", PitchMethod::Swipe},
};

// The match is exact and case-sensitive: "yin" is found, while "YIN" and an empty string raise
// ValueError.
PitchMethod parse_method(const std::string& text) {
  for (const MethodName& m : kMethods) {
    if (text == m.name) return m.method;
  }
  // Control must not come back from kit::raise, as no return follows it.
  kit::raise(PyExc_ValueError,
             "unknown pitch method " + vonel::fmtx::quoted(text) +
                 "; expected 'autocorrelation', 'windowed_autocorrelation', 'boersma', 'yin', "
                 "'pyin', or 'swipe'");
}

// Kept apart from column_of because times are written as float64, where the other columns are
// float32. The data pointer belongs to the array, so the array is filled before it is moved out;
// the move is explicit because a member of a local is not moved by itself.
kit::Ref times_of(const std::vector<PitchFrame>& track) {
  auto out = kit::np::empty_f64({static_cast<npy_intp>(track.size())});
  for (size_t i = 0; i < track.size(); ++i) out.data[i] = track[i].time_seconds;
  return std::move(out.array);
}

// The field is a template argument, so one loop serves each float member of PitchFrame:
// column_of<&PitchFrame::voicing> reads the voicing of every frame. An empty track gives an array
// of length 0.
template <float PitchFrame::*field>
kit::Ref column_of(const std::vector<PitchFrame>& track) {
  auto out = kit::np::empty_f32({static_cast<npy_intp>(track.size())});
  for (size_t i = 0; i < track.size(); ++i) out.data[i] = track[i].*field;
  return std::move(out.array);
}

// The types in take() stand in the order of the names on the left and of the declared signature;
// all three must change together.
PyObject* f0(kit::Args& a) {
  auto [audio, frame, hop, fmin, fmax] =
      a.take<bindings::AudioArg, kit::F32, kit::F32, kit::F32, kit::F32>();
  // f0 has no voicing argument, so it passes 0.45, the same value that voiced_pitch has as its
  // default. The voicing of the frames is not returned.
  const auto track = vonel::pitch::autocorrelation(*audio, params_of(frame, hop, fmin, fmax, 0.45f));
  return kit::tuple(times_of(track), column_of<&PitchFrame::frequency_hz>(track)).release();
}
KIT_FUNCTION(native, f0,
             "(audio, *, frame_size_seconds=0.030, hop_size_seconds=0.010, min_freq_hz=75.0, "
             "max_freq_hz=500.0)",
             "Estimates f0 over an Audio by time-domain autocorrelation.\n\n"
             "Returns (times, frequencies) as a 2-tuple of NumPy arrays: times float64 in "
             "seconds at frame centres, frequencies float32 in Hz (one per frame, unvoiced "
             "frames included).");

// Differs from f0 in that the caller picks the tracker and the threshold, and gets a third array.
PyObject* voiced_pitch(kit::Args& a) {
  auto [audio, frame, hop, fmin, fmax, method_text, voicing_threshold] =
      a.take<bindings::AudioArg, kit::F32, kit::F32, kit::F32, kit::F32, kit::Text, kit::F32>();
  // Parsed before the tracker starts, so a misspelt method fails at once and not after a long
  // analysis.
  const PitchMethod method = parse_method(method_text);
  const auto track = vonel::pitch::pitch(
      *audio, params_of(frame, hop, fmin, fmax, voicing_threshold), method);
  // The three arrays are built from the same track, so index i is the same frame in each.
  return kit::tuple(times_of(track), column_of<&PitchFrame::frequency_hz>(track),
                    column_of<&PitchFrame::voicing>(track))
      .release();
}
KIT_FUNCTION(
    native, voiced_pitch,
    "(audio, *, frame_size_seconds=0.030, hop_size_seconds=0.010, min_freq_hz=75.0, "
    "max_freq_hz=500.0, method=\"boersma\", voicing_threshold=0.45)",
    "Estimates f0 with a voicing decision.\n\n"
    "Returns (times, frequencies, voicing): times float64 in seconds at frame centres, "
    "frequencies float32 in Hz, voicing float32 in [0, 1].\n\n"
    "Methods, in two families:\n"
    "- autocorrelation: \"boersma\" (the default: it keeps several candidates per frame and "
    "chooses along a least-cost path, so it does not latch onto subharmonics of clean tones "
    "as the simpler trackers do), \"windowed_autocorrelation\" (Hann-windowed and "
    "window-corrected, prone to octave-down errors) and \"autocorrelation\" (the plain "
    "time-domain tracker of `f0`);\n"
    "- cumulative-mean-normalised difference: \"yin\" and \"pyin\"; and \"swipe\", a third, "
    "spectral family.\n\n"
    "`voicing_threshold` is informational: voicing values are returned for every frame so "
    "that callers can apply their own threshold.");

}  // namespace
