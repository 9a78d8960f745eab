#!/usr/bin/env bash
# Render speed of our player (qvplay on the virtual clock, to WAV) against
# openmpt123 and xmp rendering the same modules to WAV, in one run.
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
