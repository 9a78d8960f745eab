#!/usr/bin/env bash
# Render speed of our player (qvplay on the virtual clock, to WAV) against
# openmpt123 and xmp rendering the same modules to WAV, in one run; then the
# UltraSound's render against xmp at the card's own rate, 16-bit stereo with
# linear interpolation, as the GF1 plays.
# Usage: render_speed.sh [BUILD_DIR] [MODULE...]
# Without modules: those of Debian's circuslinux-data, freedroid-data and
# gemdropx packages that are installed.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
shift || true
qvplay=$build/qvplay
[ -x "$qvplay" ] || { echo "$qvplay is not built" >&2; exit 1; }
for tool in openmpt123 xmp; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

modules=("$@")
if [ ${#modules[@]} -eq 0 ]; then
  for f in /usr/share/games/circuslinux/data/music/*.mod /usr/share/games/freedroid/sound/*.mod \
           /usr/share/games/gemdropx/sounds/*.mod; do
    [ -r "$f" ] && modules+=("$f")
  done
fi
[ ${#modules[@]} -gt 0 ] || { echo "no modules: install circuslinux-data, freedroid-data or gemdropx, or name some" >&2; exit 1; }

# The plain Sound Blaster unless QV_SOUND says otherwise.
export QV_SOUND=${QV_SOUND:-sb}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rate=44100

now() { date +%s.%N; }
# Seconds of wall time the command takes; its output thrown away.
timed() {
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1 || return 1
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

printf '%-34s %8s %9s %9s %9s %9s %9s\n' module song_s ours_s openmpt_s xmp_s ours/omp ours/xmp
total_ours=0 total_omp=0 total_xmp=0
for m in "${modules[@]}"; do
  name=$(basename "$m")
  if ! song=$(QV_VIDEO=none "$qvplay" --length "$m" 2>/dev/null); then
    printf '%-34s refused by our loader\n' "$name"
    continue
  fi
  ours=$(QV_CLOCK=virtual QV_VIDEO=none QV_AUDIO="wav:$work/ours.wav" timed "$qvplay" "$m") || ours=failed
  omp=$(timed openmpt123 --batch -q --force --samplerate $rate -o "$work/omp.wav" "$m") || omp=failed
  xmp=$(timed xmp -q -f $rate -o "$work/xmp.wav" "$m") || xmp=failed
  if [ "$ours" = failed ] || [ "$omp" = failed ] || [ "$xmp" = failed ]; then
    printf '%-34s %8s %9s %9s %9s\n' "$name" "$song" "$ours" "$omp" "$xmp"
    continue
  fi
  printf '%-34s %8.2f %9.3f %9.3f %9.3f %9.2f %9.2f\n' "$name" "$song" "$ours" "$omp" "$xmp" \
    "$(awk -v a="$ours" -v b="$omp" 'BEGIN { print a / b }')" "$(awk -v a="$ours" -v b="$xmp" 'BEGIN { print a / b }')"
  total_ours=$(awk -v a="$total_ours" -v b="$ours" 'BEGIN { print a + b }')
  total_omp=$(awk -v a="$total_omp" -v b="$omp" 'BEGIN { print a + b }')
  total_xmp=$(awk -v a="$total_xmp" -v b="$xmp" 'BEGIN { print a + b }')
done
awk -v o="$total_ours" -v m="$total_omp" -v x="$total_xmp" 'BEGIN {
  if (m > 0 && x > 0)
    printf "all: ours %.2f s, openmpt123 %.2f s, xmp %.2f s; ours takes %.2fx openmpt123'\''s time and %.2fx xmp'\''s\n", o, m, x, o / m, o / x
}'

# The UltraSound: 25 voices give 24,696 frames a second of 16-bit stereo,
# interpolated linearly; xmp is asked for the same.
gus_rate=24696
echo
printf '%-34s %8s %9s %9s %9s\n' "UltraSound module" song_s gus_s xmp_lin_s gus/xmp
total_gus=0 total_xmp_lin=0
for m in "${modules[@]}"; do
  name=$(basename "$m")
  if ! song=$(QV_SOUND=gus QV_VIDEO=none "$qvplay" --length "$m" 2>/dev/null); then
    printf '%-34s refused by our loader\n' "$name"
    continue
  fi
  gus=$(QV_SOUND=gus QV_CLOCK=virtual QV_VIDEO=none QV_AUDIO="wav:$work/gus.wav" timed "$qvplay" "$m") || gus=failed
  xmp_lin=$(timed xmp -q -f $gus_rate -b 16 -i linear -o "$work/xmp_lin.wav" "$m") || xmp_lin=failed
  if [ "$gus" = failed ] || [ "$xmp_lin" = failed ]; then
    printf '%-34s %8s %9s %9s\n' "$name" "$song" "$gus" "$xmp_lin"
    continue
  fi
  printf '%-34s %8.2f %9.3f %9.3f %9.2f\n' "$name" "$song" "$gus" "$xmp_lin" \
    "$(awk -v a="$gus" -v b="$xmp_lin" 'BEGIN { print a / b }')"
  total_gus=$(awk -v a="$total_gus" -v b="$gus" 'BEGIN { print a + b }')
  total_xmp_lin=$(awk -v a="$total_xmp_lin" -v b="$xmp_lin" 'BEGIN { print a + b }')
done
awk -v g="$total_gus" -v x="$total_xmp_lin" 'BEGIN {
  if (g > 0 && x > 0)
    printf "UltraSound: ours %.2f s, xmp (linear, %d Hz) %.2f s; ours takes %.2fx xmp'\''s time (%.2f times as fast)\n", g, 24696, x, g / x, x / g
}'

# The Sound Blaster 16 at 44,100 Hz, 16-bit stereo on its 16-bit DMA channel
# (qvplay's default), against xmp asked for the same, interpolating linearly.
echo
printf '%-34s %8s %9s %9s %9s\n' "Sound Blaster 16 module" song_s sb16_s xmp_lin_s sb16/xmp
total_sb16=0 total_xmp16=0
for m in "${modules[@]}"; do
  name=$(basename "$m")
  if ! song=$(QV_SOUND=sb16 QV_VIDEO=none "$qvplay" --length "$m" 2>/dev/null); then
    printf '%-34s refused by our loader\n' "$name"
    continue
  fi
  sb16=$(QV_SOUND=sb16 QV_CLOCK=virtual QV_VIDEO=none QV_AUDIO="wav:$work/sb16.wav" timed "$qvplay" "$m") || sb16=failed
  xmp16=$(timed xmp -q -f $rate -b 16 -i linear -o "$work/xmp16.wav" "$m") || xmp16=failed
  if [ "$sb16" = failed ] || [ "$xmp16" = failed ]; then
    printf '%-34s %8s %9s %9s\n' "$name" "$song" "$sb16" "$xmp16"
    continue
  fi
  printf '%-34s %8.2f %9.3f %9.3f %9.2f\n' "$name" "$song" "$sb16" "$xmp16" \
    "$(awk -v a="$sb16" -v b="$xmp16" 'BEGIN { print a / b }')"
  total_sb16=$(awk -v a="$total_sb16" -v b="$sb16" 'BEGIN { print a + b }')
  total_xmp16=$(awk -v a="$total_xmp16" -v b="$xmp16" 'BEGIN { print a + b }')
done
awk -v s="$total_sb16" -v x="$total_xmp16" 'BEGIN {
  if (s > 0 && x > 0)
    printf "Sound Blaster 16: ours %.2f s, xmp (linear, 44,100 Hz, 16-bit stereo) %.2f s; ours takes %.2fx xmp'\''s time (%.2f times as fast)\n", s, x, s / x, x / s
}'
