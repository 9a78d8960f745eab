#!/usr/bin/env bash
# Host CPU cost of the main menu left alone on the real clock (headless),
# beside a busy loop measured the same way.
# Usage: idle_cpu.sh [BUILD_DIR]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
exe=$build/quiverlight
[ -x "$exe" ] || { echo "$exe is not built" >&2; exit 1; }
[ -d "$build/issue" ] || { echo "no issue data in $build/issue" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$build/issue"/. "$work/"
printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff' >"$work/qv3.cfg"
cat >"$work/idle.keys" <<KEYS
idle
key Space
idle
wait 14s
key Esc
KEYS

tick_hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Percent of one core that process PID uses over SECONDS, after WARMUP.
measure() {
  local pid=$1 warmup=$2 seconds=$3 before after
  sleep "$warmup"
  before=$(cpu_ticks "$pid")
  sleep "$seconds"
  after=$(cpu_ticks "$pid")
  awk -v t=$((after - before)) -v hz="$tick_hz" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }'
}

cd "$work"
QV_VIDEO=none QV_CLOCK=real QV_KEYS="$work/idle.keys" "$exe" >/dev/null 2>&1 &
menu_pid=$!
menu=$(measure "$menu_pid" 2 10)
wait "$menu_pid" || true

bash -c 'while :; do :; done' &
busy_pid=$!
busy=$(measure "$busy_pid" 0.2 3)
kill "$busy_pid"
wait "$busy_pid" 2>/dev/null || true

echo "main menu, idle: $menu % of one core"
echo "busy loop:       $busy % of one core"
awk -v m="$menu" -v b="$busy" 'BEGIN { if (b > 0) printf "ratio:           %.4f\n", m / b }'
