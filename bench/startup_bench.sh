#!/usr/bin/env bash
# Start-up time of the studio with 1,000 workflow definitions in the database, against a bare Qt
# window of the same size, both measured from process start to the first painted frame. Runs the
# two alternately and prints each one's median and the median ratio.
#
#   bench/startup_bench.sh [BUILD_DIR] [RUNS]     (default: build, 15)
#   WEAVRO_BENCH_DISPLAY=xvfb bench/startup_bench.sh ...   on a virtual X server instead of offscreen
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
runs="${2:-15}"
probe="$build/bin/weavro_startup_probe"
if [ "${WEAVRO_BENCH_DISPLAY:-offscreen}" = xvfb ] && [ -z "${WEAVRO_BENCH_INNER:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" env WEAVRO_BENCH_INNER=1 "$0" "$build" "$runs"
fi
[ -x "$probe" ] || { echo "startup_bench: $probe is missing; build it first" >&2; exit 1; }

appdata="$(mktemp -d)"
trap 'rm -rf "$appdata"' EXIT
export APPDATA="$appdata"
"$probe" seed 1000

measure() {
  local mode="$1"
  OVIX_PROBE_T0_NS="$(date +%s%N)" "$probe" "$mode" 2>/dev/null
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_all() {
  local weavro_times=() bare_times=()
  measure weavro >/dev/null; measure bare >/dev/null  # warm the file cache
  for ((i = 0; i < runs; i++)); do
    weavro_times+=("$(measure weavro)")
    bare_times+=("$(measure bare)")
  done
  local w b
  w="$(printf '%s\n' "${weavro_times[@]}" | median)"
  b="$(printf '%s\n' "${bare_times[@]}" | median)"
  printf 'runs: %d each, 1000 definitions\n' "$runs"
  printf 'weavro median: %.1f ms\n' "$w"
  printf 'bare   median: %.1f ms\n' "$b"
  awk -v w="$w" -v b="$b" 'BEGIN { printf "ratio: %.2fx\n", w / b }'
}

[ -n "${WEAVRO_BENCH_INNER:-}" ] || export QT_QPA_PLATFORM=offscreen
run_all
