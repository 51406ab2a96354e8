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

struct CppsParams {
  float frame_seconds = 0.1f;         // duration of the analysis frame
  float band_hz = 5000.0f;            // the spectrum above it is left out
  float pitch_floor_hz = 60.0f;       // longest quefrency of the peak search
  float pitch_ceiling_hz = 330.0f;    // shortest quefrency of the peak search
  float hop_seconds = 0.005f;
  float trend_lo_seconds = 0.001f;    // quefrency range of the trend-line fit
  float trend_hi_seconds = 0.05f;
  float smoothing_seconds = 0.00015f;  // width of the moving average along quefrency
};

// Smoothed cepstral peak prominence in dB, the mean over all frames. Every frame holds the same
// stretch of time and is read over the same band (up to band_hz, or the Nyquist frequency where
// that is lower) at every sample rate, and the signal's offset and drift are removed first (digital
// silence stays zero), so that neither the recorder's rate nor its DC offset moves the measure.
float cpps(const audio::Audio& audio, const CppsParams& params);

// Level in dB of the long-term spectrum below 6 kHz over that of 6-10 kHz, of the mono mixdown less
// its offset and drift (an offset is a line at 0 Hz, in the lowest band).
float hfno(const audio::Audio& audio);

// The frames of H1-H2 and HNR-D hold a stretch of time, the same at every sample rate (4096 and
// 8192 samples at 44.1 kHz): a frame of a fixed number of samples would take a longer stretch of
// the voice at a lower rate, and its harmonic peaks and the valleys between them would read
// differently.
struct H1H2Params {
  float frame_seconds = 0.09288f;
  float pitch_floor_hz = 75.0f;
  float pitch_ceiling_hz = 600.0f;
};

// First minus second harmonic level in dB (no formant correction), the mean over Hann frames of
// frame_seconds at a hop of half a frame.
float h1_h2(const audio::Audio& audio, const H1H2Params& params);

struct HnrDParams {
  float frame_seconds = 0.18576f;
  float pitch_floor_hz = 75.0f;
  float pitch_ceiling_hz = 600.0f;
  float band_lo_hz = 500.0f;
  float band_hi_hz = 1500.0f;
};

// Harmonic peaks over the spectral valleys between them, in the frame-averaged power spectrum
// inside [band_lo_hz, band_hi_hz]; in dB.
float hnr_d(const audio::Audio& audio, const HnrDParams& params);

// ---- composite indices ----------------------------------------------------------------------

// Acoustic Voice Quality Index 03.01, clamped to [0, 10] (NaN passes). Units: dB for every
// component except shimmer_local_pct (percent).
float avqi(float cpps, float hnr, float shimmer_local_pct, float shimmer_local_db, float slope,
           float tilt);

// Acoustic Breathiness Index 01, clamped to [0, 10] (NaN passes). jitter_pct and shimmer_pct in
// percent, gne a ratio, psd_s in seconds, the rest in dB.
float abi(float cpps, float jitter_pct, float gne, float hfno, float hnr_d, float h1_h2,
          float shimmer_db, float shimmer_pct, float psd_s);

}  // namespace vonel::clinical
