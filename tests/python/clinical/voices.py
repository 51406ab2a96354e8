"""Synthetic sustained vowels for the clinical measures: known period and amplitude perturbation,
formant filtering, voice qualities from breathy to pressed, additive noise at a known SNR, and
Praat's own synthesis of a vowel."""
import numpy as np
from parselmouth.praat import call
from scipy.signal import fftconvolve, lfilter, resample_poly

# (centre Hz, bandwidth Hz) of an /a/-like vowel.
FORMANTS_A = ((700, 80), (1220, 90), (2600, 120), (3300, 150), (4200, 200))

# Four formants of the corner vowels, for voices that several sample rates record alike.
VOWEL_FORMANTS = {"a": ((700, 80), (1220, 90), (2600, 120), (3300, 150)),
                  "i": ((270, 60), (2290, 100), (3010, 120), (3500, 150)),
                  "u": ((300, 60), (870, 80), (2240, 100), (3300, 150))}


def cycles(rate, seconds, f0, jitter, shimmer, seed):
    """Integer cycle lengths and cycle amplitudes: a relative Gaussian perturbation of each."""
    rng = np.random.default_rng(seed)
    n_cycles = int(seconds * f0) + 2
    periods = np.rint(rate / f0 * (1.0 + jitter * rng.standard_normal(n_cycles))).astype(int)
    amplitudes = 1.0 + shimmer * rng.standard_normal(n_cycles)
    return periods, amplitudes


def exact_peak_vowel(rate, seconds, f0, jitter, shimmer, seed=0, impulses=False):
    """Each cycle is a damped cosine that starts at its peak: the largest sample of cycle i is its
    first, of value amplitude[i], so the pulses and their amplitudes are known to the sample (a
    cycle that starts with a jump is no band-limited waveform, though: read between samples, its
    crest lies a little off its first sample). With `impulses`, each cycle is its first sample
    alone, which reads the same between samples. Returns (signal, periods, amplitudes) of the
    cycles that lie wholly inside the signal."""
    periods, amplitudes = cycles(rate, seconds, f0, jitter, shimmer, seed)
    n = int(seconds * rate)
    x = np.zeros(n)
    start, kept = 0, 0
    for p, a in zip(periods, amplitudes):
        if start + p > n:
            break
        k = np.arange(p)
        x[start:start + p] = a * (k == 0 if impulses else np.exp(-k / (0.25 * p)) * np.cos(2 * np.pi * 3.0 * k / p))
        start += p
        kept += 1
    return x.astype(np.float32), periods[:kept], amplitudes[:kept]


def resonate(x, rate, formants=FORMANTS_A):
    for fc, bw in formants:
        r = np.exp(-np.pi * bw / rate)
        theta = 2 * np.pi * fc / rate
        a = [1.0, -2 * r * np.cos(theta), r * r]
        x = lfilter([1.0 - r], a, x)
    return x


def formant_vowel(rate, seconds, f0, jitter=0.0, shimmer=0.0, seed=0):
    """An impulse train of the given perturbation through a glottal low-pass and five formants."""
    periods, amplitudes = cycles(rate, seconds, f0, jitter, shimmer, seed)
    n = int(seconds * rate)
    source = np.zeros(n)
    at = np.cumsum(np.concatenate(([0], periods[:-1])))
    keep = at < n
    source[at[keep]] = amplitudes[keep]
    source = lfilter([1.0], [1.0, -0.95], source)  # glottal roll-off
    return normalised(resonate(source, rate))


def quality_vowel(rate, seconds, f0, quality, seed=0):
    """'breathy', 'modal' or 'pressed': a Rosenberg glottal flow whose open quotient and
    aspiration noise fall from breathy to pressed, through the same formants."""
    oq, noise = {"breathy": (0.9, 0.5), "modal": (0.6, 0.05), "pressed": (0.35, 0.0)}[quality]
    rng = np.random.default_rng(seed)
    n = int(seconds * rate)
    t = np.arange(n) / rate
    phase = (t * f0) % 1.0
    rise = 0.6 * oq
    flow = np.where(phase < rise, 0.5 * (1 - np.cos(np.pi * phase / rise)),
                    np.where(phase < oq, np.cos(0.5 * np.pi * (phase - rise) / (oq - rise)), 0.0))
    source = np.diff(flow, prepend=0.0)
    source = source / np.sqrt(np.mean(source ** 2))
    source = source + noise * rng.standard_normal(n) * (flow > 0.05 if noise < 0.1 else 1.0)
    return normalised(resonate(source, rate))


# The rate the voices below are made at, and each recording rate as a fraction of it.
MASTER_RATE = 96000
RATE_FRACTIONS = {16000: (1, 6), 22050: (147, 640), 44100: (147, 320), 48000: (1, 2)}


def recorded_vowel(vowel, f0, rates, seconds=1.0, snr_db=25.0, seed=0):
    """One voice as recorders at each of `rates` (keys of RATE_FRACTIONS) would take it: glottal
    pulses band-limited at their own (fractional) instants, a glottal low-pass of 12 dB per octave,
    radiation and the vowel's four formants, with white noise `snr_db` below the voice, made at
    MASTER_RATE and resampled. Returns {rate: samples}, all scaled by one factor."""
    rng = np.random.default_rng(seed)
    n = int(seconds * MASTER_RATE)
    source = np.zeros(n)
    taps = np.arange(-64, 65)
    window = np.hanning(taps.size)
    for t in np.arange(0.003, seconds, 1.0 / f0) * MASTER_RATE:
        at = int(t) + taps
        inside = (at >= 0) & (at < n)
        source[at[inside]] += (np.sinc(at - t) * window)[inside]
    pole = np.exp(-2 * np.pi * 100 / MASTER_RATE)
    x = lfilter([(1 - pole) ** 2], [1, -2 * pole, pole * pole], source)
    x = resonate(np.diff(x, prepend=0.0), MASTER_RATE, VOWEL_FORMANTS[vowel])
    x = x / np.sqrt(np.mean(x ** 2)) + 10 ** (-snr_db / 20) * rng.standard_normal(n)
    recorded = {rate: resample_poly(x, *RATE_FRACTIONS[rate]) for rate in rates}
    scale = 0.7 / max(np.max(np.abs(y)) for y in recorded.values())
    return {rate: (y * scale).astype(np.float32) for rate, y in recorded.items()}


def with_noise(x, snr_db, seed=0):
    """x plus white noise at the given signal-to-noise ratio (mean powers)."""
    rng = np.random.default_rng(seed)
    noise = rng.standard_normal(x.size)
    noise *= np.sqrt(np.mean(x.astype(np.float64) ** 2) / 10 ** (snr_db / 10) / np.mean(noise ** 2))
    return normalised(x + noise)


def normalised(x, peak=0.7):
    x = np.asarray(x, np.float64)
    return (x * (peak / np.max(np.abs(x)))).astype(np.float32)


# (centre Hz, bandwidth Hz) of the first four formants of /a/, /i/ and /u/ (adult male).
VOWEL_FORMANTS = {
    "a": ((730, 90), (1090, 110), (2440, 160), (3400, 250)),
    "i": ((270, 60), (2290, 100), (3010, 150), (3500, 250)),
    "u": ((300, 60), (870, 80), (2240, 120), (3300, 250)),
    "ɛ": ((530, 60), (1840, 90), (2480, 120), (3500, 250)),
}


def glottal_vowel(rate, seconds, f0, vowel, period_sd=0.0, seed=0, glide_to=None, until=None,
                  faint=(), shimmer=0.0, onset=False):
    """A vowel whose glottal instants fall between samples where they will: band-limited pulses
    (a Hann-windowed sinc cut at 0.9 of the Nyquist frequency) at instants whose periods are
    rate / f0 with a relative Gaussian deviation `period_sd`, through a two-pole glottal low-pass
    at 100 Hz, the lip radiation (a first difference) and the vowel's formants (four, by the
    name of a vowel of VOWEL_FORMANTS, or the given (centre Hz, bandwidth Hz) pairs). With
    `glide_to`, f0 moves from `f0` to it at a steady rate in semitones over the whole signal. The
    tract's first 0.2 s, its onset, is left off (with `onset`, the voice starts from silence and
    the tract rings up). With `until` (seconds), the pulses stop there and
    the tract rings on to the end; the pulses numbered in `faint` are a tenth as strong; `shimmer`
    is the relative Gaussian deviation of each pulse's amplitude. Returns (signal, instants in
    samples of the signal)."""
    rng = np.random.default_rng(seed)
    lead = 0 if onset else int(0.2 * rate)
    n = int(seconds * rate) + lead
    t = [20.0]
    while t[-1] < n - 20:
        at = max(0.0, (t[-1] - lead) / (seconds * rate))
        f = f0 if glide_to is None else f0 * (glide_to / f0) ** min(at, 1.0)
        t.append(t[-1] + rate / f * (1.0 + period_sd * rng.standard_normal()))
    t = np.array(t[:-1])
    if until is not None:
        t = t[t < lead + until * rate]
    gains = np.ones(t.size)
    if shimmer:
        gains = gains + shimmer * rng.standard_normal(t.size)
    gains[list(faint)] = 0.1
    half = 32
    k = np.arange(1 - half, half + 1)
    at = np.floor(t).astype(int)[:, None] + k[None, :]
    d = at - t[:, None]
    source = np.zeros(n + 2 * half)
    np.add.at(source, at + half, gains[:, None] * 0.9 * np.sinc(0.9 * d) * (0.5 + 0.5 * np.cos(np.pi * d / half)))
    x = source[half:half + n]
    pole = np.exp(-2 * np.pi * 100 / rate)
    x = lfilter([1.0], [1.0, -2 * pole, pole * pole], x)
    x = np.diff(x, prepend=0.0)
    for fc, bw in VOWEL_FORMANTS[vowel] if isinstance(vowel, str) else vowel:
        r = np.exp(-np.pi * bw / rate)
        c = 2 * r * np.cos(2 * np.pi * fc / rate)
        x = lfilter([1.0 - c + r * r], [1.0, -c, r * r], x)
    t = t[t >= lead + 5] - lead
    return normalised(x[lead:]), t


def local_jitter(instants):
    """Mean absolute difference of successive periods over the mean period."""
    p = np.diff(instants)
    return np.mean(np.abs(np.diff(p))) / np.mean(p)


def aspirated_vowel(rate, seconds, f0, vowel, hnr_db, seed=0):
    """A breathy voice: band-limited glottal pulses at f0 (fractional instants) through the
    glottal low-pass, radiation and five formants, plus aspiration noise in the open phase of
    each cycle (white noise times 0.2 plus a raised-cosine burst from half a period before each
    pulse to a tenth of a period after it) through radiation and the formants alone, scaled so
    that the voice's power over the noise's is `hnr_db`."""
    rng = np.random.default_rng(seed)
    n = int(seconds * rate)
    period = rate / f0
    t = np.arange(20.0, n - 20, period)
    voice = _glottal(_band_limited(n, t, np.ones(t.size)), rate)
    envelope = np.full(n, 0.2)
    span = np.arange(-int(0.5 * period), int(0.1 * period) + 1)
    burst = 0.5 - 0.5 * np.cos(2 * np.pi * (span - span[0]) / (span.size - 1))
    for c in np.rint(t).astype(int):
        idx = c + span
        ok = (idx >= 0) & (idx < n)
        envelope[idx[ok]] = np.maximum(envelope[idx[ok]], 0.2 + burst[ok])
    noise = rng.standard_normal(n) * envelope
    voice, noise = _tract(voice, rate, vowel), _tract(noise, rate, vowel)
    return normalised(voice + _scaled_to_hnr(voice, noise, hnr_db))


# ---- voices a clinic records, with known truth ----------------------------------------------------

# (centre Hz, bandwidth Hz) of five formants: the vowels of aspirated_vowel above and of the
# rough, breathy, clipped, fry and diplophonic voices below.
CLINIC_FORMANTS = {
    "a": ((850, 80), (1220, 90), (2810, 120), (3500, 150), (4500, 200)),
    "i": ((270, 60), (2290, 100), (3010, 120), (3500, 150), (4500, 200)),
    "u": ((300, 60), (870, 80), (2240, 100), (3500, 150), (4500, 200)),
    "ɛ": ((530, 60), (1840, 90), (2480, 120), (3500, 150)),
}


def _band_limited(n, instants, gains, half=32):
    """Band-limited impulses (a Hann-windowed sinc cut at 0.9 of the Nyquist frequency) of the
    given gains at the given instants (samples), in a signal of n samples."""
    k = np.arange(1 - half, half + 1)
    at = np.floor(instants).astype(int)[:, None] + k[None, :]
    d = at - instants[:, None]
    out = np.zeros(n + 2 * half)
    np.add.at(out, at + half, gains[:, None] * 0.9 * np.sinc(0.9 * d) * (0.5 + 0.5 * np.cos(np.pi * d / half)))
    return out[half:half + n]


def _glottal(pulses, rate):
    """The glottal low-pass: a double pole at 100 Hz."""
    pole = np.exp(-2 * np.pi * 100 / rate)
    return lfilter([1.0], [1.0, -2 * pole, pole * pole], pulses)


def _tract(x, rate, vowel):
    x = np.diff(x, prepend=0.0)  # lip radiation
    for fc, bw in CLINIC_FORMANTS[vowel]:
        if fc < 0.45 * rate:
            r = np.exp(-np.pi * bw / rate)
            c = 2 * r * np.cos(2 * np.pi * fc / rate)
            x = lfilter([1.0 - c + r * r], [1.0, -c, r * r], x)
    return x


def _scaled_to_hnr(harmonic, noise, hnr_db):
    return noise * np.sqrt(np.mean(harmonic ** 2) / np.mean(noise ** 2) / 10 ** (hnr_db / 10))


class ClinicVoice:
    """A sustained vowel with known perturbation: glottal pulses at fractional instants, each
    period rate / f0 times (1 + jitter x a standard normal draw) and each amplitude 1 + shimmer x
    a draw; a double glottal pole at 100 Hz, radiation and the vowel's formants. `aspiration_hnr`
    adds noise in the open phase of each cycle (0.2 + a raised-cosine burst from half a period
    before each pulse to a tenth of a period after it) through radiation and formants, and
    `noise_hnr` white noise, each at that harmonic-to-noise ratio in dB. `diplophonic` alternates
    the periods x 1.03 / x 0.97 and the amplitudes 1 / 0.85. The truth (`jitter`, `shimmer`,
    `n_periods`) is that of the pulses made. `x` is float32 with peak 0.7."""

    def __init__(self, rate, seconds, f0, vowel="a", jitter=0.0, shimmer=0.0, seed=0,
                 aspiration_hnr=None, noise_hnr=None, diplophonic=False):
        rng = np.random.default_rng(seed)
        n = int(seconds * rate)
        m = int(seconds * f0 * 1.5) + 4
        periods = rate / f0 * (1.0 + jitter * rng.standard_normal(m))
        gains = 1.0 + shimmer * rng.standard_normal(m)
        if diplophonic:
            periods *= np.where(np.arange(m) % 2 == 0, 1.03, 0.97)
            gains *= np.where(np.arange(m) % 2 == 0, 1.0, 0.85)
        t = 40.0 + np.concatenate(([0.0], np.cumsum(periods[:-1])))
        keep = t < n - 40
        t, gains = t[keep], gains[keep]
        harmonic = _tract(_glottal(_band_limited(n, t, gains), rate), rate, vowel)
        x = harmonic
        if aspiration_hnr is not None:
            burst = np.full(n, 0.2)
            for a, p in zip(t, np.diff(t, append=t[-1] + periods[0])):
                lo, hi = int(a - 0.5 * p), int(a + 0.1 * p)
                k = np.arange(max(lo, 0), min(hi, n))
                burst[k] += 0.5 - 0.5 * np.cos(2 * np.pi * (k - lo) / (hi - lo))
            noise = _tract(rng.standard_normal(n) * burst, rate, vowel)
            x = x + _scaled_to_hnr(harmonic, noise, aspiration_hnr)
        if noise_hnr is not None:
            x = x + _scaled_to_hnr(harmonic, rng.standard_normal(n), noise_hnr)
        self.rate, self.instants, self.gains = rate, t, gains
        self.x = normalised(x)
        p = np.diff(t)
        self.jitter = float(np.mean(np.abs(np.diff(p))) / np.mean(p))
        self.shimmer = float(np.mean(np.abs(np.diff(gains))) / np.mean(gains))
        self.n_periods = p.size


def in_room(x, rate, rt60, drr_db, seed=0):
    """x as heard in a room: a direct path and an exponentially decaying noise tail of the given
    RT60 (s), the tail scaled for the direct-to-reverberant ratio (dB)."""
    rng = np.random.default_rng(seed)
    k = np.arange(1, int(rt60 * rate))
    tail = rng.standard_normal(k.size) * 10 ** (-3 * k / (rt60 * rate))
    tail *= np.sqrt(10 ** (-drr_db / 10) / np.sum(tail ** 2))
    response = np.concatenate(([1.0], tail))
    return normalised(fftconvolve(np.asarray(x, np.float64), response)[:len(x)])


def clipped(x, positive_only=False):
    """x clipped at half its peak, on both sides or on the positive side only."""
    x = np.asarray(x, np.float64)
    level = 0.5 * np.max(np.abs(x))
    return normalised(np.minimum(x, level) if positive_only else np.clip(x, -level, level))


def praat_vowel(formants, f0, rate, seconds=0.6):
    """Praat's own synthesis: its phonation source filtered by a FormantGrid."""
    pitch = call("Create PitchTier", "f0", 0, seconds)
    call(pitch, "Add point", seconds / 2, f0)
    source = call(call(pitch, "To PointProcess"), "To Sound (phonation)", rate, 1.0, 0.05, 0.7, 0.03, 3.0, 4.0)
    grid = call("Create FormantGrid", "vowel", 0, seconds, len(formants), 500, 1000, 80, 20)
    for i, (freq, bw) in enumerate(formants, start=1):
        call(grid, "Remove formant points between", i, 0, seconds)
        call(grid, "Add formant point", i, seconds / 2, freq)
        call(grid, "Remove bandwidth points between", i, 0, seconds)
        call(grid, "Add bandwidth point", i, seconds / 2, bw)
    x = call([source, grid], "Filter").values[0]
    return 0.5 * x / np.abs(x).max()
