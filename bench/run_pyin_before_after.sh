#!/usr/bin/env bash
# pYIN on the 10 minutes of 16 kHz speech of bench_pitch.py: this tree against the tree as it stood
# at an earlier commit (by default da63a5e, before the decoder's passes were made linear), each
# built as a plain program, run in alternating processes on one core. Prints each round, the best
# of each side, their ratio (now/before; target 0.4) and whether the two tracks are identical.
#   bench/run_pyin_before_after.sh [ROUNDS] [COMMIT]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
commit=${2:-da63a5e}
source bench/build_program.sh
now=$(build_bench_program pyin_bench)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The earlier tree, with this program added to its benchmark targets.
mkdir "$work/before"
git archive "$commit" | tar -x -C "$work/before"
cp bench/pyin_bench.cpp bench/bench_program.hpp "$work/before/bench/"
printf '\nif(VONEL_BUILD_BENCH)\n  add_executable(pyin_bench ${CMAKE_SOURCE_DIR}/bench/pyin_bench.cpp)\n  target_link_libraries(pyin_bench PRIVATE vonel_engine)\nendif()\n' \
  >> "$work/before/CMakeLists.txt"
build_before() {
  cmake -S "$work/before" -B "$work/before/build" -DCMAKE_BUILD_TYPE=Release -DVONEL_BUILD_BENCH=ON \
    -DVONEL_BUILD_MODULE=OFF -DVONEL_BUILD_TESTS=OFF -DPython_EXECUTABLE="$PWD/.venv/bin/python"
  cmake --build "$work/before/build" --target pyin_bench -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
}
# (its compiler output goes to a log, shown only if the build fails)
if ! build_before >"$work/before.log" 2>&1; then
  cat "$work/before.log"
  exit 1
fi
before="$work/before/build/pyin_bench"
(cd bench && ../.venv/bin/python -c "
import sys, tempfile, pathlib, numpy as np
from bench_pitch import speech, RATE
with tempfile.TemporaryDirectory() as d:
    speech(pathlib.Path(d)).astype(np.float32).tofile(sys.argv[1])
" "$work/speech.f32")
echo "pYIN, 10 minutes of 16 kHz speech, one core: $commit against this tree, $rounds rounds"
best_before=inf best_now=inf
for r in $(seq "$rounds"); do
  b=$(taskset -c 0 "$before" "$work/speech.f32" 16000 2)
  n=$(taskset -c 0 "$now" "$work/speech.f32" 16000 2)
  tb=$(echo "$b" | awk '/pyin_s/ {print $2}') tn=$(echo "$n" | awk '/pyin_s/ {print $2}')
  db=$(echo "$b" | awk '/track/ {print $2}') dn=$(echo "$n" | awk '/track/ {print $2}')
  echo "round $r: before $tb s, now $tn s"
  best_before=$(python3 -c "print(min(float('$best_before'), $tb))")
  best_now=$(python3 -c "print(min(float('$best_now'), $tn))")
done
python3 -c "
b, n = $best_before, $best_now
print(f'pyin before {b:.3f} s | now {n:.3f} s | now/before {n / b:.3f} (target <= 0.4: {\"met\" if n / b <= 0.4 else \"MISSED\"})')"
if [ "$db" = "$dn" ]; then echo "tracks identical ($dn)"; else echo "tracks DIFFER: before $db, now $dn"; exit 1; fi
