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

// The engine's defaults, which the parameter lists show.
const vonel::pitch::PitchParams kPitch{};

// Times go out as float64, the other columns as float32. The array starts unfilled, so the loop
// has to write every element; an empty track gives an array of length zero. The array is a member
// of the local out, which a plain return would not move, hence the explicit move.
kit::Ref times_of(const std::vector<PitchFrame>& track) {
  auto out = kit::np::empty_f64({static_cast<npy_intp>(track.size())});
  for (size_t i = 0; i < track.size(); ++i) out.data[i] = track[i].time_seconds;
  return std::move(out.array);
}

// The member is a template argument, so one function serves frequency_hz and voicing, and a member
// that is not a float does not compile. Built from the same track as times_of, each column has the
// same length and index as the times.
template <float PitchFrame::*field>
kit::Ref column_of(const std::vector<PitchFrame>& track) {
  auto out = kit::np::empty_f32({static_cast<npy_intp>(track.size())});
  for (size_t i = 0; i < track.size(); ++i) out.data[i] = track[i].*field;
  return std::move(out.array);
}

// Runs the tracker that voiced_pitch offers as "autocorrelation", but returns no voicing column,
// so unvoiced frames cannot be told apart in its result.
PyObject* f0(kit::ArgsOf<bindings::AudioArg, kit::F32, kit::F32, kit::F32, kit::F32>& a) {
  auto [audio, frame, hop, fmin, fmax] =
      a.take();
  // This function has no voicing threshold of its own, so the default fills that slot of the
  // shared pitch_params; the plain tracker does not read it.
  const auto track = vonel::pitch::autocorrelation(*audio, vonel::pitch::pitch_params(frame, hop, fmin, fmax, kPitch.voicing_threshold));
  return kit::tuple(times_of(track), column_of<&PitchFrame::frequency_hz>(track)).release();
}
// The four placeholders take the defaults by position. Seconds are printed with three decimals, so
// a hop of 0.01 reads 0.010; a default finer than a millisecond would be shown rounded.
KIT_FUNCTION(native, f0,
             kit::params("(audio, *, frame_size_seconds={:.3f}, hop_size_seconds={:.3f}, "
                         "min_freq_hz={}, max_freq_hz={}) -> tuple[npt.NDArray[np.float64], "
                         "npt.NDArray[np.float32]]",
                         kPitch.frame_size_seconds, kPitch.hop_size_seconds, kPitch.min_freq_hz,
                         kPitch.max_freq_hz),
             "Estimates f0 over an Audio by time-domain autocorrelation.\n\n"
             "Returns (times, frequencies) as a 2-tuple of NumPy arrays: times float64 in "
             "seconds at frame centres, frequencies float32 in Hz (one per frame, unvoiced "
             "frames included).\n\n"
             "Raises ValueError, before any work, for a frame or hop that is not a positive "
             "finite number, or a frequency range that is not two positive finite numbers with "
             "the floor below the ceiling.");

// The method name comes before the threshold, in the type list, the unpacking and the signature
// alike.
PyObject* voiced_pitch(kit::ArgsOf<bindings::AudioArg, kit::F32, kit::F32, kit::F32, kit::F32, kit::Text, kit::F32>& a) {
  auto [audio, frame, hop, fmin, fmax, method_text, voicing_threshold] =
      a.take();
  // The name is resolved before any tracking starts, so an unknown one is refused without
  // analysing the audio.
  const PitchMethod method = vonel::pitch::pitch_method(method_text);
  // The threshold is passed along whatever the method is, though boersma alone acts on it.
  const auto track = vonel::pitch::pitch(
      *audio, vonel::pitch::pitch_params(frame, hop, fmin, fmax, voicing_threshold), method);
  // The order is that of the documented tuple: times, frequencies, voicing. Callers unpack it by
  // position.
  return kit::tuple(times_of(track), column_of<&PitchFrame::frequency_hz>(track),
                    column_of<&PitchFrame::voicing>(track))
      .release();
}
// Six placeholders are filled by position, the method's name fifth and the threshold last. The
// frame rules at a floor of 75 Hz: "boersma" needs at least 3 / 75 = 40 ms, "yin" and "pyin" 2 /
// 75 = 26.7 ms, so a shorter frame_size_seconds is lengthened, while for "swipe" the eight periods
// of a 75 Hz candidate take 107 ms whatever frame is given. Since voicing means something
// different for each method, a threshold tuned on one does not carry over to another. A new method
// needs its voicing and its use of the frame described here.
KIT_FUNCTION(
    native, voiced_pitch,
    kit::params("(audio, *, frame_size_seconds={:.3f}, hop_size_seconds={:.3f}, min_freq_hz={}, "
                "max_freq_hz={}, method={}, voicing_threshold={}) -> tuple[npt.NDArray[np.float64], "
                "npt.NDArray[np.float32], npt.NDArray[np.float32]]",
                kPitch.frame_size_seconds, kPitch.hop_size_seconds, kPitch.min_freq_hz,
                kPitch.max_freq_hz, vonel::pitch::kDefaultPitchMethodName, kPitch.voicing_threshold),
    "Estimates f0 with a voicing decision.\n\n"
    "Returns (times, frequencies, voicing): times float64 in seconds at frame centres, "
    "frequencies float32 in Hz, voicing float32 in [0, 1]. Raises ValueError, before any "
    "work, for a frame or hop that is not a positive finite number, a frequency range that is "
    "not two positive finite numbers with the floor below the ceiling, a voicing threshold that "
    "is not finite, or an unknown method.\n\n"
    "Methods, in two families:\n"
    "- autocorrelation: \"boersma\" (the default: it keeps several candidates per frame and "
    "chooses along a least-cost path, so it does not latch onto subharmonics of clean tones "
    "as the simpler trackers do), \"windowed_autocorrelation\" (Hann-windowed and "
    "window-corrected, frame by frame: of the peaks that come within 5% of the highest, the "
    "one at the shortest lag, the period rather than a multiple of it) and \"autocorrelation\" "
    "(the plain "
    "time-domain tracker of `f0`);\n"
    "- cumulative-mean-normalised difference: \"yin\" and \"pyin\"; and \"swipe\", a third, "
    "spectral family.\n\n"
    "Every method returns a voicing value for every frame, for the caller to threshold. "
    "`voicing_threshold` is read by \"boersma\" alone: it is the strength of each frame's "
    "unvoiced candidate in the path search (Praat's voicing threshold), so raising it makes "
    "more frames unvoiced and can move the frequencies the path chooses. The others ignore it: "
    "\"autocorrelation\" and \"windowed_autocorrelation\" return the normalised "
    "autocorrelation at the chosen lag, \"yin\" 1 minus the normalised difference at its dip, "
    "\"swipe\" its pitch strength (clean voices lie near 0.5-0.8), and \"pyin\" 0 where its "
    "path is unvoiced and, where it is voiced, the probability of the voiced state against the "
    "unvoiced one of the same pitch given the path around it (at least 0.5), so that any "
    "threshold up to 0.5 reads the path's own decision.\n\n"
    "`frame_size_seconds` is the analysis frame of every method but \"swipe\", which ignores "
    "it: its window sizes follow from the pitch range (eight periods of each candidate). "
    "\"boersma\" lengthens a frame to three periods of `min_freq_hz`, \"yin\" and \"pyin\" to "
    "two.");

}  // namespace
