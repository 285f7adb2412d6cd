#!/usr/bin/env bash
# Runs one window test program on an X server of its own, so window tests can run side by
# side without their windows, pointers and keyboards meeting. Xvfb picks a free display
# itself (-displayfd), which another server starting at the same moment cannot also pick.
# It never resets (-noreset): a server resets when its last client leaves, and drops a
# client connecting at that moment, so the program starting while a window search ends
# found no display and no window was ever shown. KESTRANE_TEST_SCREEN (WIDTHxHEIGHT) gives
# the screen another size than 1920x1080.
set -euo pipefail
# Listing the tests needs no display.
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac
dir="$(mktemp -d)"
screen="${KESTRANE_TEST_SCREEN:-1920x1080}"
if [[ ! "$screen" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]]; then
  echo "KESTRANE_TEST_SCREEN must be WIDTHxHEIGHT, not '$screen'" >&2
  exit 1
fi
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
for _ in $(seq 1 200); do
  [ -s "$dir/display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$dir/display" ]; then
  echo "Xvfb did not report its display within 10 s" >&2
  exit 1
fi
DISPLAY=":$(head -n1 "$dir/display")"
export DISPLAY
"$@"
