// Fundamental-frequency tracking: the parameter record every tracker reads, the method selector
// and dispatcher, the frame-by-frame trackers and the FFT autocorrelation they share.
//
// All trackers run on the calling thread, mix the audio down to mono, step over it on one frame
// grid and return one frame per analysis window, unvoiced frames included. The trackers answer
// degenerate values (a frame longer than the signal, a hop of 0, an empty or inverted frequency
// range, a ceiling so high that the shortest lag rounds to 0) with an empty track; the Python
// functions refuse the nonsense ones before (pitch_method.hpp: pitch_params). YIN, pYIN and SWIPE
// refuse a floor below 10 Hz, pYIN a range of more than 2048 bins and SWIPE a hop below one
// sample (their work would have no bound).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/audio.hpp"

namespace vonel::pitch {

struct PitchParams {
  size_t max_candidates = 15;        // boersma: voiced candidates kept per frame
  size_t n_thresholds = 100;         // pyin: YIN thresholds (0 counts as 1)
  size_t bins_per_semitone = 20;     // pyin: pitch-state resolution (0 counts as 1)
  float frame_size_seconds = 0.03f;  // analysis frame length
  float hop_size_seconds = 0.01f;    // distance between frame starts
  float min_freq_hz = 75.0f;         // lowest F0 searched (sets the longest lag)
  float max_freq_hz = 500.0f;        // highest F0 searched (sets the shortest lag)
  float voicing_threshold = 0.45f;   // boersma: voicing threshold of the candidate costs
  float silence_threshold = 0.03f;   // boersma: silence threshold of the unvoiced candidate;
                                     // windowed, yin, pyin: frames below it of the peak are unvoiced
  float octave_cost = 0.01f;         // boersma: per-octave bonus of high candidates
  float octave_jump_cost = 0.35f;    // boersma: cost per octave of a jump between voiced frames
  float voiced_unvoiced_cost = 0.14f;  // boersma: cost of a voiced/unvoiced switch
  float yin_threshold = 0.1f;        // yin: absolute threshold of the dip search
  float transition_semitones = 0.5f;  // pyin: width of the pitch-transition kernel
  float switch_prob = 0.05f;         // pyin: voiced/unvoiced switching probability
};

enum class PitchMethod : uint8_t {
  Autocorrelation = 0,
  WindowedAutocorrelation = 1,
  Boersma = 2,
  Yin = 3,
  Pyin = 4,
  Swipe = 5,
};

struct PitchFrame {
  double time_seconds = 0;  // frame centre, seconds from the start of the recording
  float frequency_hz = 0;   // filled for unvoiced frames too (what it holds is per tracker)
  float voicing = 0;        // voicing strength in [0, 1]; callers apply their own threshold
};

// Runs the tracker that `method` selects (byte values above 5 select SWIPE).
std::vector<PitchFrame> pitch(const audio::Audio& audio, const PitchParams& params,
                              PitchMethod method);

// Time-domain autocorrelation of the raw frame; the best lag is the largest unnormalised sum. In
// both single-peak trackers a frame whose best lag is the shortest searched is unvoiced when it
// holds nothing but a slow drift (detail::drift_only) or the curve does not rise into that lag
// (hum below the floor: detail::rises_into, internal.hpp).
std::vector<PitchFrame> autocorrelation(const audio::Audio& audio, const PitchParams& params);
// Autocorrelation of the mean-removed, Hann-windowed frame divided by the window's own
// autocorrelation; the period is the shortest peak that comes within 0.95 of the highest (a
// multiple of the period correlates nearly as well), with a parabolic refinement of its lag
// (below 14 kHz between lags read band-limited: detail::lag_subdivisions). A frame below the
// silence threshold of the recording's peak is unvoiced.
std::vector<PitchFrame> windowed_autocorrelation(const audio::Audio& audio,
                                                 const PitchParams& params);
// Several candidates per frame and a least-cost path through all frames (the default tracker).
std::vector<PitchFrame> boersma(const audio::Audio& audio, const PitchParams& params);

// YIN: per frame, the first dip of the cumulative-mean-normalised difference function below
// `yin_threshold` (the global minimum when none is), refined by a parabola. Frames are at least
// two longest periods long. A frame below the silence threshold of the recording's peak is
// unvoiced (detail::Quiet), in pYIN too.
std::vector<PitchFrame> yin(const audio::Audio& audio, const PitchParams& params);
// Probabilistic YIN: the YIN pick under a prior over thresholds gives each frame a distribution
// over pitch bins plus an unvoiced share, and a hidden Markov model decodes the most probable
// sequence of pitch states over all frames.
std::vector<PitchFrame> pyin(const audio::Audio& audio, const PitchParams& params);
// SWIPE (prime-harmonic variant): candidates on a 1/96-octave grid matched against a loudness
// spectrum on the ERB scale from several window sizes; reports at 0, hop, 2 hop, ... up to the
// signal's duration. Reads only the hop and the frequency range.
std::vector<PitchFrame> swipe(const audio::Audio& audio, const PitchParams& params);

// YIN's normalised difference function of one frame: d'[0 .. m], m = min(len - 1, max_lag)
// (one value, 1, for an empty frame).
std::vector<float> yin_cmndf(std::span<const float> frame, size_t max_lag);
// The first dip of d below `threshold` at lags tau_min .. tau_max (else the global minimum there),
// with a parabolic refinement when the lag lies strictly inside: (lag, d at that lag). The value
// may lie above the threshold; callers compare it themselves.
struct YinPick {
  float lag;
  float value;
};
YinPick yin_pick_lag(std::span<const float> d, size_t tau_min, size_t tau_max, float threshold);

// Linear autocorrelation of x for lags 0 .. min(max_lag, len(x) - 1), by FFT with the calling
// thread's cached plans; [0] for an empty x.
std::vector<float> autocorr_full(std::span<const float> x, size_t max_lag);

}  // namespace vonel::pitch
