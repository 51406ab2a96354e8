// formants and the FormantFrame class.
#include <cmath>
#include <string>
#include <vector>

#include "bindings_audio.hpp"
#include "dsp/formants.hpp"
#include "base/number_text.hpp"
#include "kit/class.hpp"

namespace dsp = vonel::dsp;
namespace lpc = vonel::dsp::lpc;
using vonel::dsp::formants::FormantFrame;

namespace {

// A frequency as a list element of the repr: the shortest round-trip text, with ".0" on
// integral values so that every element reads as a float.
std::string element(float v) {
  std::string text = vonel::base::shortest(v);
  // The finite check keeps nan and inf from getting a decimal part. 500 becomes 500.0, and 512.25
  // already has its point and stays as it is.
  if (std::isfinite(v) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Gives, for example, FormantFrame(t=0.025s, n_formants=2, frequencies=[500.0, 1512.25]). A frame
// without formants shows n_formants=0 and an empty pair of brackets. Bandwidths are left out.
std::string frame_repr(const FormantFrame& f) {
  std::string list = "[";
  for (size_t i = 0; i < f.frequencies.size(); ++i) {
    if (i > 0) list += ", ";
    list += element(f.frequencies[i]);
  }
  list += "]";
  return "FormantFrame(t=" + vonel::base::fixed(f.time_seconds, 3) +
         "s, n_formants=" + std::to_string(f.frequencies.size()) + ", frequencies=" + list + ")";
}

// The two array attributes are lambdas that run on each read and hand their reference to the
// caller through release(). Such a lambda returns a bare object, which says nothing of the element
// type, so these entries carry a fourth string with the type.
kit::Class<FormantFrame> formant_frame_class(
    kit::Module::native, "FormantFrame",
    "One frame of formant output: the frame's centre time, and the formant frequencies and "
    "bandwidths found in it.\n\n"
    "Frames where the LPC root-finder did not return enough valid roots in the formant range "
    "are empty (or shorter) rather than padded with NaN.",
    {
        {"time_seconds", kit::field<&FormantFrame::time_seconds>,
         "Time at the centre of the analysis frame, in seconds."},
        {"frequencies", [](const FormantFrame& f) { return kit::np::vector_f32(f.frequencies).release(); },
         "Formant frequencies in Hz, ascending.", "npt.NDArray[np.float32]"},
        {"bandwidths", [](const FormantFrame& f) { return kit::np::vector_f32(f.bandwidths).release(); },
         "Bandwidths in Hz, co-indexed with `frequencies`.", "npt.NDArray[np.float32]"},
    },
    frame_repr);

// The argument types, the names unpacked below and the signature text further down list the same
// nine parameters in the same order. Neighbours such as the frame and the hop share a type, so
// swapping them in one place still compiles.
PyObject* formants(kit::ArgsOf<bindings::AudioArg, kit::F32, kit::F32, kit::Size, kit::F32, kit::Opt<kit::Size>, kit::Text, kit::F32, kit::F32>& a) {
  auto [audio, frame_size_seconds, hop_seconds, n_formants, pre_emphasis, lpc_order, method_text,
        max_bandwidth_hz, min_frequency_hz] =
      a.take();
  std::string refusal;
  // An unknown name leaves the optional empty and its reason in refusal. The raise has to leave
  // the function, since *method is read further down without another check.
  const std::optional<lpc::LpcMethod> method = lpc::parse_method(method_text, refusal);
  if (!method) kit::raise(PyExc_ValueError, refusal);
  dsp::formants::FormantParams params;
  // With None the order in params is left untouched, and the fit uses two per formant, 10 for five
  // formants.
  if (lpc_order) params.lpc_order = static_cast<size_t>(*lpc_order);
  params.n_formants = static_cast<size_t>(n_formants);
  params.frame_size_seconds = frame_size_seconds;
  params.hop_seconds = hop_seconds;
  params.pre_emphasis = pre_emphasis;
  params.max_bandwidth_hz = max_bandwidth_hz;
  params.min_frequency_hz = min_frequency_hz;
  params.method = *method;
  // Checked before the mixdown, so that refused parameters do not cost a pass over the samples.
  dsp::formants::check_params(audio->sample_rate, params);
  const std::vector<float> mono = audio->mono_samples();
  return formant_frame_class.wrap_all(dsp::formants::formants(mono, audio->sample_rate, params)).release();
}

// The defaults are literals in this text, unlike the pitch functions, which format theirs from the
// engine's parameters. Worked through for the defaults: the ceiling is 5 * 1100 = 5500 Hz, audio
// of a higher rate is brought to 11000 Hz, and a 0.025 s frame is read over 0.05 s, 550 samples at
// that rate. Asking for four formants lowers the ceiling to 4400 Hz, the rate to 8800 Hz and the
// default order to 8, so n_formants changes the analysis itself and not just how many are kept.
KIT_FUNCTION(native, formants,
             "(audio, *, frame_size_seconds=0.025, hop_seconds=0.010, n_formants=5, "
             "pre_emphasis=0.97, lpc_order=None, method=\"burg\", max_bandwidth_hz=1000.0, "
             "min_frequency_hz=50.0) -> list[FormantFrame]",
             "Per-frame formants of the audio's mono mixdown, by LPC and polynomial "
             "root-finding.\n\n"
             "Returns a list of FormantFrame, one per frame, whose frequencies and bandwidths "
             "vary in length: empty where the root-finder found too few valid roots. `method` is "
             "\"burg\" (default) or \"autocorrelation\"; `n_formants` is the most kept per frame "
             "after filtering (bandwidth at most `max_bandwidth_hz`, frequency at least "
             "`min_frequency_hz`). The formants are looked for below 1100 Hz per formant: 5500 Hz "
             "for five, Praat's default ceiling, which suits an average adult female voice (Praat's "
             "manual: 5000 Hz for an adult male, 8000 Hz for a young child); the ceiling follows "
             "`n_formants`. Each frame is read over twice its length around its centre, resampled "
             "to twice the ceiling when the audio's rate is higher, pre-emphasised there and "
             "weighted by a Gaussian whose effective length is the frame's, as Praat's To Formant "
             "(burg) reads it, so that the formants are found alike at every rate. `lpc_order` is "
             "the order of that fit, 2·n_formants by default (a pole pair per formant); an "
             "explicit one is used as given. `pre_emphasis` is the first-difference coefficient "
             "at the rate of the fit (0.97: from 53 Hz at 11 kHz).");

}  // namespace
