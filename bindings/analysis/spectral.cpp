// Window functions, STFT, spectrogram, intensity, MFCC, the Whisper log-mel front end, LTAS and
// the Ltas class. The engine does the numeric work; these bodies check arguments, mix audio down
// to mono and pack results into NumPy arrays without a further copy.
#include <fmt/format.h>

#include <cstring>

#include "bindings_audio.hpp"
#include "dsp/intensity.hpp"
#include "dsp/ltas.hpp"
#include "dsp/mfcc.hpp"
#include "dsp/spectrogram.hpp"
#include "dsp/stft.hpp"
#include "dsp/windowing.hpp"
#include "base/text.hpp"
#include "kit/class.hpp"

namespace dsp = vonel::dsp;
using vonel::dsp::ltas::Ltas;

namespace {

// The engine's defaults, which the parameter lists show.
constexpr dsp::intensity::IntensityParams kIntensity{};
constexpr dsp::mfcc::MfccParams kMfcc{};
constexpr dsp::mfcc::WhisperParams kWhisper{};

// ---- windows ---------------------------------------------------------------------------------

PyObject* hann(kit::ArgsOf<kit::Size>& a) {
  // The array adopts the vector that the engine returns, and its shape comes from the requested
  // `n` rather than from the vector's size, so the engine has to return exactly `n` values. The
  // other window functions below rest on the same rule.
  auto [n] = a.take();
  return kit::np::adopt_f32(dsp::windowing::hann(n), {static_cast<npy_intp>(n)}).release();
}
// Symmetric means that the last sample mirrors the first: for N = 5 the formula gives 0, 0.5, 1,
// 0.5, 0.
KIT_FUNCTION(native, hann, "(n) -> npt.NDArray[np.float32]",
             "Hann window of length `n`: `0.5 * (1 - cos(2π n / (N-1)))` (symmetric).");

PyObject* hamming(kit::ArgsOf<kit::Size>& a) {
  auto [n] = a.take();
  return kit::np::adopt_f32(dsp::windowing::hamming(n), {static_cast<npy_intp>(n)}).release();
}
// Unlike the Hann window, this one doesn't reach zero at its ends: there the cosine is 1 and the
// value is 0.54 - 0.46 = 0.08.
KIT_FUNCTION(native, hamming, "(n) -> npt.NDArray[np.float32]",
             "Hamming window of length `n`: `0.54 - 0.46 * cos(2π n / (N-1))` (symmetric).");

PyObject* blackman(kit::ArgsOf<kit::Size>& a) {
  auto [n] = a.take();
  return kit::np::adopt_f32(dsp::windowing::blackman(n), {static_cast<npy_intp>(n)}).release();
}
// At the ends both cosines are 1, giving 0.42 - 0.5 + 0.08 = 0; at the centre of an odd length
// they are -1 and 1, giving 0.42 + 0.5 + 0.08 = 1.
KIT_FUNCTION(native, blackman, "(n) -> npt.NDArray[np.float32]",
             "Blackman window of length `n`: "
             "`0.42 - 0.5*cos(2π n / (N-1)) + 0.08*cos(4π n / (N-1))` (symmetric).");

PyObject* gaussian(kit::ArgsOf<kit::Size, kit::F32>& a) {
  // `sigma` goes to the engine as given; the limiting case of 0 is not treated here, though the
  // formula itself would divide by zero.
  auto [n, sigma] = a.take();
  return kit::np::adopt_f32(dsp::windowing::gaussian(n, sigma), {static_cast<npy_intp>(n)}).release();
}
KIT_FUNCTION(native, gaussian, "(n, sigma) -> npt.NDArray[np.float32]",
             "Gaussian window of length `n` with standard deviation `sigma` (in samples).\n\n"
             "`sigma` 0 gives the limiting window: 1 at the centre sample of an odd length, 0 "
             "elsewhere.");

PyObject* kaiser(kit::ArgsOf<kit::Size, kit::F32>& a) {
  auto [n, beta] = a.take();
  return kit::np::adopt_f32(dsp::windowing::kaiser(n, beta), {static_cast<npy_intp>(n)}).release();
}
KIT_FUNCTION(native, kaiser, "(n, beta) -> npt.NDArray[np.float32]", "Kaiser window of length `n` with shape parameter `beta`.");

// ---- STFT and spectrogram ----------------------------------------------------------------------

// The checks that stft and spectrogram share, in their fixed order, and the analysis window
// (a copy of the given one, or a Hann window; none is built when no frame fits).
struct Framing {
  // Borrowed from the caller's array, not copied: the argument it was taken from must stay alive
  // for as long as this struct is used.
  std::span<const float> samples;
  // Owned, and empty when no window was given and no whole frame fits; test `shape.n_frames`
  // before handing it to the engine.
  std::vector<float> window;
  // Serves twice in the callers: it sizes the output array and decides whether the engine runs at
  // all.
  dsp::stft::Shape shape;
};

// The order of the checks decides which error a caller sees when several arguments are bad: frame
// and hop first, then the samples' layout, then the window's layout and its length.
Framing framing(const kit::ArrayView<float>& samples, uint64_t frame_size, uint64_t hop_size,
                const std::optional<kit::ArrayView<float>>& window) {
  dsp::stft::check_frame_and_hop(frame_size, hop_size);
  // `samples.span()` below treats the data as adjacent floats, so a strided view such as `x[::2]`
  // would be read with the wrong elements and has to be refused first.
  if (!samples.contiguous)
    kit::raise(PyExc_ValueError, fmt::format("samples must be contiguous: {}", kit::kNotContiguous));
  if (window) {
    if (!window->contiguous)
      kit::raise(PyExc_ValueError, fmt::format("window must be contiguous: {}", kit::kNotContiguous));
    // Runs before the frame count is known, so a window of the wrong length is refused even when
    // the signal is too short for one frame. The default window needs no such check, being built
    // from `frame_size` itself.
    dsp::stft::check_window_length(window->size, frame_size);
  }
  // For example, 1000 samples with a frame of 400 and a hop of 160 give frames starting at 0, 160,
  // 320 and 480; the next would end at 1040, past the data. That makes 4 frames of 400 / 2 + 1 =
  // 201 bins.
  Framing f{samples.span(), {}, dsp::stft::shape(samples.size, frame_size, hop_size)};
  if (window)
    f.window.assign(window->data, window->data + window->size);
  else if (f.shape.n_frames > 0)
    f.window = dsp::stft::default_window(frame_size);
  return f;
}

PyObject* stft(kit::ArgsOf<kit::F32Vector, kit::Size, kit::Size, kit::Opt<kit::F32Vector>>& a) {
  auto [samples, frame_size, hop_size, window] =
      a.take();
  const Framing f = framing(samples, frame_size, hop_size, window);
  // One row per frame, and the engine writes straight into this buffer. The shape here must agree
  // with what `stft_into` derives from the same samples, window and hop, or it would write outside
  // the array.
  auto out = kit::np::empty_c64({static_cast<npy_intp>(f.shape.n_frames), static_cast<npy_intp>(f.shape.n_bins)});
  // With no frame the window may be empty, so the engine is skipped and the caller gets an array
  // of shape (0, n_bins) rather than an error.
  if (f.shape.n_frames > 0) dsp::stft::stft_into(f.samples, f.window, hop_size, out.data);
  return out.array.release();
}
KIT_FUNCTION(native, stft, "(samples, frame_size, hop_size, *, window=None) -> npt.NDArray[np.complex64]",
             "Short-time Fourier transform of a real-valued 1-D float32 signal.\n\n"
             "Returns the complex spectrogram as a complex64 array of shape (n_frames, "
             "n_freq_bins), n_freq_bins = frame_size // 2 + 1 (the unique half of the spectrum of "
             "a real signal). Frames start at sample 0 and advance by `hop_size` while a whole "
             "frame fits. Without `window`, the symmetric Hann window of length `frame_size`, "
             "0.5 - 0.5 cos(2 pi n / (frame_size - 1)), zero at both ends; librosa's and SciPy's "
             "default is the periodic one (denominator frame_size), which differs from it by up to "
             "about 2.4 / frame_size of the peak (0.47 % at 512 samples). Pass "
             "`window=scipy.signal.get_window(\"hann\", frame_size).astype(np.float32)` to get "
             "theirs.");

PyObject* spectrogram(kit::ArgsOf<kit::F32Vector, kit::Size, kit::Size, kit::Opt<kit::F32Vector>>& a) {
  auto [samples, frame_size, hop_size, window] =
      a.take();
  const Framing f = framing(samples, frame_size, hop_size, window);
  const auto n_frames = static_cast<npy_intp>(f.shape.n_frames);
  const auto n_bins = static_cast<npy_intp>(f.shape.n_bins);
  // The axes are the other way round from `stft`: bins are rows and frames are columns. Swapping
  // the two sizes would keep the element count but scramble the values for the caller.
  auto out = kit::np::empty_f32({n_bins, n_frames});
  // The same guard as in `stft`: a signal shorter than one frame gives an array of shape (n_bins,
  // 0).
  if (n_frames > 0) dsp::spectrogram::power_spectrogram_into(f.samples, f.window, hop_size, out.data);
  return out.array.release();
}
KIT_FUNCTION(native, spectrogram, "(samples, frame_size, hop_size, *, window=None) -> npt.NDArray[np.float32]",
             "Power spectrogram |X|² of the STFT, as a float32 array of shape (n_freq_bins, "
             "n_frames).\n\nWithout `window`, the symmetric Hann window of length `frame_size`, as "
             "for `stft`.");

// ---- audio analyses ---------------------------------------------------------------------------

kit::Ref matrix(dsp::mfcc::Matrix&& m) {
  return kit::np::adopt_f32(std::move(m.data), {static_cast<npy_intp>(m.rows), static_cast<npy_intp>(m.cols)});
}

PyObject* intensity(kit::ArgsOf<bindings::AudioArg, kit::F32, kit::F32>& a) {
  auto [audio, frame_size_seconds, hop_seconds] = a.take();
  // Backing memory for the mixdown. The span that `mono_view` returns may point into it, so it has
  // to be declared outside that call and outlive the last use of `samples`; the other audio
  // functions below follow the same pattern.
  std::vector<float> storage;
  const std::span<const float> samples = audio->mono_view(storage);
  const auto frames = dsp::intensity::intensity(samples, audio->sample_rate, frame_size_seconds, hop_seconds);
  const auto n = static_cast<npy_intp>(frames.size());
  auto times = kit::np::empty_f64({n});
  auto rms = kit::np::empty_f32({n});
  auto db = kit::np::empty_f32({n});
  // Splits the engine's records into three parallel columns, so index i means the same frame in
  // all of them. When there are no frames the loop does nothing and three arrays of length 0 are
  // returned.
  for (size_t i = 0; i < frames.size(); ++i) {
    times.data[i] = frames[i].time_seconds;
    rms.data[i] = frames[i].rms;
    db.data[i] = frames[i].db_fs;
  }
  return kit::tuple(std::move(times.array), std::move(rms.array), std::move(db.array)).release();
}
// The defaults in the signature are formatted from the engine's constants, so the text follows a
// change there. Three decimals resolve one millisecond; a finer default such as 0.0004 would
// appear as 0.000.
KIT_FUNCTION(native, intensity,
             kit::params("(audio, *, frame_size_seconds={:.3f}, hop_seconds={:.3f}) -> tuple[npt.NDArray[np.float64], "
                         "npt.NDArray[np.float32], npt.NDArray[np.float32]]",
                         kIntensity.frame_size_seconds, kIntensity.hop_seconds),
             "Per-frame intensity of the audio's mono mixdown, returned as (times, rms, db_fs).\n\n"
             "times: float64 seconds at the frame centres; rms: float32 linear amplitude; db_fs: "
             "float32 dB relative to digital full scale, clamped to -200 dB on silence.");

PyObject* mfcc(kit::ArgsOf<bindings::AudioArg, kit::F32, kit::F32, kit::Size, kit::Size, kit::F32, kit::Opt<kit::F32>>& a) {
  auto [audio, frame_size_seconds, hop_seconds, n_mels, n_mfcc, f_min, f_max] =
      a.take();
  std::vector<float> storage;
  const std::span<const float> samples = audio->mono_view(storage);
  // The test is for presence, not for value: an explicit 0 is passed on to the engine, and None
  // alone selects the default, which depends on the recording (8000 Hz at a 16 kHz sample rate).
  const float top = f_max ? *f_max : dsp::mfcc::default_f_max(audio->sample_rate);
  // The engine takes the two counts before the frame and hop durations, while the Python signature
  // has them after. Numbers convert implicitly, so a mistaken order here would still compile.
  return matrix(dsp::mfcc::mfcc(samples, audio->sample_rate, n_mels, n_mfcc, frame_size_seconds,
                                hop_seconds, f_min, top))
      .release();
}
// The factor 4.34 is 10 / ln 10, since 10 log10(x) = (10 / ln 10) · ln(x). The added 1e-10 keeps
// the logarithm finite for an empty band, at about -23.03.
KIT_FUNCTION(native, mfcc,
             kit::params("(audio, *, frame_size_seconds={:.3f}, hop_seconds={:.3f}, n_mels={}, n_mfcc={}, "
                         "f_min={}, f_max=None) -> npt.NDArray[np.float32]",
                         kMfcc.frame_size_seconds, kMfcc.hop_seconds, kMfcc.n_mels, kMfcc.n_mfcc, kMfcc.f_min),
             "Mel-frequency cepstral coefficients of the audio's mono mixdown, as a 2-D float32 "
             "array (n_frames, n_mfcc), frames first.\n\nThe orthonormal DCT-II of the natural "
             "logarithm of the mel band energies (power spectrum of symmetric-Hann frames through "
             "a Slaney mel filterbank, plus 1e-10): librosa's defaults take the DCT of dB "
             "(10 log10) instead, which makes its coefficients about 4.34 times these. Defaults: "
             "40 mel bands, 13 coefficients, f_min 0, f_max half the sample rate, 25 ms frames, "
             "10 ms hop.");

PyObject* log_mel_whisper(kit::ArgsOf<bindings::AudioArg, kit::Size, kit::Size, kit::Size, kit::Opt<kit::Size>>& a) {
  auto [audio, n_fft, hop_length, n_mels, target_frames] =
      a.take();
  std::vector<float> storage;
  const std::span<const float> samples = audio->mono_view(storage);
  // Stays empty for None, so that the engine can tell "natural length" from a requested length, 0
  // included.
  std::optional<size_t> target;
  if (target_frames) target = static_cast<size_t>(*target_frames);
  return matrix(dsp::mfcc::log_mel_whisper(samples, audio->sample_rate, n_fft, hop_length, n_mels, target))
      .release();
}
// The floor and the normalisation together limit the spread of the result to 8 / 4 = 2: if the
// largest log10 value is 0, it maps to 1 and the floor of -8 maps to -1. Because the maximum is
// global, one loud passage can raise the floor for the whole recording.
KIT_FUNCTION(native, log_mel_whisper,
             kit::params("(audio, *, n_fft={}, hop_length={}, n_mels={}, target_frames=None) -> npt.NDArray[np.float32]",
                         kWhisper.n_fft, kWhisper.hop_length, kWhisper.n_mels),
             "The Whisper speech model's log-mel front end, as a float32 array (n_frames, n_mels).\n\n"
             "Slaney mel, power STFT with a periodic Hann window, log10 and clamp, a global "
             "dynamic-range floor (maximum - 8) and (x + 4) / 4 normalisation. Expects 16 kHz "
             "mono. `target_frames` pads or trims so that the result has exactly that many frames "
             "(3000 for 30 s); None keeps the natural length.");

// ---- LTAS -------------------------------------------------------------------------------------

kit::Class<Ltas> ltas_class(
    kit::Module::native, "Ltas",
    "Long-term average spectrum: the mean power per `bin_hz`-wide band in dB, returned by "
    "`vonel.ltas`.\n\nAbsolute levels depend on the recording chain; level differences (slope, "
    "tilt, alpha ratio) are the meaningful quantities.",
    {
        {"bin_hz", kit::field<&Ltas::bin_hz>, "Band width in Hz."},
        {"sample_rate", kit::field<&Ltas::sample_rate>, "Source sample rate in Hz."},
        {"levels_db", [](const Ltas& l) { return kit::np::vector_f32(l.levels_db).release(); },
         "dB level per band (band `i` spans `[i·bin_hz, (i+1)·bin_hz)`).", "npt.NDArray[np.float32]"},
    },
    [](const Ltas& l) {
      // Shows the number of bands instead of their levels, which keeps the text short whatever the
      // band width.
      return fmt::format("Ltas(bin_hz={}, n_bands={})", vonel::base::shortest(l.bin_hz), l.levels_db.size());
    });

PyObject* ltas(kit::ArgsOf<bindings::AudioArg, kit::F32>& a) {
  auto [audio, bin_hz] = a.take();
  std::vector<float> storage;
  const std::span<const float> samples = audio->mono_view(storage);
  // The spectrum is moved into the new Python object, so the methods below work on stored levels
  // and need neither the audio nor `storage` any more.
  return ltas_class.wrap(dsp::ltas::ltas(samples, audio->sample_rate, bin_hz)).release();
}
KIT_FUNCTION(native, ltas, kit::params("(audio, *, bin_hz={}) -> Ltas", dsp::ltas::kDefaultLtasBinHz),
             "Long-term average spectrum of the audio's mono mixdown in `bin_hz`-wide bands "
             "(Welch-averaged power of 2048-sample Hann frames). Returns a vonel.Ltas.\n\n"
             "`bin_hz` must be at least the spectrum's bin spacing, the sample rate / 2048 (21.5 Hz at "
             "44.1 kHz): a narrower band would hold no bin of it. Such a width, and one that is no "
             "positive number, raises ValueError.");

PyObject* tilt(kit::ArgsOf<kit::F32, kit::F32>& a) {
  auto [f_lo, f_hi] = a.take();
  // `get` reinterprets the object without a type check. That holds because Python's method
  // descriptor has already refused a receiver that is no Ltas; the same goes for the methods
  // below.
  return kit::to_py(ltas_class.get(a.self()).tilt(f_lo, f_hi)).release();
}
// The first macro argument becomes the text "Ltas", by which `create_type` finds the class's
// methods. It has to match the name given to `ltas_class`, or the method would be attached to no
// class.
KIT_METHOD(Ltas, tilt, "(f_lo, f_hi) -> float",
           "Spectral tilt: the regression slope of band level over [f_lo, f_hi), in dB per kHz.");

PyObject* slope(kit::ArgsOf<kit::F32, kit::F32, kit::F32, kit::F32>& a) {
  auto [low_lo, low_hi, high_lo, high_hi] = a.take();
  return kit::to_py(ltas_class.get(a.self()).slope(low_lo, low_hi, high_lo, high_hi)).release();
}
// The high band is the numerator, so a spectrum that falls with frequency gives a negative figure:
// a mean power of 0.01 in the high band against 1 in the low band is -20 dB.
KIT_METHOD(Ltas, slope, "(low_lo, low_hi, high_lo, high_hi) -> float",
           "Spectral slope in dB: mean power of [high_lo, high_hi) over that of [low_lo, low_hi).");

PyObject* trend_slope(kit::ArgsOf<kit::F32, kit::F32, kit::F32, kit::F32, kit::F32, kit::F32>& a) {
  // Six values of one type in a row: the compiler can't notice a swapped pair, so the order has to
  // stay the same here, in the call and in the signature text.
  auto [fit_lo, fit_hi, low_lo, low_hi, high_lo, high_hi] = a.take();
  return kit::to_py(ltas_class.get(a.self()).trend_slope(fit_lo, fit_hi, low_lo, low_hi, high_lo, high_hi))
      .release();
}
// The fit range and the two compared bands are independent. A peak in the measured spectrum
// affects the result only through the fitted line, unlike in `slope`, which averages the measured
// bands.
KIT_METHOD(Ltas, trend_slope, "(fit_lo, fit_hi, low_lo, low_hi, high_lo, high_hi) -> float",
           "`slope(low_lo, low_hi, high_lo, high_hi)` of the straight line that `tilt(fit_lo, "
           "fit_hi)` fits, written into every band, in dB: the tilt that AVQI takes is "
           "`trend_slope(0, 10000, 0, 1000, 1000, 10000)` (Praat's \"Compute trend line\" "
           "then \"Get slope\").");

// Takes the plain `kit::Args` because there are no parameters to convert; only the receiver is
// read.
PyObject* alpha_ratio(kit::Args& a) {
  return kit::to_py(ltas_class.get(a.self()).alpha_ratio()).release();
}
// At 16 kHz the upper range is 1-8 kHz, at 44.1 kHz it is 1-22.05 kHz, so resampling a recording
// can change its figure.
KIT_METHOD(Ltas, alpha_ratio, "() -> float",
           "Alpha ratio in dB: mean power from 1 kHz to the Nyquist frequency over mean power "
           "below 1 kHz (the means of the bands' linear powers).\n\nThe upper range ends at the "
           "Nyquist frequency, so the figure depends on the sample rate and is not comparable "
           "with an alpha ratio taken over 1-5 kHz; `slope(0, 1000, 1000, 5000)` gives the same "
           "ratio with the upper range fixed at 1-5 kHz.");

}  // namespace
