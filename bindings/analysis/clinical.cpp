// The clinical voice measures and the PerturbationReport class.
#include <fmt/format.h>

#include "bindings_audio.hpp"
#include "clinical/clinical.hpp"
#include "base/text.hpp"
#include "kit/class.hpp"
#include "kit/function.hpp"

namespace clinical = vonel::clinical;
using clinical::PerturbationReport;

namespace {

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
      return fmt::format("PerturbationReport(n_periods={}, jitter_local={}, shimmer_local={})",
                         r.n_periods, vonel::base::fixed(r.jitter_local, 4),
                         vonel::base::fixed(r.shimmer_local, 4));
    });

PyObject* perturbation(kit::Args& a) {
  auto [audio, floor_hz, ceiling_hz] = a.take<bindings::AudioArg, kit::F32, kit::F32>();
  clinical::PerturbationParams p;
  p.pitch_floor_hz = floor_hz;
  p.pitch_ceiling_hz = ceiling_hz;
  return perturbation_report_class.wrap(clinical::perturbation(*audio, p)).release();
}
KIT_FUNCTION(native, perturbation, "(audio, *, pitch_floor_hz=75.0, pitch_ceiling_hz=600.0)",
             "Jitter and shimmer of a sustained phonation, as a PerturbationReport.\n\n"
             "Glottal pulses are marked one expected period apart, the period coming from the "
             "median voiced f0. Raises ValueError if no voiced f0 is found or too few periods "
             "are detected (there is no silent fallback).");

PyObject* hnr(kit::Args& a) {
  auto [audio, floor_hz, ceiling_hz, hop] = a.take<bindings::AudioArg, kit::F32, kit::F32, kit::F32>();
  clinical::HnrParams p;
  p.pitch_floor_hz = floor_hz;
  p.pitch_ceiling_hz = ceiling_hz;
  p.hop_seconds = hop;
  return kit::to_py(clinical::hnr(*audio, p)).release();
}
KIT_FUNCTION(native, hnr, "(audio, *, pitch_floor_hz=75.0, pitch_ceiling_hz=600.0, hop_seconds=0.01)",
             "Mean harmonics-to-noise ratio in dB of a sustained phonation, by the "
             "cross-correlation method.\n\nRaises ValueError if the signal is too short for the "
             "pitch range or silent.");

PyObject* cpps(kit::Args& a) {
  auto [audio, floor_hz, ceiling_hz] = a.take<bindings::AudioArg, kit::F32, kit::F32>();
  clinical::CppsParams p;  // frame, step, trend range and smoothing keep their fixed values
  p.pitch_floor_hz = floor_hz;
  p.pitch_ceiling_hz = ceiling_hz;
  return kit::to_py(clinical::cpps(*audio, p)).release();
}
KIT_FUNCTION(native, cpps, "(audio, *, pitch_floor_hz=60.0, pitch_ceiling_hz=330.0)",
             "Smoothed cepstral peak prominence (CPPS) in dB of a sustained phonation.\n\n"
             "Raises ValueError if the signal is too short.");

PyObject* h1_h2(kit::Args& a) {
  auto [audio, floor_hz, ceiling_hz] = a.take<bindings::AudioArg, kit::F32, kit::F32>();
  clinical::H1H2Params p;  // the frame length keeps its fixed value
  p.pitch_floor_hz = floor_hz;
  p.pitch_ceiling_hz = ceiling_hz;
  return kit::to_py(clinical::h1_h2(*audio, p)).release();
}
KIT_FUNCTION(native, h1_h2, "(audio, *, pitch_floor_hz=75.0, pitch_ceiling_hz=600.0)",
             "Level of the first harmonic minus the second, in dB, uncorrected for formants.\n\n"
             "Raises ValueError if no voiced f0 is found or the signal is too short.");

PyObject* gne(kit::Args& a) {
  auto [audio, downsample_hz, lpc_order, bandwidth_hz, fshift_hz] =
      a.take<bindings::AudioArg, kit::Rate, kit::Size, kit::F32, kit::F32>();
  clinical::GneParams p;
  p.lpc_order = static_cast<size_t>(lpc_order);
  p.downsample_hz = downsample_hz;
  p.bandwidth_hz = bandwidth_hz;
  p.fshift_hz = fshift_hz;
  return kit::to_py(clinical::gne(*audio, p)).release();
}
KIT_FUNCTION(native, gne, "(audio, *, downsample_hz=10000, lpc_order=13, bandwidth_hz=1000.0, fshift_hz=300.0)",
             "Glottal-to-noise excitation ratio (GNE) in [0, 1]: about 1 for pulsatile excitation, "
             "towards 0 for turbulent noise.\n\nRaises ValueError if the signal is too short.");

PyObject* hfno(kit::Args& a) {
  auto [audio] = a.take<bindings::AudioArg>();
  return kit::to_py(clinical::hfno(*audio)).release();
}
KIT_FUNCTION(native, hfno, "(audio)",
             "High-frequency noise level (HFNO) in dB: the long-term-spectrum level difference "
             "between the 0\u20136 kHz and 6\u201310 kHz bands.\n\nRequires a sample rate of at "
             "least 20 kHz and raises ValueError otherwise.");

PyObject* hnr_d(kit::Args& a) {
  auto [audio, floor_hz, ceiling_hz, band_lo, band_hi, frame_size] =
      a.take<bindings::AudioArg, kit::F32, kit::F32, kit::F32, kit::F32, kit::Size>();
  clinical::HnrDParams p;
  p.frame_size = static_cast<size_t>(frame_size);
  p.pitch_floor_hz = floor_hz;
  p.pitch_ceiling_hz = ceiling_hz;
  p.band_lo_hz = band_lo;
  p.band_hi_hz = band_hi;
  return kit::to_py(clinical::hnr_d(*audio, p)).release();
}
KIT_FUNCTION(native, hnr_d,
             "(audio, *, pitch_floor_hz=75.0, pitch_ceiling_hz=600.0, band_lo_hz=500.0, "
             "band_hi_hz=1500.0, frame_size=8192)",
             "Harmonics-to-noise ratio in dB within the 500\u20131500 Hz band (HNR-D), an ABI "
             "component. Provisional.\n\nRaises ValueError if no voiced f0 is found or too few "
             "harmonics lie in the band.");

PyObject* abi(kit::Args& a) {
  auto [cpps_db, jitter_pct, gne, hfno_db, hnr_d_db, h1_h2_db, shimmer_db, shimmer_pct, psd_s] =
      a.take<kit::F32, kit::F32, kit::F32, kit::F32, kit::F32, kit::F32, kit::F32, kit::F32, kit::F32>();
  return kit::to_py(clinical::abi(cpps_db, jitter_pct, gne, hfno_db, hnr_d_db, h1_h2_db, shimmer_db,
                                  shimmer_pct, psd_s))
      .release();
}
KIT_FUNCTION(native, abi, "(cpps, jitter_pct, gne, hfno, hnr_d, h1_h2, shimmer_db, shimmer_pct, psd_s)",
             "Acoustic Breathiness Index, a 0\u201310 score from nine components. Provisional.\n\n"
             "Units: CPPS, Hfno, HNR-D, H1\u2212H2 and shimmer-dB in dB; GNE a ratio in [0, 1]; "
             "jitter and shimmer-local in percent; PSD in seconds.");

PyObject* avqi(kit::Args& a) {
  auto [cpps_db, hnr_db, shimmer_pct, shimmer_db, slope, tilt] =
      a.take<kit::F32, kit::F32, kit::F32, kit::F32, kit::F32, kit::F32>();
  return kit::to_py(clinical::avqi(cpps_db, hnr_db, shimmer_pct, shimmer_db, slope, tilt)).release();
}
KIT_FUNCTION(native, avqi, "(cpps, hnr, shimmer_local_pct, shimmer_local_db, slope, tilt)",
             "Acoustic Voice Quality Index, a 0\u201310 score from six components. Provisional.\n\n"
             "Units: CPPS, HNR, shimmer-dB, slope and tilt in dB; shimmer-local in percent.");

}  // namespace
