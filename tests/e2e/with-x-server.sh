#!/usr/bin/env bash
# Runs a command under an X server of its own:
#   with-x-server.sh COMMAND [ARGUMENT...]
# Xvfb chooses a free display itself and says which once it takes connections (-displayfd),
# so no two runs can pick the same one and no client connects too early; no authority file is
# involved. The server ends with the command, whose exit status this script returns.
set -euo pipefail

ready=$(mktemp "${TMPDIR:-/tmp}/rackmere-xvfb.XXXXXX")
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$ready" 2>"$ready.log" &
server=$!
cleanup() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -f "$ready" "$ready.log"
}
trap cleanup EXIT

display=
for _ in $(seq 600); do
  # The number is written with a line end once the server is ready.
  if [ "$(wc -l <"$ready")" -ge 1 ]; then
    display=$(head -n 1 "$ready")
    break
  fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "with-x-server: Xvfb ended before it was ready:" >&2
    cat "$ready.log" >&2
    exit 1
  fi
  sleep 0.05
done
[ -n "$display" ] || { echo "with-x-server: Xvfb gave no display within 30 s" >&2; exit 1; }

DISPLAY=":$display" "$@"
