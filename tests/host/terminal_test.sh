#!/usr/bin/env bash
# The terminal front end in a real terminal (tmux): each key sequence, sent
# as a terminal sends it, must end the program from the main menu, which only
# happens if every key in it arrived right.
# Usage: terminal_test.sh BUILD_DIR
set -uo pipefail

build=${1:?usage: terminal_test.sh BUILD_DIR}
build=$(cd "$build" && pwd)
exe=$build/quiverlight
issue=$build/issue

skip() { echo "terminal test skipped: $*"; exit 0; }
[ -x "$exe" ] || skip "$exe is not built"
[ -f "$issue/articles.dat" ] || skip "no issue data in $issue"
command -v tmux >/dev/null || skip "tmux is not installed"

work=$(mktemp -d)
socket=qv-terminal-test-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/issue" && cp -r "$issue"/. "$work/issue/"
# Music off: no first-start dialog.
printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff' >"$work/issue/qv3.cfg"

failures=0
down13=$(printf 'Down %.0s' $(seq 13))
for sequence in "Enter $down13 Enter" "Enter F1 F10" "Enter C-q" "Enter M-x" "Enter NPage Down Enter PPage Escape Escape"; do
  rm -f "$work/done"
  tmux -L "$socket" new-session -d -x 80 -y 26 -c "$work/issue" \
    "env TERM=xterm-256color QV_VIDEO=tty QV_CLOCK=real '$exe'; echo \$? >'$work/done'; sleep 30"
  sleep 1
  for key in $sequence; do
    tmux -L "$socket" send-keys "$key"
    sleep 0.25
  done
  for _ in $(seq 40); do [ -f "$work/done" ] && break; sleep 0.25; done
  # The screen the program leaves behind is printed on the terminal at its end.
  tmux -L "$socket" capture-pane -p >"$work/stdout.txt" 2>/dev/null
  if [ ! -f "$work/done" ]; then
    echo "FAIL: keys '$sequence' did not end the program"
    failures=$((failures + 1))
  elif [ "$(cat "$work/done")" != 0 ] || ! grep -q "Q U I V E R L I G H T" "$work/stdout.txt"; then
    echo "FAIL: keys '$sequence' did not end with the exit screen"
    failures=$((failures + 1))
  fi
  tmux -L "$socket" kill-server 2>/dev/null
  sleep 0.2
done

if [ "$failures" -eq 0 ]; then
  echo "1 passed, 0 failed"
  exit 0
fi
echo "0 passed, 1 failed"
exit 1
