// The clinical voice measures and the PerturbationReport class.
#include <fmt/format.h>

#include "bindings_audio.hpp"
#include "clinical/clinical.hpp"
#include "base/text.hpp"
#include "kit/class.hpp"
#include "kit/forward.hpp"

namespace clinical = vonel::clinical;
using clinical::PerturbationReport;

namespace {

// The first string of each entry is the Python attribute, and the member pointer beside it is
// where the value is read, so renaming a member leaves Python callers untouched while renaming a
// string breaks them. The texts of abi and avqi below also name these attributes. The units are
// part of the contract: jitter and the relative shimmers stay fractions here, and the caller
// multiplies by 100 for the indices, so a jitter_local of 0.012 is passed to abi as 1.2. Storing
// percent here would make those recipes wrong by a factor of 100.
kit::Class<PerturbationReport> perturbation_report_class(
    kit::Module::native, "PerturbationReport",
    "Jitter and shimmer of a sustained phonation, returned by `vonel.perturbation`.\n\n"
    "All fields are floats except `n_periods`. Jitter and the relative shimmers are fractions "
    "(0.01 = 1%); `shimmer_local_db` is in dB.",
    {
        {"n_periods", kit::field<&PerturbationReport::n_periods>,
         "Glottal periods the measures were computed over."},
        {"jitter_local", kit::field<&PerturbationReport::jitter_local>, "Jitter (local) \u2014 fraction."},
        {"jitter_rap", kit::field<&PerturbationReport::jitter_rap>, "Jitter (rap) \u2014 fraction."},
        {"jitter_ppq5", kit::field<&PerturbationReport::jitter_ppq5>, "Jitter (ppq5) \u2014 fraction."},
        {"shimmer_local", kit::field<&PerturbationReport::shimmer_local>,
         "Shimmer (local) \u2014 fraction."},
        {"shimmer_local_db", kit::field<&PerturbationReport::shimmer_local_db>,
         "Shimmer (local) \u2014 dB."},
        {"shimmer_apq3", kit::field<&PerturbationReport::shimmer_apq3>,
         "Shimmer (apq3) \u2014 fraction."},
        {"shimmer_apq5", kit::field<&PerturbationReport::shimmer_apq5>,
         "Shimmer (apq5) \u2014 fraction."},
        {"period_std_s", kit::field<&PerturbationReport::period_std_s>,
         "Period standard deviation (PSD) \u2014 seconds. An ABI component."},
    },
    [](const PerturbationReport& r) {
      // The repr shows three of the nine fields, so two reports that print alike may still differ.
      // Four decimals of a fraction are hundredths of a percent: 0.0123 reads as 1.23%. The
      // placeholders are filled by position, so text and arguments have to change together.
      return fmt::format("PerturbationReport(n_periods={}, jitter_local={}, shimmer_local={})",
                         r.n_periods, vonel::base::fixed(r.jitter_local, 4),
                         vonel::base::fixed(r.shimmer_local, 4));
    });

// The braces in the signature and the members named after the params type follow the same order,
// floor then ceiling; a new option needs an entry in both places. The result is the report class
// above, from which callers take five of abi's components and two of avqi's. Five periods in a row
// mean six pulses, and the five-point quotients (ppq5, apq5) cannot be formed from fewer than five
// neighbours. The 1.6 limit on neighbouring amplitudes is a step of about 4.1 dB, since 20 *
// log10(1.6) = 4.08.
KIT_FORWARD_FILL(native, perturbation, clinical::perturbation, "(audio, *, pitch_floor_hz={}, pitch_ceiling_hz={})",
                 "Jitter and shimmer of a sustained phonation, as a PerturbationReport.\n\n"
                 "Glottal pulses are marked one glottal cycle apart, each where the waveform about "
                 "the last one best repeats (read between samples), on the crests of the sign that "
                 "leads the cycles, so that an inverted recording reads the same; the search is "
                 "sized by the median voiced f0, checked against its subharmonics and, where the "
                 "waveform does not repeat well at it, against the period of its energy envelope "
                 "(a rough voice's aspiration noise rung by a formant is no f0). A run of pulses "
                 "starts only where the waveform repeats and ends where no glottal cycle follows "
                 "(noise, the ringing after the voice); the span across such a break is no period. "
                 "Each pulse's amplitude is the root of the energy of one period of the waveform "
                 "about it, so that noise in the recording averages out of the shimmers. "
                 "Raises ValueError \"measure 'perturbation' unreliable: ...\" if no voiced f0 is "
                 "found, too few periods are detected, no run holds 5 periods in a row (vocal fry "
                 "below pitch_floor_hz: lower the floor) or 5 pulses whose neighbouring amplitudes "
                 "stay within 1.6 times, or the recording is clipped (a tenth of the pulses or more "
                 "on crests held flat at its limit). There is no silent fallback.",
                 clinical::PerturbationParams, pitch_floor_hz, pitch_ceiling_hz);

// This is the harmonics-to-noise ratio that avqi takes as its second component. The one abi takes
// is hnr_d further down, measured in a band and by another method, so the two values are not
// interchangeable although both are in dB. The options stand after the star and are therefore
// given by keyword only.
KIT_FORWARD_FILL(native, hnr, clinical::hnr, "(audio, *, pitch_floor_hz={}, pitch_ceiling_hz={}, hop_seconds={})",
                 "Mean harmonics-to-noise ratio in dB of a sustained phonation, by the "
                 "cross-correlation method, on the signal less its offset and drift.\n\nRaises "
                 "ValueError if the signal is too short for the pitch range or silent (a recording "
                 "of nothing but an offset and a drift is silent).",
                 clinical::HnrParams, pitch_floor_hz, pitch_ceiling_hz, hop_seconds);

// The pitch range turns over when it becomes a quefrency range: the ceiling sets the shortest
// quefrency searched and the floor the longest. With 60 and 330 Hz the peak is sought from 1/330 =
// 3.03 ms to 1/60 = 16.7 ms, while the trend line already starts at 1 ms. With a window every 2
// ms, the 10 ms smoothing in time spans about five frames. Both abi and avqi take this value as
// their first component, so a change of its scale moves both scores.
KIT_FORWARD_FILL(native, cpps, clinical::cpps, "(audio, *, pitch_floor_hz={}, pitch_ceiling_hz={})",
                 "Smoothed cepstral peak prominence (CPPS) in dB of a sustained phonation, on the "
                 "scale of the published norms (those of the AVQI v03.01 and ABI scripts: Praat's "
                 "\"To PowerCepstrogram: 60, 0.002, 5000, 50\" and \"Get CPPS: no, 0.01, 0.001, "
                 "60, 330, 0.05, Parabolic, 0.001, 0, Straight, Robust\").\n\n"
                 "The voice band up to 5 kHz (the sound at 10 kHz, pre-emphasised from 50 Hz), "
                 "Gaussian windows of 0.1 s every 2 ms, the power cepstrogram smoothed over 10 ms "
                 "and 1 ms of quefrency; per frame the height of its peak between "
                 "1 / pitch_ceiling_hz and 1 / pitch_floor_hz above the median-slope trend line "
                 "from 1 ms; the mean over frames. The signal's offset and drift are removed first. "
                 "Within 1.1 dB of Praat on breathy and espeak-ng voices at 16 and 44.1 kHz.\n\n"
                 "Raises ValueError for a pitch range that is not two positive frequencies, floor "
                 "below ceiling, and if the signal is shorter than one 0.1 s frame.",
                 clinical::CppsParams, pitch_floor_hz, pitch_ceiling_hz);

// Two separate fills happen here. The braces of the signature stand for the two pitch limits,
// while the one in the description gets the frame length from a default-constructed H1H2Params, so
// the text follows that default when it changes. The frame length is shown only in the description
// because it is no keyword of the function. As the description is a format string, a literal brace
// added to it has to be doubled.
KIT_FORWARD_FILL(native, h1_h2, clinical::h1_h2, "(audio, *, pitch_floor_hz={}, pitch_ceiling_hz={})",
                 fmt::format("Level of the first harmonic minus the second, in dB, uncorrected for "
                             "formants, as the Acoustic Breathiness Index was fitted on it: per "
                             "rectangular frame of {} s, the highest level of the frame's spectrum "
                             "within 20 Hz of its f0 less the highest within 20 Hz of twice its f0; "
                             "the mean over frames. Each frame's f0 is its power cepstrum's peak "
                             "within the pitch range and within half an octave of the recording's "
                             "median voiced f0; the signal's offset and drift are removed first.\n\n"
                             "Raises ValueError if no voiced f0 is found, the signal is shorter than "
                             "a frame, or the pitch range is not two positive frequencies, floor "
                             "below ceiling.",
                             vonel::base::shortest(clinical::H1H2Params{}.frame_seconds)),
                 clinical::H1H2Params, pitch_floor_hz, pitch_ceiling_hz);

// Four options, in the same order in the signature and in the member list. The limit on bands
// exists because the work grows with the pairs of bands, not with the bands: 256 bands make 256 *
// 255 / 2 = 32640 pairs, and halving fshift_hz roughly doubles the bands and so quadruples the
// pairs.
KIT_FORWARD_FILL(native, gne, clinical::gne, "(audio, *, downsample_hz={}, lpc_order={}, bandwidth_hz={}, fshift_hz={})",
                 "Glottal-to-noise excitation ratio (GNE) in [0, 1]: about 1 for pulsatile excitation, "
                 "towards 0 for turbulent noise.\n\nRaises ValueError if the signal is too short, and "
                 "for widths or a rate that are no positive number or a `fshift_hz` so fine that the "
                 "bands number more than 256 (their pairs cost a pass over the signal each).",
                 clinical::GneParams, downsample_hz, lpc_order, bandwidth_hz, fshift_hz);

// There are no options to fill in, hence the plain form of the macro and a signature without
// braces. The 20 kHz minimum follows from the upper band: it ends at 10 kHz, and a recording holds
// frequencies only up to half its rate. At that rate one 0.1 s frame is 2000 samples, the shortest
// signal accepted.
KIT_FORWARD(native, hfno, clinical::hfno, "(audio)",
            "Hfno-6000, the high-frequency noise component of the Acoustic Breathiness Index: a "
            "dimensionless ratio, about 1.1 for an ordinary voice to 2.3 for a breathy one, as "
            "the ABI script measures it.\n\n"
            "Per 0.1 s rectangular frame, the spectrum's levels in dB above the frame's lowest in "
            "0\u201310 kHz; their mean over the power at 0\u20136 kHz divided by their mean at "
            "6\u201310 kHz; the mean over frames. On the signal less its offset and drift. "
            "Requires a sample rate of at least 20 kHz and raises ValueError otherwise, and for "
            "a signal shorter than one frame.");

KIT_FORWARD_FILL(native, hnr_d, clinical::hnr_d, "(audio, *, pitch_floor_hz={}, pitch_ceiling_hz={}, band_lo_hz={}, band_hi_hz={}, frame_seconds={})",
                 "Harmonics-to-noise ratio in dB within the 500\u20131500 Hz band (HNR-D), as "
                 "the Acoustic Breathiness Index was fitted on it. Provisional.\n\nPer rectangular "
                 "frame of `frame_seconds`, the mean level of the harmonic peaks between "
                 "`band_lo_hz` and `band_hi_hz` (the highest level within 20 Hz of each harmonic "
                 "of the frame's f0) less the mean level of the valleys after them (the lowest "
                 "from 20 Hz above a harmonic to 20 Hz below the next); the mean over the frames "
                 "with two harmonics in the band. Each frame's f0 is its power cepstrum's peak "
                 "within the pitch range and within half an octave of the recording's median "
                 "voiced f0; the signal's offset and drift are removed first. Raises ValueError if "
                 "no voiced f0 is found or too few harmonics lie in the band, and for a pitch "
                 "range that is not two positive frequencies (floor below ceiling), a band limit "
                 "that is not finite, or a frame shorter than two periods of `pitch_floor_hz`.",
                 clinical::HnrDParams, pitch_floor_hz, pitch_ceiling_hz, band_lo_hz, band_hi_hz, frame_seconds);

// The signature has no star, so the nine numbers can be given by position, and a swapped pair of
// finite values raises nothing. Take care with shimmer: here the dB value comes before the percent
// one, the reverse of avqi. A shimmer_local of 0.035 is passed as 3.5, while shimmer_local_db and
// period_std_s go in as the report gives them. Reordering the parameters would silently change the
// scores of callers that pass them by position.
KIT_FORWARD(native, abi, clinical::abi, "(cpps, jitter_pct, gne, hfno, hnr_d, h1_h2, shimmer_db, shimmer_pct, psd_s)",
            "Acoustic Breathiness Index (version 01), a 0\u201310 score from nine components. "
            "Provisional.\n\n"
            "Each component, as the index was fitted on it, from this package (p = "
            "`perturbation(audio)`):\n"
            "- cpps: `cpps(audio)`, dB;\n"
            "- jitter_pct: `100 * p.jitter_local`, percent;\n"
            "- gne: `gne(audio)`, a ratio in [0, 1];\n"
            "- hfno: `hfno(audio)`, Hfno-6000, a dimensionless ratio;\n"
            "- hnr_d: `hnr_d(audio)`, dB;\n"
            "- h1_h2: `h1_h2(audio)`, dB;\n"
            "- shimmer_db: `p.shimmer_local_db`, dB;\n"
            "- shimmer_pct: `100 * p.shimmer_local`, percent;\n"
            "- psd_s: `p.period_std_s`, seconds.\n"
            "Raises ValueError for a component that is not a finite number.");

// Percent comes before dB for shimmer here, the other way round from abi. With the coefficients
// quoted in the text, one more dB of CPPS lowers the score by 0.111 * 2.571 = 0.285 and one more
// dB of HNR by 0.073 * 2.571 = 0.188, which gives a quick check after a change. The recipes for
// slope and tilt assume 25 Hz bins, so that 0 to 1000 Hz covers 40 of them and 1000 to 10000 Hz
// 360.
KIT_FORWARD(native, avqi, clinical::avqi, "(cpps, hnr, shimmer_local_pct, shimmer_local_db, slope, tilt)",
            "Acoustic Voice Quality Index, a 0\u201310 score from six components, with the "
            "coefficients of the index's earlier version (v02: 3.295 \u2212 0.111 CPPS \u2212 "
            "0.073 HNR ..., scaled by 2.571), not those of v03.01. Provisional.\n\n"
            "Each component from this package (p = `perturbation(audio)`, l = "
            "`ltas(audio, bin_hz=25.0)`):\n"
            "- cpps: `cpps(audio)`, dB;\n"
            "- hnr: `hnr(audio)`, dB;\n"
            "- shimmer_local_pct: `100 * p.shimmer_local`, percent;\n"
            "- shimmer_local_db: `p.shimmer_local_db`, dB;\n"
            "- slope: `l.slope(0, 1000, 1000, 10000)`, dB;\n"
            "- tilt: `l.trend_slope(0, 10000, 0, 1000, 1000, 10000)`, dB (not `l.tilt`, which is "
            "in dB per kHz).\n"
            "Raises ValueError for a component that is not a finite number.");

}  // namespace
