# Shared by the render benchmarks (sourced, not run): the modules to play,
# a work folder removed at exit, and CPU time of one run.

# modules: the arguments, or without any those of Debian's circuslinux-data,
# freedroid-data and gemdropx packages that are installed.
pick_modules() {
  modules=("$@")
  if [ ${#modules[@]} -eq 0 ]; then
    for f in /usr/share/games/circuslinux/data/music/*.mod /usr/share/games/freedroid/sound/*.mod \
             /usr/share/games/gemdropx/sounds/*.mod; do
      [ -r "$f" ] && modules+=("$f")
    done
  fi
  [ ${#modules[@]} -gt 0 ] || { echo "no modules: install circuslinux-data, freedroid-data or gemdropx, or name some" >&2; exit 1; }
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Seconds of CPU time (user and system) one run of the command takes;
# "failed" when it fails; its output thrown away. Every run writes a new
# file: the WAV files of earlier runs are removed first, outside the time,
# so that no program is charged for throwing away the last one's output
# (the system's work of emptying a large file, and ext4 writing out at
# close a file that was emptied and written anew).
cpu_once() {
  local t TIMEFORMAT='%U %S'
  rm -f "$work"/*.wav
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1) || { echo failed; return 0; }
  awk '{ printf "%.3f", $1 + $2 }' <<<"${t##*$'\n'}"
}

add() { awk -v a="$1" -v b="$2" 'BEGIN { print a + b }'; }
