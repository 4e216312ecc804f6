#!/usr/bin/env bash
# Takes a picture of each screen of the suite, as a user sees it in a real
# terminal emulator, and writes them as PNGs under docs/ for the README:
#   scripts/screenshots.sh [BIN_DIR]       (default build/bin; built if missing)
# Each program runs in xterm (80x25, DejaVu Sans Mono 11) under a private
# Xvfb; the keys reach it through a tmux session that the xterm shows with its
# status line off; `import -window` takes the picture. A private tivand on a
# private XDG_RUNTIME_DIR serves the programs; everything is stopped and
# removed at the end. Rerun it after a screen changes. Not part of make test.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
bin=${1:-build/bin}
out=$repo/docs
scripts/prereqs.sh screenshots
if [ ! -x "$bin/tivanlog" ] || [ ! -x "$bin/tivand" ]; then
  make build
fi
bin=$(cd "$bin" && pwd)
mkdir -p "$out"

work=$(mktemp -d /tmp/tivan-shots-XXXXXX)
export XDG_RUNTIME_DIR=$work/run
mkdir -m 0700 "$XDG_RUNTIME_DIR"
mkdir "$work/logs"
tmux_sock=$work/tmux.sock
xvfb_pid= xterm_pid=
cleanup() {
  [ -n "$xterm_pid" ] && kill "$xterm_pid" 2>/dev/null
  tmux -S "$tmux_sock" kill-server 2>/dev/null
  "$bin/tivand" --unload >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# An X server of our own on the first free display.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "screenshots: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")

# Varied readings so the tables show something; the trigger input off.
"$bin/tivand" --card fixed:128,17,34,51,68,85,102,119,136,153,170,187,204,221,238,255 \
  --trigger off >/dev/null

tm() { tmux -S "$tmux_sock" "$@"; }
# The tmux session that the xterm shows: 80x25, no status line, the
# programs' TERM tmux-256color.
tm -f /dev/null new-session -d -s shot -x 80 -y 25 "sleep 86400"
tm set -g status off
tm set -g default-terminal tmux-256color
tm set -g remain-on-exit on
tm set -g window-size manual
xterm -geometry 80x25+0+0 -b 0 -bw 0 -fa 'DejaVu Sans Mono' -fs 11 -tn xterm-256color \
  -xrm 'XTerm*cursorBlink: false' -xrm 'XTerm*forceBoxChars: true' -T tivan-shot \
  -e sh -c "echo \$WINDOWID > '$work/windowid'; exec tmux -S '$tmux_sock' attach -t shot" \
  >"$work/xterm.log" 2>&1 &
xterm_pid=$!
for _ in $(seq 100); do [ -s "$work/windowid" ] && break; sleep 0.05; done
[ -s "$work/windowid" ] || { echo "screenshots: xterm did not start" >&2; cat "$work/xterm.log" >&2; exit 1; }
window=$(cat "$work/windowid")
tm resize-window -t shot -x 80 -y 25

# start COMMAND...: runs the command in the pane, in the logs folder.
start() { tm respawn-pane -k -t shot -c "$work/logs" "$*"; }
# wait_for TEXT [SECONDS]: until TEXT is on the screen.
wait_for() {
  local deadline=$((SECONDS + ${2:-10}))
  until tm capture-pane -p -t shot | grep -qF -- "$1"; do
    if [ $SECONDS -ge $deadline ]; then
      echo "screenshots: \"$1\" did not show; the screen was:" >&2
      tm capture-pane -p -t shot >&2
      exit 1
    fi
    sleep 0.1
  done
}
keys() { tm send-keys -t shot "$@"; }
# shot NAME: the xterm window as docs/NAME.png, a small 8-bit PNG.
shot() {
  sleep 0.4  # the terminal has drawn the last update
  import -window "$window" -strip -colors 64 "png8:$out/$1.png"
  echo "docs/$1.png ($(( $(stat -c %s "$out/$1.png") / 1024 )) KB)"
}

# The logger: its logo, the form, and the run screen while logging.
start "$bin/tivanlog"
wait_for "A simple logging package"
shot logo
keys Space
wait_for "Select Logging Parameters"
shot form
# Return accepts each offered value; the form skips the fields that do not
# apply, so press it until the run screen asks for the start.
for _ in $(seq 8); do
  tm capture-pane -p -t shot | grep -qF "Press S to begin logging" && break
  keys Enter
  sleep 0.3
done
wait_for "Press S to begin logging"
keys s
wait_for "Logging"
sleep 4.2
shot run
keys q
wait_for "Select Logging Parameters"
keys Escape
sleep 0.5

# The timer, after a few tests.
start "$bin/tivantime"
wait_for "A simple timing package"
keys Space
wait_for "Test number"
sleep 3
shot timer
keys q
sleep 0.5

# The demo.
start "$bin/tivandemo"
wait_for "Channel 0 ="
shot demo
keys q
sleep 0.5

# The viewer, on ten minutes of rows like the simulated card's (a ramp on
# channel 0, slow sines on the others), in the log file's format.
if [ -x "$bin/tivanview" ]; then
  awk 'BEGIN {
    for (i = 0; i < 600; i++) {
      t = 9 * 3600 + i
      line = sprintf("%02d %02d %02d", int(t / 3600), int(t / 60) % 60, t % 60)
      for (k = 0; k < 16; k++) {
        if (k == 0) { p = i % 120; v = p < 60 ? p * 255 / 60 : (120 - p) * 255 / 60 }
        else v = 128 + 100 * sin(6.2832 * i / (60 + 23 * k) + k)
        line = line sprintf("  %03d", int(v + 0.5))
      }
      printf "%s\r\n", line
    }
  }' >"$work/logs/sample.dta"
  start "$bin/tivanview $work/logs/sample.dta"
  sleep 2
  shot viewer
  keys q
else
  echo "screenshots: no $bin/tivanview in this build; docs/viewer.png left as it is"
fi
