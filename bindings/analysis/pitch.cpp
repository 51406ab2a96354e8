// f0 and voiced_pitch: pitch tracks as NumPy arrays.
#include <string>
#include <vector>

#include "bindings_audio.hpp"
#include "kit/function.hpp"
#include "pitch/pitch.hpp"
#include "pitch/pitch_method.hpp"

using vonel::pitch::PitchFrame;
using vonel::pitch::PitchMethod;

namespace {

PitchMethod parse_method(const std::string& text) {
  std::string refusal;
  if (const auto method = vonel::pitch::parse_pitch_method(text, refusal)) return *method;
  kit::raise(PyExc_ValueError, refusal);
}

kit::Ref times_of(const std::vector<PitchFrame>& track) {
  auto out = kit::np::empty_f64({static_cast<npy_intp>(track.size())});
  for (size_t i = 0; i < track.size(); ++i) out.data[i] = track[i].time_seconds;
  return std::move(out.array);
}

template <float PitchFrame::*field>
kit::Ref column_of(const std::vector<PitchFrame>& track) {
  auto out = kit::np::empty_f32({static_cast<npy_intp>(track.size())});
  for (size_t i = 0; i < track.size(); ++i) out.data[i] = track[i].*field;
  return std::move(out.array);
}

PyObject* f0(kit::Args& a) {
  auto [audio, frame, hop, fmin, fmax] =
      a.take<bindings::AudioArg, kit::F32, kit::F32, kit::F32, kit::F32>();
  const auto track = vonel::pitch::autocorrelation(*audio, vonel::pitch::pitch_params(frame, hop, fmin, fmax, 0.45f));
  return kit::tuple(times_of(track), column_of<&PitchFrame::frequency_hz>(track)).release();
}
KIT_FUNCTION(native, f0,
             "(audio, *, frame_size_seconds=0.030, hop_size_seconds=0.010, min_freq_hz=75.0, "
             "max_freq_hz=500.0)",
             "Estimates f0 over an Audio by time-domain autocorrelation.\n\n"
             "Returns (times, frequencies) as a 2-tuple of NumPy arrays: times float64 in "
             "seconds at frame centres, frequencies float32 in Hz (one per frame, unvoiced "
             "frames included).");

PyObject* voiced_pitch(kit::Args& a) {
  auto [audio, frame, hop, fmin, fmax, method_text, voicing_threshold] =
      a.take<bindings::AudioArg, kit::F32, kit::F32, kit::F32, kit::F32, kit::Text, kit::F32>();
  const PitchMethod method = parse_method(method_text);
  const auto track = vonel::pitch::pitch(
      *audio, vonel::pitch::pitch_params(frame, hop, fmin, fmax, voicing_threshold), method);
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
