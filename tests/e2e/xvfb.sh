# Sourced by the scripts that run the real program under Xvfb
# (tests/e2e/*.sh, docs/screenshots/take.sh).
#   start_xvfb :NN WIDTHxHEIGHT      sets DISPLAY and xvfb (its pid)
#   wait_window "TITLE"              sets win, or fails after ten seconds

start_xvfb() {
  export DISPLAY=$1
  Xvfb "$DISPLAY" -screen 0 "$2x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
}

wait_window() {
  win=""
  for _ in $(seq 50); do
    win=$(xdotool search --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$win" ] && return 0
    sleep 0.2
  done
  echo "the window \"$1\" did not appear" >&2
  return 1
}
