#!/usr/bin/env bash
# The Boersma tracker against the bare FFT floor of its own frames, on the 10 minutes of 16 kHz
# speech of bench_pitch.py, on one core (best of REPS runs each).
#   bench/run_boersma_floor.sh [REPS]
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${1:-5}
build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVONEL_BUILD_BENCH=ON -DVONEL_BUILD_MODULE=OFF \
  -DVONEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target boersma_floor_bench -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd bench && ../.venv/bin/python -c "
import sys, tempfile, pathlib, numpy as np
from bench_pitch import speech, RATE
with tempfile.TemporaryDirectory() as d:
    speech(pathlib.Path(d)).astype(np.float32).tofile(sys.argv[1])
" "$work/speech.f32")
taskset -c 0 "$build/boersma_floor_bench" "$work/speech.f32" 16000 "$reps"
