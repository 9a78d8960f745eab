#!/usr/bin/env bash
# The real window: runs the magazine under Xvfb in an SDL window, reads the
# window's own pixels back at two moments and compares them with the
# headless captures of the same moments.
# Usage: window_test.sh BUILD_DIR
set -uo pipefail

build=${1:?usage: window_test.sh BUILD_DIR}
build=$(cd "$build" && pwd)
exe=$build/quiverlight
issue=$build/issue

skip() { echo "window test skipped: $*"; exit 0; }
[ -x "$exe" ] || skip "$exe is not built"
[ -f "$issue/articles.dat" ] || skip "no issue data in $issue"
for tool in xvfb-run convert compare; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of the issue, so the run writes nothing into the build; a sound
# set-up file with music off skips the first-start dialog.
cp -r "$issue"/. "$work/issue/" 2>/dev/null || { mkdir -p "$work/issue" && cp -r "$issue"/. "$work/issue/"; }
printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff' >"$work/issue/qv3.cfg"
mkdir -p "$work/window"
cat >"$work/menu.keys" <<KEYS
# the title screen, then the main menu with the second entry chosen
idle
screen $work/title.png
key Space
idle
key Down
idle
screen $work/menu.png
key Esc
KEYS

cd "$work/issue"
QV_VIDEO=sdl QV_CLOCK=virtual QV_KEYS="$work/menu.keys" QV_WINDOW_SHOT="$work/window" \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$exe" >"$work/stdout.txt" 2>"$work/stderr.txt"
status=$?

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ "$status" -eq 0 ] || fail "quiverlight exited with status $status: $(cat "$work/stderr.txt")"
# Linear scaling in the window and ImageMagick's filter differ a little at
# glyph edges; shrinking both to one small size keeps that well under the
# limit while a wrong or stale picture stays far above it.
for shot in title menu; do
  headless=$work/$shot.png
  window=$work/window/$shot.png
  if [ ! -f "$headless" ] || [ ! -f "$window" ]; then
    fail "$shot: capture missing"
    continue
  fi
  convert "$headless" -resize '320x240!' "$work/$shot-a.png"
  convert "$window" -resize '320x240!' "$work/$shot-b.png"
  rmse=$(compare -metric RMSE "$work/$shot-a.png" "$work/$shot-b.png" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p')
  if [ -z "$rmse" ] || ! awk -v e="$rmse" 'BEGIN { exit !(e < 0.01) }'; then
    fail "$shot: window differs from the headless capture (normalised RMSE ${rmse:-unknown})"
  fi
done
# The two moments must differ, or the comparison above proves nothing.
if [ -f "$work/title-a.png" ] && [ -f "$work/menu-b.png" ]; then
  rmse=$(compare -metric RMSE "$work/title-a.png" "$work/menu-b.png" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p')
  awk -v e="${rmse:-0}" 'BEGIN { exit !(e >= 0.01) }' || fail "title and menu pictures are alike (RMSE ${rmse:-unknown})"
fi

# Host keys through the real window: each key sequence must end the program
# from the main menu, which only happens if every key in it arrived right.
if command -v xdotool >/dev/null; then
  cat >"$work/keys.sh" <<'SCRIPT'
#!/usr/bin/env bash
exe=$1; shift
for sequence in "$@"; do
  QV_VIDEO=sdl QV_CLOCK=real "$exe" >stdout.txt 2>/dev/null &
  pid=$!
  win=$(timeout 10 xdotool search --sync --pid "$pid" | head -n 1)
  sleep 1
  for key in $sequence; do
    xdotool key --window "$win" "$key" 2>/dev/null
    sleep 0.25
  done
  for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"; wait "$pid" 2>/dev/null
    echo "keys '$sequence' did not end the program"
  elif ! wait "$pid" || ! grep -q "Q U I V E R L I G H T" stdout.txt; then
    echo "keys '$sequence' did not end with the exit screen"
  fi
done
SCRIPT
  chmod +x "$work/keys.sh"
  down13=$(printf 'Down %.0s' $(seq 13))
  problems=$(xvfb-run -a -s "-screen 0 1280x1024x24" "$work/keys.sh" "$exe" \
    "Return $down13 Return" "Return F1 F10" "Return ctrl+q" "Return alt+x" "Return Down Return Escape Escape")
  [ -z "$problems" ] || fail "$problems"
else
  echo "window keys not checked: xdotool is not installed"
fi

if [ "$failures" -eq 0 ]; then
  echo "1 passed, 0 failed"
  exit 0
fi
echo "0 passed, 1 failed"
exit 1
