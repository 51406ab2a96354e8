#!/usr/bin/env bash
# The Boersma tracker against the bare FFT floor of its own frames, on the 10 minutes of 16 kHz
# speech of bench_pitch.py, on one core (best of REPS runs each).
#   bench/run_boersma_floor.sh [REPS]
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${1:-5}
source bench/build_program.sh
program=$(build_bench_program boersma_floor_bench)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd bench && ../.venv/bin/python -c "
import sys, tempfile, pathlib, numpy as np
from bench_pitch import speech, RATE
with tempfile.TemporaryDirectory() as d:
    speech(pathlib.Path(d)).astype(np.float32).tofile(sys.argv[1])
" "$work/speech.f32")
taskset -c 0 "$program" "$work/speech.f32" 16000 "$reps"
