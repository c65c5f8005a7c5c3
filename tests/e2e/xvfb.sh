# Sourced by the scripts that run the real program under Xvfb
# (tests/e2e/*.sh, docs/screenshots/take.sh).
#   start_xvfb :NN WIDTHxHEIGHT      sets DISPLAY and xvfb (its pid)
#   wait_window "TITLE"              sets win, or fails after ten seconds
#   copy_program BUILD_DIR           sets tmp, a scratch folder holding a copy of
#                                    the built program (so its settings file is
#                                    the run's own); at exit the processes in
#                                    $prog, $drag and $xvfb end and tmp goes

start_xvfb() {
  export DISPLAY=$1
  Xvfb "$DISPLAY" -screen 0 "$2x24" -nolisten tcp -noreset >/dev/null 2>&1 &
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

copy_program() {
  tmp=$(mktemp -d)
  trap e2e_cleanup EXIT
  cp -r "$1/bin/." "$tmp/"
}

e2e_cleanup() {
  for p in ${prog:-} ${drag:-} ${xvfb:-}; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
