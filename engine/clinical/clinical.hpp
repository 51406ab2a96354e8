// Clinical voice measures of sustained vowels and running speech: the reference F0, period and
// amplitude perturbation, noise measures (HNR, GNE, HNR-D), cepstral and spectral measures (CPPS,
// HFNO, H1-H2) and the two composite indices built from them (AVQI, ABI).
//
// Every measure is a pure computation on the calling thread. A measure that cannot be computed
// reliably throws EngineError::Unreliable with its own measure name and a fixed reason; there is
// never a fallback value. Audio is mixed down to mono inside each measure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "audio/audio.hpp"

namespace vonel::clinical {

// ---- reference F0 and perturbation ----------------------------------------------------------

// The median frequency of the voiced frames (voicing >= 0.45, frequency > 0) of the plain
// autocorrelation track (30 ms frames, 10 ms hop) of the mono mixdown less its offset and drift
// (detail::centred_mono_samples: digital silence stays zero); the upper middle value for an even
// count, divided by k where the waveform repeats clearly better k of its periods on than one (a
// formant's harmonic taken for F0), and read at the period of the waveform's energy envelope where
// neither the waveform nor the envelope repeats well at the median's period and the envelope
// repeats clearly better at another (aspiration noise rung by a formant taken for F0). None when
// no frame is voiced.
std::optional<float> median_voiced_f0(const audio::Audio& audio, float pitch_floor_hz,
                                      float pitch_ceiling_hz);

struct PerturbationParams {
  float pitch_floor_hz = 75.0f;
  float pitch_ceiling_hz = 600.0f;
};

// Jitter and relative shimmers are fractions (0.01 = 1 %), shimmer_local_db is in dB.
struct PerturbationReport {
  size_t n_periods = 0;
  double period_std_s = 0;
  float jitter_local = 0;
  float jitter_rap = 0;
  float jitter_ppq5 = 0;
  float shimmer_local = 0;
  float shimmer_local_db = 0;
  float shimmer_apq3 = 0;
  float shimmer_apq5 = 0;
};

// Glottal pulses (on the signal less its offset and drift) one glottal cycle apart, on the crests of the sign
// that leads the cycles (the same pulses for an inverted recording): a run starts at a maximum
// above a fifth of the peak magnitude where the F0 track finds the waveform repeating, and each
// next pulse lies where the waveform about the last one best repeats, near the expected period
// (from the median voiced F0), at a lag refined between samples; the run ends where no glottal
// cycle follows (noise, the ringing after a voice). Each amplitude is the root of the energy of
// one period of the waveform about its pulse, about that period's mean (so that white noise
// averages out of it); a pair of neighbouring amplitudes one of which is more than 1.6 times the
// other adds no term to the shimmers. At least 7 pulses are needed. A span between pulses longer than
// 1 / pitch_floor_hz or shorter than 1 / pitch_ceiling_hz is a voice break, not a period: it adds
// no term to any measure and no window of periods or amplitudes reaches across it; n_periods
// counts the periods measured, at least 6. Unreliable, too, where no run between breaks holds 5
// periods in a row or 5 pulses whose neighbouring amplitudes stay within 1.6 times (no PPQ5 or
// APQ5 term, as in vocal fry below the floor), and where a tenth of the pulses or more lie on
// crests held flat at the recording's limit (a clipped recording).
PerturbationReport perturbation(const audio::Audio& audio, const PerturbationParams& params);

// ---- noise measures -------------------------------------------------------------------------

struct HnrParams {
  float pitch_floor_hz = 75.0f;
  float pitch_ceiling_hz = 600.0f;
  float hop_seconds = 0.01f;
};

// Mean over the non-silent frames of 10 log10(r / (1 - r)), r the best normalised
// cross-correlation between a stretch of one longest period and the stretch one candidate
// period later, refined between whole lags around the best one (a period need not be a whole
// number of samples); in dB, within about [-60, 60]. Measured on the mono mixdown less its offset
// and drift (digital silence stays zero): neither is harmonic nor noise, and a recording of nothing
// else is silent.
float hnr(const audio::Audio& audio, const HnrParams& params);

struct GneParams {
  size_t lpc_order = 13;
  uint32_t downsample_hz = 10000;
  float bandwidth_hz = 1000.0f;
  float fshift_hz = 300.0f;
};

// Glottal-to-noise excitation ratio in [0, 1]: the largest correlation between the Hilbert
// envelopes of two distant frequency bands of the LPC residual of the mono mixdown less its offset
// and drift (digital silence stays zero).
float gne(const audio::Audio& audio, const GneParams& params);

// ---- cepstral and spectral measures ---------------------------------------------------------

// The peak's search range; the rest of the analysis is fixed at the field's settings (cpps.cpp).
struct CppsParams {
  float pitch_floor_hz = 60.0f;     // longest period searched
  float pitch_ceiling_hz = 330.0f;  // shortest period searched
};

// Smoothed cepstral peak prominence in dB on the scale of the clinics' norms: the power
// cepstrogram of the voice band (the sound at 10 kHz, pre-emphasised from 50 Hz, Gaussian
// windows of 0.1 s every 2 ms), smoothed over 10 ms and 1 ms of quefrency; per frame the peak's
// height between 1 / pitch_ceiling_hz and 1 / pitch_floor_hz above the median-slope trend line
// from 1 ms, averaged over frames. The signal's offset and drift are removed first (digital
// silence stays zero). Refuses a range that is not two positive finite frequencies, floor below
// ceiling.
float cpps(const audio::Audio& audio, const CppsParams& params);

// Hfno-6000, the breathiness index's high-frequency noise component, a dimensionless ratio (about
// 1.1 for an ordinary voice to 2.3 for a breathy one): per 0.1 s rectangular frame, the spectrum's
// levels in dB above the frame's lowest in 0-10 kHz (the bin at 0 Hz, the offset's, left out),
// their mean ("energy": over the power) at 0-6 kHz divided by their mean at 6-10 kHz; the mean
// over the frames that have a level above their lowest. On the mono mixdown less its offset and
// drift.
float hfno(const audio::Audio& audio);

// H1-H2 and HNR-D as the breathiness index was fitted on them: per rectangular frame of
// frame_seconds (0.1 s), laid side by side, the levels of the frame's spectrum in dB read about the
// harmonics of the frame's own f0 (its power cepstrum's peak between 1 / pitch_ceiling_hz and
// 1 / pitch_floor_hz above the cepstrum's Theil line from 1 ms), the mean over frames. The pitch
// range also gates: a signal in which it finds no voiced f0 is refused.
struct H1H2Params {
  float frame_seconds = 0.1f;
  float pitch_floor_hz = 60.0f;
  float pitch_ceiling_hz = 400.0f;
};

// First minus second harmonic level in dB (no formant correction): per frame the highest level
// within 20 Hz of f0 less the highest within 20 Hz of 2 f0.
float h1_h2(const audio::Audio& audio, const H1H2Params& params);

struct HnrDParams {
  float frame_seconds = 0.1f;
  float pitch_floor_hz = 60.0f;
  float pitch_ceiling_hz = 400.0f;
  float band_lo_hz = 500.0f;
  float band_hi_hz = 1500.0f;
};

// HNR-D in dB: per frame the mean level of the harmonic peaks in [band_lo_hz, band_hi_hz] (the
// highest level within 20 Hz of each) less the mean level of the valleys after them (the lowest
// from 20 Hz above a harmonic to 20 Hz below the next).
float hnr_d(const audio::Audio& audio, const HnrDParams& params);

// ---- composite indices ----------------------------------------------------------------------

// Acoustic Voice Quality Index with the coefficients of its earlier version (v02: 3.295 - 0.111
// CPPS ..., scaled by 2.571), clamped to [0, 10]. Units: dB for every component except
// shimmer_local_pct (percent); tilt is the band difference of the trend line
// (dsp::ltas::Ltas::trend_slope), not a slope per kHz. A component that is not finite is refused.
float avqi(float cpps, float hnr, float shimmer_local_pct, float shimmer_local_db, float slope,
           float tilt);

// Acoustic Breathiness Index 01, clamped to [0, 10]. jitter_pct and shimmer_pct in percent, gne
// and hfno (Hfno-6000) ratios, psd_s in seconds, the rest in dB. A component that is not finite is
// refused.
float abi(float cpps, float jitter_pct, float gne, float hfno, float hnr_d, float h1_h2,
          float shimmer_db, float shimmer_pct, float psd_s);

}  // namespace vonel::clinical
