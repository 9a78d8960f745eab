#!/usr/bin/env bash
# Host CPU cost of the main menu left alone on the real clock (headless),
# without music and with the music playing on the virtual Sound Blaster and
# on the virtual UltraSound, beside a busy loop measured the same way; then,
# when the test binary is built, how far apart in host time the cards'
# output arrives.
# Usage: idle_cpu.sh [BUILD_DIR]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
exe=$build/quiverlight
[ -x "$exe" ] || { echo "$exe is not built" >&2; exit 1; }
[ -d "$build/issue" ] || { echo "no issue data in $build/issue" >&2; exit 1; }
[ -f "$build/issue/music.dat" ] || { echo "no music.dat in $build/issue" >&2; exit 1; }

work=$(mktemp -d)
busy_pid=
trap 'rm -rf "$work"; [ -z "$busy_pid" ] || kill "$busy_pid" 2>/dev/null || true' EXIT
cp -r "$build/issue"/. "$work/"
# The sound set-up of a first start: no music, or card 1 at 220h, IRQ 7,
# DMA 1, 22,222 Hz, mono, clocked by the real-time clock; or card 4 at 240h,
# IRQ 11, DMA 1, on the real-time clock; card 2 at 220h, IRQ 5, DMA 5,
# 44,100 Hz (16-bit stereo); card 3 at 388h, IRQ 10, DMA 5, 22,222 Hz.
no_music='\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff'
sound_blaster='\x01\x01\x20\x02\x01\x07\xce\x56\x00\x00\x00\x00\x00\xff\xff\xff'
ultrasound='\x01\x04\x40\x02\x01\x0b\x44\xac\x00\x00\x00\x00\x00\xff\xff\xff'
sound_blaster_16='\x01\x02\x20\x02\x05\x05\x44\xac\x00\x00\x00\x00\x00\xff\xff\xff'
pro_audio_spectrum='\x01\x03\x88\x03\x05\x0a\xce\x56\x00\x00\x00\x00\x00\xff\xff\xff'
cat >"$work/idle.keys" <<KEYS
idle
key Space
idle
wait 14s
key Esc
KEYS

# The CPU time process PID has had so far, in nanoseconds, and how many
# times its threads were put on a CPU (a host wake-up each, when it sleeps
# between them): the kernel's own count of run time from schedstat, summed
# over the threads, rather than the 10 ms ticks of /proc/PID/stat.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ t += $1; n += $3 } END { print t + 0, n + 0 }'; }
now_ns() { date +%s%N; }

# Percent of one core that process PID uses over SECONDS, after WARMUP, and
# its wake-ups a second; both from the host time that really went by.
measure() {
  local pid=$1 warmup=$2 seconds=$3 before after start end
  sleep "$warmup"
  before=$(cpu_ns "$pid")
  start=$(now_ns)
  sleep "$seconds"
  after=$(cpu_ns "$pid")
  end=$(now_ns)
  awk -v b="$before" -v a="$after" -v t=$((end - start)) 'BEGIN {
    split(b, x, " "); split(a, y, " ")
    printf "%.3f %.0f\n", 100 * (y[1] - x[1]) / t, (y[2] - x[2]) * 1e9 / t }'
}

# Percent of one core the magazine uses in its main menu, with the sound
# set-up CONFIG and the card QV_SOUND.
menu_cost() {
  local config=$1 card=$2 pid cost
  printf "$config" >"$work/qv3.cfg"
  (cd "$work" && QV_VIDEO=none QV_CLOCK=real QV_AUDIO=none QV_SOUND=$card QV_KEYS="$work/idle.keys" \
    exec "$exe" >/dev/null 2>&1) &
  pid=$!
  cost=$(measure "$pid" 2 10)
  wait "$pid" || true
  echo "$cost"
}

read -r menu menu_wakes < <(menu_cost "$no_music" sb)
read -r music music_wakes < <(menu_cost "$sound_blaster" sb)
read -r gus gus_wakes < <(menu_cost "$ultrasound" gus)
read -r sb16 sb16_wakes < <(menu_cost "$sound_blaster_16" sb16)
read -r pas pas_wakes < <(menu_cost "$pro_audio_spectrum" pas)

bash -c 'while :; do :; done' &
busy_pid=$!
read -r busy _ < <(measure "$busy_pid" 0.2 3)
kill "$busy_pid"
wait "$busy_pid" 2>/dev/null || true
busy_pid=

echo "main menu, idle:       $menu % of one core, $menu_wakes host wake-ups a second"
echo "main menu, with music: $music % of one core, $music_wakes host wake-ups a second"
echo "main menu, UltraSound: $gus % of one core, $gus_wakes host wake-ups a second"
echo "main menu, SB16:       $sb16 % of one core, $sb16_wakes host wake-ups a second"
echo "main menu, PAS:        $pas % of one core, $pas_wakes host wake-ups a second"
echo "busy loop:             $busy % of one core"
awk -v m="$menu" -v s="$music" -v g="$gus" -v x="$sb16" -v p="$pas" -v b="$busy" 'BEGIN {
  if (b > 0) printf "ratio, idle:           %.4f\nratio, with music:     %.4f\nratio, UltraSound:     %.4f\nratio, SB16:           %.4f\nratio, PAS:            %.4f\n", m / b, s / b, g / b, x / b, p / b }'

tests=$build/tests/qv_tests
if [ -x "$tests" ]; then
  echo "DAC output on the real clock (Sound Blaster, SB16, PAS; menu, an article, exit):"
  "$tests" --gtest_also_run_disabled_tests --gtest_filter='MagazineMusicBench.*' | grep -E '^(dac|host|gaps)' ||
    echo "  (the measurement did not run)"
  echo "GF1 output on the real clock (UltraSound, menu, an article, exit):"
  "$tests" --gtest_also_run_disabled_tests --gtest_filter='MagazineGusBench.*' | grep -E '^(dac|host|gaps)' ||
    echo "  (the measurement did not run)"
fi
