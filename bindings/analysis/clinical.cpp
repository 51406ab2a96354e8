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

// The engine's defaults, which the parameter lists show.
constexpr clinical::PerturbationParams kPerturbation{};
constexpr clinical::HnrParams kHnr{};
constexpr clinical::CppsParams kCpps{};
constexpr clinical::H1H2Params kH1H2{};
constexpr clinical::GneParams kGne{};
constexpr clinical::HnrDParams kHnrD{};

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

PyObject* perturbation(kit::ArgsOf<bindings::AudioArg, kit::F32, kit::F32>& a) {
  auto [audio, floor_hz, ceiling_hz] = a.take();
  clinical::PerturbationParams p;
  p.pitch_floor_hz = floor_hz;
  p.pitch_ceiling_hz = ceiling_hz;
  return perturbation_report_class.wrap(clinical::perturbation(*audio, p)).release();
}
KIT_FUNCTION(native, perturbation, kit::params("(audio, *, pitch_floor_hz={}, pitch_ceiling_hz={}) -> PerturbationReport",
                         kPerturbation.pitch_floor_hz, kPerturbation.pitch_ceiling_hz),
             "Jitter and shimmer of a sustained phonation, as a PerturbationReport.\n\n"
             "Glottal pulses are marked one expected period apart, the period coming from the "
             "median voiced f0. Raises ValueError if no voiced f0 is found or too few periods "
             "are detected (there is no silent fallback).");

PyObject* hnr(kit::ArgsOf<bindings::AudioArg, kit::F32, kit::F32, kit::F32>& a) {
  auto [audio, floor_hz, ceiling_hz, hop] = a.take();
  clinical::HnrParams p;
  p.pitch_floor_hz = floor_hz;
  p.pitch_ceiling_hz = ceiling_hz;
  p.hop_seconds = hop;
  return kit::to_py(clinical::hnr(*audio, p)).release();
}
KIT_FUNCTION(native, hnr, kit::params("(audio, *, pitch_floor_hz={}, pitch_ceiling_hz={}, hop_seconds={}) -> float",
                         kHnr.pitch_floor_hz, kHnr.pitch_ceiling_hz, kHnr.hop_seconds),
             "Mean harmonics-to-noise ratio in dB of a sustained phonation, by the "
             "cross-correlation method.\n\nRaises ValueError if the signal is too short for the "
             "pitch range or silent.");

PyObject* cpps(kit::ArgsOf<bindings::AudioArg, kit::F32, kit::F32>& a) {
  auto [audio, floor_hz, ceiling_hz] = a.take();
  clinical::CppsParams p;  // frame, step, trend range and smoothing keep their fixed values
  p.pitch_floor_hz = floor_hz;
  p.pitch_ceiling_hz = ceiling_hz;
  return kit::to_py(clinical::cpps(*audio, p)).release();
}
KIT_FUNCTION(native, cpps, kit::params("(audio, *, pitch_floor_hz={}, pitch_ceiling_hz={}) -> float",
                         kCpps.pitch_floor_hz, kCpps.pitch_ceiling_hz),
             "Smoothed cepstral peak prominence (CPPS) in dB of a sustained phonation.\n\n"
             "Raises ValueError if the signal is too short.");

PyObject* h1_h2(kit::ArgsOf<bindings::AudioArg, kit::F32, kit::F32>& a) {
  auto [audio, floor_hz, ceiling_hz] = a.take();
  clinical::H1H2Params p;  // the frame length keeps its fixed value
  p.pitch_floor_hz = floor_hz;
  p.pitch_ceiling_hz = ceiling_hz;
  return kit::to_py(clinical::h1_h2(*audio, p)).release();
}
KIT_FUNCTION(native, h1_h2, kit::params("(audio, *, pitch_floor_hz={}, pitch_ceiling_hz={}) -> float",
                         kH1H2.pitch_floor_hz, kH1H2.pitch_ceiling_hz),
             "Level of the first harmonic minus the second, in dB, uncorrected for formants.\n\n"
             "Raises ValueError if no voiced f0 is found or the signal is too short.");

PyObject* gne(kit::ArgsOf<bindings::AudioArg, kit::Rate, kit::Size, kit::F32, kit::F32>& a) {
  auto [audio, downsample_hz, lpc_order, bandwidth_hz, fshift_hz] =
      a.take();
  clinical::GneParams p;
  p.lpc_order = static_cast<size_t>(lpc_order);
  p.downsample_hz = downsample_hz;
  p.bandwidth_hz = bandwidth_hz;
  p.fshift_hz = fshift_hz;
  return kit::to_py(clinical::gne(*audio, p)).release();
}
KIT_FUNCTION(native, gne, kit::params("(audio, *, downsample_hz={}, lpc_order={}, bandwidth_hz={}, fshift_hz={}) -> float",
                         kGne.downsample_hz, kGne.lpc_order, kGne.bandwidth_hz, kGne.fshift_hz),
             "Glottal-to-noise excitation ratio (GNE) in [0, 1]: about 1 for pulsatile excitation, "
             "towards 0 for turbulent noise.\n\nRaises ValueError if the signal is too short.");

PyObject* hfno(kit::ArgsOf<bindings::AudioArg>& a) {
  auto [audio] = a.take();
  return kit::to_py(clinical::hfno(*audio)).release();
}
KIT_FUNCTION(native, hfno, "(audio) -> float",
             "High-frequency noise level (HFNO) in dB: the long-term-spectrum level difference "
             "between the 0\u20136 kHz and 6\u201310 kHz bands.\n\nRequires a sample rate of at "
             "least 20 kHz and raises ValueError otherwise.");

PyObject* hnr_d(kit::ArgsOf<bindings::AudioArg, kit::F32, kit::F32, kit::F32, kit::F32, kit::Size>& a) {
  auto [audio, floor_hz, ceiling_hz, band_lo, band_hi, frame_size] =
      a.take();
  clinical::HnrDParams p;
  p.frame_size = static_cast<size_t>(frame_size);
  p.pitch_floor_hz = floor_hz;
  p.pitch_ceiling_hz = ceiling_hz;
  p.band_lo_hz = band_lo;
  p.band_hi_hz = band_hi;
  return kit::to_py(clinical::hnr_d(*audio, p)).release();
}
KIT_FUNCTION(native, hnr_d,
             kit::params("(audio, *, pitch_floor_hz={}, pitch_ceiling_hz={}, band_lo_hz={}, "
                         "band_hi_hz={}, frame_size={}) -> float",
                         kHnrD.pitch_floor_hz, kHnrD.pitch_ceiling_hz, kHnrD.band_lo_hz,
                         kHnrD.band_hi_hz, kHnrD.frame_size),
             "Harmonics-to-noise ratio in dB within the 500\u20131500 Hz band (HNR-D), an ABI "
             "component. Provisional.\n\nRaises ValueError if no voiced f0 is found or too few "
             "harmonics lie in the band.");

PyObject* abi(kit::ArgsOf<kit::F32, kit::F32, kit::F32, kit::F32, kit::F32, kit::F32, kit::F32, kit::F32, kit::F32>& a) {
  auto [cpps_db, jitter_pct, gne, hfno_db, hnr_d_db, h1_h2_db, shimmer_db, shimmer_pct, psd_s] =
      a.take();
  return kit::to_py(clinical::abi(cpps_db, jitter_pct, gne, hfno_db, hnr_d_db, h1_h2_db, shimmer_db,
                                  shimmer_pct, psd_s))
      .release();
}
KIT_FUNCTION(native, abi, "(cpps, jitter_pct, gne, hfno, hnr_d, h1_h2, shimmer_db, shimmer_pct, psd_s) -> float",
             "Acoustic Breathiness Index, a 0\u201310 score from nine components. Provisional.\n\n"
             "Units: CPPS, Hfno, HNR-D, H1\u2212H2 and shimmer-dB in dB; GNE a ratio in [0, 1]; "
             "jitter and shimmer-local in percent; PSD in seconds.");

PyObject* avqi(kit::ArgsOf<kit::F32, kit::F32, kit::F32, kit::F32, kit::F32, kit::F32>& a) {
  auto [cpps_db, hnr_db, shimmer_pct, shimmer_db, slope, tilt] =
      a.take();
  return kit::to_py(clinical::avqi(cpps_db, hnr_db, shimmer_pct, shimmer_db, slope, tilt)).release();
}
KIT_FUNCTION(native, avqi, "(cpps, hnr, shimmer_local_pct, shimmer_local_db, slope, tilt) -> float",
             "Acoustic Voice Quality Index, a 0\u201310 score from six components. Provisional.\n\n"
             "Units: CPPS, HNR, shimmer-dB, slope and tilt in dB; shimmer-local in percent.");

}  // namespace
