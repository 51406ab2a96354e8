"""Times vonel's STFT, MFCC and Whisper log-mel against their peers on 10 minutes of 16 kHz
speech-like audio, in one run, and prints vonel/peer for each (below 1 is faster; target: at most
1/3). The STFT, whose peer is close to what memory and the FFTs allow, also gets its floor: the
page faults of a fresh output array plus the FFTs alone (scipy.fft on cache-resident frames).

The power spectrogram (n_fft 512, hop 160) is timed against abs(librosa.stft(...))**2 with both
sides pinned to one core, `--core` or the last one (target: at most 0.6), and its memory is
measured on one hour of audio: the peak resident size that the call adds (peak minus the size
just before the call, in a fresh process that does nothing else) against the size of its result
(target: at most 1.3); librosa's figure is printed beside it.

    .venv/bin/python bench/bench_spectral.py [--seconds 600] [--repeat 5] [--memory-seconds 3600]
        [--core N]

At 44.1 kHz, where a 25 ms frame is 1103 samples (a prime), MFCC (n_fft 1103, hop 441) is timed
against librosa.feature.mfcc (target: at most 0.5), and the STFT of frames of prime lengths near
1103 against frames of 1125 samples, the next length whose factors are 2, 3 and 5, per frame on
the same signal at the same hop (target: at most 1.5).

Both sides compute the same thing with the same parameters: librosa.stft(center=False) with
vonel's own Hann window; librosa.feature.mfcc with center=False, the same symmetric Hann window,
Slaney mel bands and orthonormal DCT (librosa's log is 10 log10 with an 80 dB floor where vonel's
is ln(x + 1e-10): the same amount of work); the Whisper log-mel definition written in NumPy.
"""
from __future__ import annotations

import argparse
import json
import os
import pathlib
import resource
import subprocess
import sys
import tempfile

import librosa
import numpy as np
import scipy.signal
import soundfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
import spectral_oracles  # noqa: E402

import vonel  # noqa: E402
from timing import best_of, compare, report, report_floor  # noqa: E402

RATE = 16000
TARGET = 1 / 3
FRAME, POWER_HOP = 512, 160
POWER_TARGET = 0.6
POWER_MEMORY_TARGET = 1.3
HIGH_RATE = 44100
HIGH_RATE_MFCC_TARGET = 0.5
PRIMES, FAST_LENGTH, PRIME_TARGET = (1103, 1109, 1117, 1123), 1125, 1.5


def stft_floor(y: np.ndarray, frame: int, hop: int, repeat: int) -> float:
    """Page-faulting a fresh output of the STFT's size, plus the real FFTs of all its frames
    (timed on a block that stays in cache, scaled to the frame count)."""
    import scipy.fft
    n_frames = (len(y) - frame) // hop + 1
    n_bytes = n_frames * (frame // 2 + 1) * 8

    def touch():
        out = np.empty(n_bytes, np.uint8)
        out[::4096] = 0

    block = np.lib.stride_tricks.sliding_window_view(y, frame)[::hop][:256] * np.hanning(frame).astype(np.float32)
    block = np.ascontiguousarray(block, np.float32)
    t_block = best_of(lambda: scipy.fft.rfft(block, axis=1, workers=1), repeat)
    return best_of(touch, repeat) + t_block * n_frames / len(block)


def power_spectrogram_peer(y: np.ndarray, window: np.ndarray, frame: int, hop: int) -> np.ndarray:
    return np.abs(librosa.stft(y, n_fft=frame, hop_length=hop, window=window, center=False)) ** 2


def one_core(core: int | None):
    """Pins this thread to one core (by default the last one this process may use; other
    benchmarks take the first) until the block ends, where the system can."""
    class Pinned:
        def __enter__(self):
            self.cores = os.sched_getaffinity(0) if hasattr(os, "sched_setaffinity") else None
            if self.cores:
                os.sched_setaffinity(0, {max(self.cores) if core is None else core})

        def __exit__(self, *exc):
            if self.cores:
                os.sched_setaffinity(0, self.cores)
    return Pinned()


def _status_bytes(field: str) -> int | None:
    """A size field of /proc/self/status (Linux), in bytes; None where there is none."""
    try:
        for line in pathlib.Path("/proc/self/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def _max_rss_bytes() -> int:
    r = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return r if sys.platform == "darwin" else r * 1024


def peak_child(side: str, path: str) -> None:
    """Runs in a fresh process: one spectrogram of the signal in `path`, printing as JSON the
    resident size just before the call, the peak during it and the result's size, in bytes.
    On Linux the peak is reset to the current size right before the call; elsewhere the
    process's peak so far (loading the signal) stands for the size before it."""
    y = np.load(path)
    window = vonel.hann(FRAME)
    call = {"vonel": lambda x: vonel.spectrogram(x, FRAME, POWER_HOP),
            "librosa": lambda x: power_spectrogram_peer(x, window, FRAME, POWER_HOP)}[side]
    call(y[:RATE])  # libraries, FFT plans and caches come in on a short signal first
    try:
        pathlib.Path("/proc/self/clear_refs").write_text("5")
        before = _status_bytes("VmRSS")
    except OSError:
        before = None
    before = before if before is not None else _max_rss_bytes()
    result = call(y)
    peak = _status_bytes("VmHWM") or _max_rss_bytes()
    print(json.dumps({"before": before, "peak": peak, "result": result.nbytes}))


def peak_memory(y: np.ndarray, side: str) -> dict:
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "signal.npy"
        np.save(path, y)
        out = subprocess.run([sys.executable, __file__, "--peak-child", side, str(path)],
                             check=True, capture_output=True, text=True).stdout
    return json.loads(out.splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=600.0)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--memory-seconds", type=float, default=3600.0)
    parser.add_argument("--core", type=int, help="the core of the one-core timings")
    parser.add_argument("--peak-child", nargs=2, metavar=("SIDE", "NPY"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.peak_child:
        peak_child(*args.peak_child)
        return

    y = spectral_oracles.speech_like(args.seconds, RATE)
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "speech.wav"
        soundfile.write(path, y, RATE, subtype="FLOAT")
        audio = vonel.load_wav(path)
    print(f"signal: {args.seconds:g} s at {RATE} Hz ({len(y)} samples), best of {args.repeat}")

    # STFT: 512-point frames, hop 128.
    window = vonel.hann(512)
    ours, peer = compare(lambda: vonel.stft(y, 512, 128),
                         lambda: librosa.stft(y, n_fft=512, hop_length=128, window=window,
                                              center=False), args.repeat)
    report("stft (512/128)", ours, peer, "librosa", TARGET)
    report_floor("stft (512/128)", ours, stft_floor(y, 512, 128, args.repeat),
                 "output page faults + FFTs")

    # Power spectrogram: 512-point frames, hop 160 (10 ms), one core.
    with one_core(args.core):
        ours, peer = compare(lambda: vonel.spectrogram(y, FRAME, POWER_HOP),
                             lambda: power_spectrogram_peer(y, window, FRAME, POWER_HOP), args.repeat)
    report(f"spectrogram ({FRAME}/{POWER_HOP}), one core", ours, peer, "librosa", POWER_TARGET)
    hour = np.tile(y, int(np.ceil(args.memory_seconds * RATE / len(y))))[: int(args.memory_seconds * RATE)]
    for side in ("vonel", "librosa"):
        m = peak_memory(hour, side)
        added = m["peak"] - m["before"]
        ratio = added / m["result"]
        verdict = "" if side != "vonel" else \
            f"   ({'meets' if ratio <= POWER_MEMORY_TARGET else 'MISSES'} the target <= {POWER_MEMORY_TARGET:.2g})"
        print(f"spectrogram memory, {args.memory_seconds:g} s: {side:<7} adds {added / 2**20:7.0f} MiB at its "
              f"peak for a {m['result'] / 2**20:.0f} MiB result   ratio {ratio:5.2f}{verdict}")

    # MFCC: 25 ms frames, 10 ms hop, 40 mel bands, 13 coefficients.
    hann400 = scipy.signal.get_window("hann", 400, fftbins=False)
    ours, peer = compare(lambda: vonel.mfcc(audio), lambda: librosa.feature.mfcc(
        y=y, sr=RATE, n_mfcc=13, n_fft=400, hop_length=160, window=hann400, center=False,
        n_mels=40, fmin=0.0, fmax=RATE / 2, htk=False), args.repeat)
    report("mfcc (25 ms/10 ms)", ours, peer, "librosa", TARGET)

    # 44.1 kHz: 25 ms frames of 1103 samples (a prime), 10 ms hop.
    y_high = spectral_oracles.speech_like(args.seconds, HIGH_RATE)
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "speech.wav"
        soundfile.write(path, y_high, HIGH_RATE, subtype="FLOAT")
        audio_high = vonel.load_wav(path)
    frame, hop = PRIMES[0], 441
    hann_frame = scipy.signal.get_window("hann", frame, fftbins=False)
    ours, peer = compare(lambda: vonel.mfcc(audio_high), lambda: librosa.feature.mfcc(
        y=y_high, sr=HIGH_RATE, n_mfcc=13, n_fft=frame, hop_length=hop, window=hann_frame,
        center=False, n_mels=40, fmin=0.0, fmax=HIGH_RATE / 2, htk=False), args.repeat)
    report(f"mfcc at {HIGH_RATE} Hz ({frame}/{hop})", ours, peer, "librosa", HIGH_RATE_MFCC_TARGET)

    # Prime frame lengths against the next 2-3-5 length, per frame: the same signal and hop.
    def per_frame(n):
        return (len(y_high) - n) // hop + 1

    for n in PRIMES:
        ours, fast = compare(lambda: vonel.stft(y_high, n, hop),
                             lambda: vonel.stft(y_high, FAST_LENGTH, hop), args.repeat)
        # scaled to the frame count of the 1125-sample frames
        report(f"stft frame {n} (prime)", ours * per_frame(FAST_LENGTH) / per_frame(n), fast,
               str(FAST_LENGTH), PRIME_TARGET)

    # Whisper front end: n_fft 400, hop 160, 80 mel bands.
    filters = librosa.filters.mel(sr=RATE, n_fft=400, n_mels=80).astype(np.float32)
    ours, peer = compare(lambda: vonel.log_mel_whisper(audio),
                         lambda: spectral_oracles.whisper_log_mel(y, filters), args.repeat)
    report("log_mel_whisper", ours, peer, "numpy", TARGET)


if __name__ == "__main__":
    main()
