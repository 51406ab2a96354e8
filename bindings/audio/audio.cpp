// version, schema_version, load_wav, probe_wav and the Audio / AudioProbe classes.
#include <fmt/format.h>

#include "audio/audio.hpp"
#include "corpus/migrations.hpp"
#include "kit/class.hpp"
#include "version/version.hpp"
#include "bindings_audio.hpp"

using vonel::audio::Audio;
using vonel::audio::AudioProbe;
using vonel::base::fixed;

namespace bindings {

// Defined with external linkage because bindings_audio.hpp declares it for other bindings, which
// take Audio arguments through its `Kind`. The `samples` property builds a new array on each read,
// so a caller that loops over it should keep the result in a variable.
kit::Class<Audio> audio_class(
    kit::Module::native, "Audio",
    "Audio data loaded from disk: interleaved float32 samples, nominally in [-1.0, 1.0], stereo "
    "laid out L0, R0, L1, R1, ...\n\nConstructed through `vonel.load_wav(path)` (or "
    "`Project.load_audio`).",
    {
        {"sample_rate", kit::field<&Audio::sample_rate>, "Sample rate in Hz."},
        {"channels", kit::field<&Audio::channels>, "Number of audio channels (1 = mono, 2 = stereo, …)."},
        {"n_frames", [](const Audio& a) { return kit::to_py(a.n_frames()).release(); },
         "Number of audio frames (samples per channel).", "int"},
        {"duration_seconds", [](const Audio& a) { return kit::to_py(a.duration_seconds()).release(); },
         "Audio duration in seconds.", "float"},
        {"samples", [](const Audio& a) { return kit::np::vector_f32(a.samples).release(); },
         "All samples, interleaved, as a new 1-D float32 NumPy array (stereo laid out "
         "`[L0, R0, L1, R1, ...]`).", "npt.NDArray[np.float32]"},
    },
    [](const Audio& a) {
      return fmt::format("Audio(sample_rate={}, channels={}, n_frames={}, duration_seconds={})",
                         a.sample_rate, a.channels, a.n_frames(), fixed(a.duration_seconds(), 4));
    });

}  // namespace bindings

using bindings::audio_class;

namespace {

// Used in this file alone, hence the unnamed namespace. As an example of `decoded_bytes`, one
// minute of stereo at 44.1 kHz is 2 × 2,646,000 × 4 = 21,168,000 bytes.
kit::Class<AudioProbe> probe_class(
    kit::Module::native, "AudioProbe",
    "Header-only summary of a WAV file (see `vonel.probe_wav`): tells the file's size without "
    "the cost of decoding it, so that a caller can gauge the in-memory footprint before loading.",
    {
        {"sample_rate", kit::field<&AudioProbe::sample_rate>, "Sample rate in Hz."},
        {"channels", kit::field<&AudioProbe::channels>, "Number of channels."},
        {"n_frames", kit::field<&AudioProbe::n_frames>, "Number of frames (samples per channel)."},
        {"duration_seconds", kit::field<&AudioProbe::duration_seconds>, "Duration in seconds."},
        {"decoded_bytes", kit::field<&AudioProbe::decoded_bytes>,
         "Bytes a full decode would occupy as interleaved float32 (channels × n_frames × 4)."},
    },
    [](const AudioProbe& p) {
      return fmt::format(
          "AudioProbe(sample_rate={}, channels={}, n_frames={}, duration_seconds={}, decoded_bytes={})",
          p.sample_rate, p.channels, p.n_frames, fixed(p.duration_seconds, 4), p.decoded_bytes);
    });

PyObject* mono(kit::Args& a) {
  const Audio& audio = audio_class.get(a.self());
  // One output value per frame, not per sample: six interleaved stereo samples give an array of
  // three. The array is new even for mono audio, so writing to it leaves the Audio unchanged.
  auto out = kit::np::empty_f32({static_cast<npy_intp>(audio.n_frames())});
  // The mixdown writes straight into the array's buffer; the span's length must equal the array's,
  // which is why both come from `n_frames()`.
  vonel::audio::mono_mixdown_into(audio.samples, audio.channels, {out.data, audio.n_frames()});
  return out.array.release();
}
KIT_METHOD(Audio, mono, "() -> npt.NDArray[np.float32]", "Mono mixdown of the audio as a 1-D float32 NumPy array.");

PyObject* version() { return kit::str(vonel::kEngineVersion).release(); }
KIT_FUNCTION_NOARGS(native, version, "() -> str", "Returns the underlying engine version string.");

PyObject* schema_version() {
  // Asks the migration code alone; no project or database needs to be open.
  return kit::to_py(vonel::corpus::migrations::latest_version()).release();
}
KIT_FUNCTION_NOARGS(native, schema_version, "() -> int",
                    "Returns the highest corpus-database schema version this engine supports.");

PyObject* load_wav(kit::ArgsOf<kit::Path>& a) {
  auto [path] = a.take();
  // The file is loaded completely before `wrap` allocates the Python object, so a failed load
  // leaves no half-built Audio behind. The value is then moved in, which spares a second copy of
  // the samples.
  return audio_class.wrap(Audio::from_wav_path(path)).release();
}
KIT_FUNCTION(native, load_wav, "(path) -> Audio", "Loads a WAV file from disk. Returns a vonel.Audio.");

PyObject* probe_wav(kit::ArgsOf<kit::Path>& a) {
  auto [path] = a.take();
  // `probe` is a static function of Audio but returns an AudioProbe, so the result goes into
  // `probe_class`; `audio_class` holds a different C++ type.
  return probe_class.wrap(Audio::probe(path)).release();
}
KIT_FUNCTION(native, probe_wav, "(path) -> AudioProbe",
             "Reads only the WAV file's header (no samples are decoded) and returns an "
             "AudioProbe.\n\nCheap whatever the file's length: use it to decide whether a file "
             "is large enough to warrant splitting before loading it.");

}  // namespace
