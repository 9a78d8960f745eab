#!/usr/bin/env bash
# Speed of `qvplay --length` against rendering the same song, in one run:
# for each module the CPU time of --length and of a whole render to WAV on
# the virtual clock (the work --length did when it mixed the whole song),
# on the Sound Blaster; with OLD_QVPLAY also that build's --length, and a
# check that both print the same length.
# Usage: length_speed.sh [BUILD_DIR] [OLD_QVPLAY] [MODULE...]
# Without modules: those of Debian's circuslinux-data, freedroid-data and
# gemdropx packages that are installed.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
shift || true
old=${1:-}
shift || true
qvplay=$build/qvplay
[ -x "$qvplay" ] || { echo "$qvplay is not built" >&2; exit 1; }
[ -z "$old" ] || [ -x "$old" ] || { echo "$old is not a program" >&2; exit 1; }

. "$here/bench/common.sh"
pick_modules "$@"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else printf "-" }'; }

export QV_SOUND=sb QV_VIDEO=none QV_CLOCK=virtual
total_length=0 total_render=0 total_old=0 count=0 differ=0
printf '%-36s %8s %9s %9s %9s\n' "module" song_s length_s render_s old_s
for m in "${modules[@]}"; do
  song=$("$qvplay" --length "$m" 2>/dev/null) || { printf '%-36s refused by our loader\n' "$(basename "$m")"; continue; }
  length=$(cpu_once "$qvplay" --length "$m")
  render=$(QV_AUDIO="wav:$work/song.wav" cpu_once "$qvplay" "$m")
  old_time=-
  if [ -n "$old" ]; then
    old_song=$("$old" --length "$m" 2>/dev/null || true)
    [ "$old_song" = "$song" ] || { echo "  $(basename "$m"): --length $song, the old build $old_song"; differ=1; }
    old_time=$(cpu_once "$old" --length "$m")
    total_old=$(add "$total_old" "$old_time")
  fi
  printf '%-36s %8s %9s %9s %9s\n' "$(basename "$m")" "$song" "$length" "$render" "$old_time"
  total_length=$(add "$total_length" "$length")
  total_render=$(add "$total_render" "$render")
  count=$((count + 1))
done
printf '%d modules: --length %.2f s, render %.2f s of CPU; --length %s x faster than a render\n' \
  "$count" "$total_length" "$total_render" "$(ratio "$total_render" "$total_length")"
if [ -n "$old" ]; then
  printf 'the old build'"'"'s --length %.2f s: ours %s x faster; lengths %s\n' "$total_old" \
    "$(ratio "$total_old" "$total_length")" "$([ "$differ" = 0 ] && echo "the same" || echo "differ")"
fi
