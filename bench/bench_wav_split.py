"""add_bundle_split against the same split with soundfile (blocks read as int16, each piece
written as a 16-bit WAV file) on a 10-minute stereo 48 kHz 16-bit file cut into 30 s pieces.

vonel also registers every piece as a bundle (in a new project each round, created before the
clock starts); soundfile only writes the files.

Run: .venv/bin/python bench/bench_wav_split.py   (prints both times and vonel/soundfile; target <= 1.0)
"""
import itertools
import tempfile
from pathlib import Path

import numpy as np
import soundfile as sf

import vonel
from timing import compare, report


def main():
    rate, seconds, chunk = 48000, 600, 30.0
    with tempfile.TemporaryDirectory() as d:
        d = Path(d)
        source = d / "long.wav"
        rng = np.random.default_rng(0)
        sf.write(source, (rng.standard_normal((rate * seconds, 2)) * 3000).astype(np.int16), rate, subtype="PCM_16")
        rounds = itertools.count()
        projects = [vonel.new_project(d / f"p{k}", "bench") for k in range(6)]  # warm-up + 5 rounds

        def with_vonel():
            projects.pop().add_bundle_split("take", source, chunk)

        def with_soundfile():
            out = d / f"s{next(rounds)}"
            out.mkdir()
            with sf.SoundFile(source) as f:
                for n, block in enumerate(f.blocks(blocksize=int(chunk * rate), dtype="int16"), 1):
                    sf.write(out / f"take_{n:03}.wav", block, rate, subtype="PCM_16")

        t_vonel, t_sf = compare(with_vonel, with_soundfile)
        report("add_bundle_split (20 pieces)", t_vonel, t_sf, "soundfile", target=1.0)


if __name__ == "__main__":
    main()
