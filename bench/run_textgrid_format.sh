#!/usr/bin/env bash
# TextGrid file layer against Praat: both read and write the same file of 20 interval tiers x
# 10,000 intervals; Praat is timed inside its own script (Read from file, Save as text file), so
# its start-up is not counted. Prints both mean times and the speed-up, Praat's time over ours
# (target: at least 1, no slower than Praat).
#   bench/run_textgrid_format.sh [REPS]
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${1:-5}
source bench/build_program.sh
program=$(build_bench_program textgrid_format_bench)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ours=$("$program" "$work" "$reps")
cat > "$work/bench.praat" <<'PRAAT'
form bench
  sentence input
  sentence output
  natural reps 5
endform
Text writing preferences: "UTF-8"
read_total = 0
write_total = 0
for r to reps
  stopwatch
  grid = Read from file: input$
  read_total += stopwatch
  stopwatch
  Save as text file: output$
  write_total += stopwatch
  removeObject: grid
endfor
writeInfoLine: "read_ms ", fixed$(read_total * 1000 / reps, 3)
appendInfoLine: "write_ms ", fixed$(write_total * 1000 / reps, 3)
PRAAT
peer=$(praat --run "$work/bench.praat" "$work/bench.TextGrid" "$work/praat_out.TextGrid" "$reps")

value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$2"; }
our_read=$(value read_ms "$ours"); our_write=$(value write_ms "$ours")
praat_read=$(value read_ms "$peer"); praat_write=$(value write_ms "$peer")
echo "TextGrid 20 tiers x 10000 intervals ($(du -h "$work/bench.TextGrid" | cut -f1)), $reps runs"
printf '%-6s %12s %12s %8s\n' "" "vonel ms" "praat ms" "speed-up"
awk -v a="$our_read" -v b="$praat_read" 'BEGIN { printf "%-6s %12.2f %12.2f %7.1fx\n", "read", a, b, b / a }'
awk -v a="$our_write" -v b="$praat_write" 'BEGIN { printf "%-6s %12.2f %12.2f %7.1fx\n", "write", a, b, b / a }'
