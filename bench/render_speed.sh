#!/usr/bin/env bash
# Render speed of our player (qvplay on the virtual clock, to WAV) against
# xmp and openmpt123 rendering the same modules to WAV, in one run: the
# Sound Blaster at 22,222 Hz 8-bit mono on 4- and 8-channel modules; then
# the UltraSound at its own rate and the Sound Blaster 16 at 44,100 Hz,
# 16-bit stereo, against the same rate and format, interpolating linearly.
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

. "$here/bench/common.sh"
pick_modules "$@"

# The smaller of two times, either of which may be empty or "failed". Each
# program runs three times, in turn with the others, and its least time
# counts, so that other work on the host counts as little as it can and
# meets all of them alike.
least() {
  if [ "$1" = failed ] || [ "$2" = failed ]; then echo failed; return 0; fi
  if [ -z "$1" ]; then echo "$2"; return 0; fi
  awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? a : b }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

# The Sound Blaster (qvplay's QV_SOUND=sb): 22,222 Hz, 8-bit mono, the
# mixer interpolating linearly; xmp and openmpt123 asked for the same rate,
# mono and linear interpolation (xmp 8-bit as well; openmpt123 writes 16-bit
# at the least). Every 4-channel module is also played widened to eight
# channels (tools/modwiden: each row's cells twice). The ratios are speed:
# their time over ours, 1.00 or more when ours is at least as fast.
sb_rate=22222
widen=$build/tools/modwiden
declare -A group_ours group_xmp group_omp group_count
printf '%-36s %3s %8s %8s %8s %10s %8s %8s\n' "Sound Blaster module" ch song_s ours_s xmp_s openmpt_s vs_xmp vs_omp
for m in "${modules[@]}"; do
  for channels in 4 8; do
    name=$(basename "$m")
    file=$m
    if [ "$channels" = 8 ]; then
      [ -x "$widen" ] || continue
      file=$work/$(basename "$m" .mod)_8ch.mod
      "$widen" "$m" "$file" 2>/dev/null || continue
      name="$name (x2)"
    fi
    if ! song=$(QV_SOUND=sb QV_VIDEO=none "$qvplay" --length "$file" 2>/dev/null); then
      [ "$channels" = 4 ] && printf '%-36s refused by our loader\n' "$name"
      continue
    fi
    # The three in turn, three times over, each one's least time counting.
    ours="" xmp="" omp=""
    for _ in 1 2 3; do
      ours=$(least "$ours" "$(QV_SOUND=sb QV_CLOCK=virtual QV_VIDEO=none QV_AUDIO="wav:$work/ours.wav" \
        cpu_once "$qvplay" "$file")")
      xmp=$(least "$xmp" "$(cpu_once xmp -q -f $sb_rate -b 8 -m -i linear -o "$work/xmp.wav" "$file")")
      omp=$(least "$omp" "$(cpu_once openmpt123 --batch -q --force --samplerate $sb_rate --channels 1 --no-float \
        --filter 2 -o "$work/omp.wav" "$file")")
    done
    if [ "$ours" = failed ] || [ "$xmp" = failed ] || [ "$omp" = failed ]; then
      printf '%-36s %3s %8s %8s %8s %10s\n' "$name" "$channels" "$song" "$ours" "$xmp" "$omp"
      continue
    fi
    printf '%-36s %3s %8.2f %8.3f %8.3f %10.3f %8s %8s\n' "$name" "$channels" "$song" "$ours" "$xmp" "$omp" \
      "$(ratio "$xmp" "$ours")" "$(ratio "$omp" "$ours")"
    group_ours[$channels]=$(add "${group_ours[$channels]:-0}" "$ours")
    group_xmp[$channels]=$(add "${group_xmp[$channels]:-0}" "$xmp")
    group_omp[$channels]=$(add "${group_omp[$channels]:-0}" "$omp")
    group_count[$channels]=$(( ${group_count[$channels]:-0} + 1 ))
  done
done
for channels in 4 8; do
  [ "${group_count[$channels]:-0}" -gt 0 ] || continue
  printf 'Sound Blaster, %d channels, %d modules: ours %.2f s, xmp %.2f s, openmpt123 %.2f s of CPU; speed %s x xmp, %s x openmpt123\n' \
    "$channels" "${group_count[$channels]}" "${group_ours[$channels]}" "${group_xmp[$channels]}" "${group_omp[$channels]}" \
    "$(ratio "${group_xmp[$channels]}" "${group_ours[$channels]}")" "$(ratio "${group_omp[$channels]}" "${group_ours[$channels]}")"
done
echo

# The 16-bit stereo cards against xmp and openmpt123 asked for the same
# rate and format (16-bit stereo), interpolating linearly: the UltraSound
# at the rate of its 25 voices, 24,696 Hz, whose GF1 interpolates linearly;
# the Sound Blaster 16 at 44,100 Hz on its 16-bit DMA channel (qvplay's
# default card). CPU time as above; the ratios are speed, theirs over ours.
stereo16_section() {
  local card=$1 label=$2 card_rate=$3
  local total_ours=0 total_xmp=0 total_omp=0 count=0 m name song ours xmp omp
  printf '%-36s %8s %8s %8s %10s %8s %8s\n' "$label module" song_s ours_s xmp_s openmpt_s vs_xmp vs_omp
  for m in "${modules[@]}"; do
    name=$(basename "$m")
    if ! song=$(QV_SOUND=$card QV_VIDEO=none "$qvplay" --length "$m" 2>/dev/null); then
      printf '%-36s refused by our loader\n' "$name"
      continue
    fi
    # The three in turn, three times over, so that a change in the host's
    # load meets all of them alike; each one's least time counts.
    ours="" xmp="" omp=""
    for _ in 1 2 3; do
      ours=$(least "$ours" "$(QV_SOUND=$card QV_CLOCK=virtual QV_VIDEO=none QV_AUDIO="wav:$work/ours.wav" \
        cpu_once "$qvplay" "$m")")
      xmp=$(least "$xmp" "$(cpu_once xmp -q -f "$card_rate" -b 16 -i linear -o "$work/xmp.wav" "$m")")
      omp=$(least "$omp" "$(cpu_once openmpt123 --batch -q --force --samplerate "$card_rate" --channels 2 --no-float \
        --filter 2 -o "$work/omp.wav" "$m")")
    done
    if [ "$ours" = failed ] || [ "$xmp" = failed ] || [ "$omp" = failed ]; then
      printf '%-36s %8s %8s %8s %10s\n' "$name" "$song" "$ours" "$xmp" "$omp"
      continue
    fi
    printf '%-36s %8.2f %8.3f %8.3f %10.3f %8s %8s\n' "$name" "$song" "$ours" "$xmp" "$omp" \
      "$(ratio "$xmp" "$ours")" "$(ratio "$omp" "$ours")"
    total_ours=$(add "$total_ours" "$ours")
    total_xmp=$(add "$total_xmp" "$xmp")
    total_omp=$(add "$total_omp" "$omp")
    count=$((count + 1))
  done
  [ "$count" -gt 0 ] || return 0
  printf '%s, %d Hz 16-bit stereo, %d modules: ours %.2f s, xmp %.2f s, openmpt123 %.2f s of CPU; speed %s x xmp, %s x openmpt123\n' \
    "$label" "$card_rate" "$count" "$total_ours" "$total_xmp" "$total_omp" \
    "$(ratio "$total_xmp" "$total_ours")" "$(ratio "$total_omp" "$total_ours")"
}
stereo16_section gus UltraSound 24696
echo
stereo16_section sb16 "Sound Blaster 16" 44100
