# Helpers shared by the end-to-end scenarios; sourced, never run.
# shellcheck disable=SC2034  # the variables set here are read by the scenarios
#
# A scenario runs under an X server of its own (with-x-server.sh) as
#   bash SCENARIO.sh RACKMERE_BINARY SOURCE_DIR OUTPUT_DIR
# It drives the real program with xdotool, keeps a screenshot of every step in
# OUTPUT_DIR/<scenario>-<step>.png and says which step failed and why.
#
# There is no window manager under Xvfb: windows keep the position the program asks
# for, have no frame, and keyboard focus must be set by hand before typing.

set -u -o pipefail

# E2E_KEEP=1 keeps the working folder of a scenario that passed, to look at its files.

# Generous limits: the machine may be slow and busy with builds.
E2E_WAIT_SECONDS=${E2E_WAIT_SECONDS:-30}
E2E_POLL_SECONDS=0.2

# The client area's size as the main window lays it out; places of controls below are
# measured from it.
E2E_CLIENT_WIDTH=673
E2E_CLIENT_HEIGHT=446

e2e_init() {
  E2E_SCENARIO=$1
  shift
  if [ $# -ne 3 ]; then
    echo "usage: bash $E2E_SCENARIO.sh RACKMERE_BINARY SOURCE_DIR OUTPUT_DIR" >&2
    exit 2
  fi
  E2E_RACKMERE=$1
  E2E_SOURCE_DIR=$2
  E2E_OUT=$3
  E2E_STEP=start
  E2E_APP_PID=
  E2E_APP_STATUS=

  [ -x "$E2E_RACKMERE" ] || { echo "FAIL [$E2E_SCENARIO] no program at $E2E_RACKMERE" >&2; exit 1; }
  [ -n "${DISPLAY:-}" ] || { echo "FAIL [$E2E_SCENARIO] no DISPLAY: run this under with-x-server.sh" >&2; exit 1; }
  local tool
  for tool in xdotool import sqlite3; do
    command -v "$tool" >/dev/null || { echo "FAIL [$E2E_SCENARIO] $tool is not installed" >&2; exit 1; }
  done
  # The real ImageMagick; a wrapper of the same name earlier on PATH may change pictures.
  if [ -x /usr/bin/convert ]; then E2E_CONVERT=/usr/bin/convert; else E2E_CONVERT=convert; fi

  mkdir -p "$E2E_OUT"
  rm -f "$E2E_OUT/$E2E_SCENARIO"-*.png
  # The physical path: the program names files by the absolute path it is running in.
  E2E_WORK=$(cd "$(mktemp -d "${TMPDIR:-/tmp}/rackmere-e2e-$E2E_SCENARIO.XXXXXX")" && pwd -P)
  if [[ $E2E_WORK == *[[:space:]]* ]]; then
    # Qt splits the path of the desktop's opener at blanks, so the stand-in would not start.
    echo "FAIL [$E2E_SCENARIO] the working folder $E2E_WORK has a blank in its path: set TMPDIR to one without" >&2
    rm -rf "$E2E_WORK"
    exit 1
  fi
  E2E_APP_DIR="$E2E_WORK/app"
  mkdir -p "$E2E_APP_DIR"
  mkdir -m 700 "$E2E_WORK/runtime"
  trap e2e_cleanup EXIT
  echo "[$E2E_SCENARIO] working folder $E2E_WORK, screenshots in $E2E_OUT"
}

e2e_cleanup() {
  local status=$?
  if [ -n "$E2E_APP_PID" ] && kill -0 "$E2E_APP_PID" 2>/dev/null; then
    kill "$E2E_APP_PID" 2>/dev/null
    wait "$E2E_APP_PID" 2>/dev/null
  fi
  if [ "$status" -eq 0 ]; then
    echo "[$E2E_SCENARIO] passed"
    if [ "${E2E_KEEP:-0}" = 1 ]; then
      echo "[$E2E_SCENARIO] kept the working folder $E2E_WORK"
    else
      rm -rf "$E2E_WORK"
    fi
  else
    echo "[$E2E_SCENARIO] kept the working folder $E2E_WORK" >&2
    if [ -s "$E2E_WORK/rackmere.log" ]; then
      echo "[$E2E_SCENARIO] the program's output:" >&2
      sed 's/^/    /' "$E2E_WORK/rackmere.log" >&2
    fi
  fi
}

step() {
  E2E_STEP=$1
  echo "[$E2E_SCENARIO] step $E2E_STEP (${SECONDS} s in)"
}

fail() {
  echo "FAIL [$E2E_SCENARIO] step $E2E_STEP: $*" >&2
  import -window root "$E2E_OUT/$E2E_SCENARIO-failed-at-$E2E_STEP.png" 2>/dev/null &&
    echo "  screen at the failure: $E2E_OUT/$E2E_SCENARIO-failed-at-$E2E_STEP.png" >&2
  exit 1
}

shot() {
  local file="$E2E_OUT/$E2E_SCENARIO-$1.png"
  import -window root "$file" || fail "cannot take the screenshot $file"
  echo "  screenshot $file"
}

# Copies the stand-ins for the desktop's programs into a folder for the front of PATH;
# copies, so that the execute bits do not depend on how the tree was checked out.
install_stubs() {
  local bin="$E2E_WORK/bin" name
  mkdir -p "$bin"
  for name in xdg-open x-terminal-emulator record-arguments; do
    cp "$E2E_SOURCE_DIR/tests/e2e/stubs/$name" "$bin/$name" || fail "cannot copy the stand-in $name"
    chmod +x "$bin/$name"
  done
  export PATH="$bin:$PATH"
  export RACKMERE_E2E_XDG_OPEN_LOG="$E2E_WORK/xdg-open.args"
  export RACKMERE_E2E_TERMINAL_LOG="$E2E_WORK/x-terminal-emulator.args"
}

new_database() {
  "$E2E_SOURCE_DIR/scripts/new-database" "$E2E_APP_DIR" "$@" >/dev/null ||
    fail "scripts/new-database $E2E_APP_DIR $* failed"
}

start_app() {
  (cd "$E2E_APP_DIR" && XDG_RUNTIME_DIR="$E2E_WORK/runtime" exec "$E2E_RACKMERE") \
    >"$E2E_WORK/rackmere.log" 2>&1 &
  E2E_APP_PID=$!
}

app_running() {
  kill -0 "$E2E_APP_PID" 2>/dev/null
}

# Prints the ids of mapped windows whose title matches the extended regular expression
# (xdotool matches without regard to case). The program's hidden leader window, named
# after the binary, is never mapped and so never listed.
visible_windows() {
  xdotool search --onlyvisible --name "$1" 2>/dev/null
}

# wait_window REGEX: sets WIN to the one mapped window with a matching title.
wait_window() {
  local regex=$1 deadline=$((SECONDS + E2E_WAIT_SECONDS)) ids
  while :; do
    ids=$(visible_windows "$regex")
    if [ -n "$ids" ]; then
      [ "$(wc -l <<<"$ids")" -eq 1 ] || fail "more than one window titled /$regex/: ${ids//$'\n'/ }"
      WIN=$ids
      return 0
    fi
    if ! app_running; then
      wait "$E2E_APP_PID"
      local status=$?
      E2E_APP_PID=
      fail "the program ended (status $status) before a window titled /$regex/ appeared"
    fi
    [ $SECONDS -lt $deadline ] || fail "no window titled /$regex/ appeared within $E2E_WAIT_SECONDS s"
    sleep $E2E_POLL_SECONDS
  done
}

# Waits until no mapped window has a matching title.
wait_no_window() {
  local regex=$1 deadline=$((SECONDS + E2E_WAIT_SECONDS))
  while [ -n "$(visible_windows "$regex")" ]; do
    [ $SECONDS -lt $deadline ] || fail "the window titled /$regex/ was still shown $E2E_WAIT_SECONDS s later"
    sleep $E2E_POLL_SECONDS
  done
}

# Sets WX WY WW WH to the window's place and size on the screen.
window_geometry() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")" || fail "cannot read the geometry of window $1"
  WX=$X WY=$Y WW=$WIDTH WH=$HEIGHT
}

# A window is mapped before it is drawn: waits until it shows more than one colour.
wait_painted() {
  local win=$1 deadline=$((SECONDS + E2E_WAIT_SECONDS)) spread
  while :; do
    spread=$(import -window "$win" png:- 2>/dev/null |
      "$E2E_CONVERT" png:- -colorspace gray -format '%[fx:standard_deviation]' info: 2>/dev/null)
    if [ -n "$spread" ] && awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }'; then
      return 0
    fi
    [ $SECONDS -lt $deadline ] || fail "window $win was still blank after $E2E_WAIT_SECONDS s"
    sleep $E2E_POLL_SECONDS
  done
}

# Waits for the main window, painted and laid out as designed: sets MAIN_WIN, WX WY WW WH and
# MENU_HEIGHT (the menu bar above the client area).
wait_main_window() {
  wait_window '^Rackmere$'
  MAIN_WIN=$WIN
  wait_painted "$MAIN_WIN"
  window_geometry "$MAIN_WIN"
  MENU_HEIGHT=$((WH - E2E_CLIENT_HEIGHT))
  if [ "$WW" -ne "$E2E_CLIENT_WIDTH" ] || [ "$MENU_HEIGHT" -lt 10 ] || [ "$MENU_HEIGHT" -gt 40 ]; then
    fail "the main window is ${WW}x${WH}; expected $E2E_CLIENT_WIDTH wide with a menu bar above a $E2E_CLIENT_HEIGHT px client area"
  fi
}

# Grey-level spread of a screen area (0 for a single colour): W H X Y.
area_spread() {
  import -window root png:- |
    "$E2E_CONVERT" png:- -crop "$1x$2+$3+$4" +repage -colorspace gray -format '%[fx:standard_deviation]' info:
}

# Prints the vertical centre (screen y) of each line of light text in a screen area
# W H X Y, top to bottom. Rows of text are separated by a few dark pixel rows.
text_line_centres() {
  local w=$1 h=$2 x=$3 y=$4
  import -window root png:- |
    "$E2E_CONVERT" png:- -crop "${w}x${h}+${x}+${y}" +repage -colorspace gray -threshold 45% \
      -scale "1x${h}!" -compress none pgm:- |
    awk -v top="$y" '
      # Plain PGM: magic, width, height, maximum, then one value per pixel row.
      { for (i = 1; i <= NF; i++) v[n++] = $i }
      END {
        first = -1
        for (r = 4; r <= n; r++) {
          lit = (r < n && v[r] > 0)
          if (lit && first < 0) first = r
          if (!lit && first >= 0) { printf "%d\n", top + (first + r - 1) / 2 - 4; first = -1 }
        }
      }'
}

click_at() {
  xdotool mousemove "$1" "$2" click 1 || fail "xdotool could not click at $1,$2"
}

# Types a key into a window after giving it the keyboard focus (no window manager does).
key_to() {
  xdotool windowfocus --sync "$1" || fail "cannot give window $1 the keyboard focus"
  xdotool key --clearmodifiers "$2" || fail "xdotool could not type $2"
}

# wait_exit [FORBIDDEN_TITLE_REGEX]: waits for the program to end and sets E2E_APP_STATUS.
# A window matching the optional title must not appear meanwhile.
wait_exit() {
  local forbidden=${1:-} deadline=$((SECONDS + E2E_WAIT_SECONDS))
  while app_running; do
    if [ -n "$forbidden" ] && [ -n "$(visible_windows "$forbidden")" ]; then
      shot unexpected-window
      fail "a window titled /$forbidden/ appeared"
    fi
    [ $SECONDS -lt $deadline ] || fail "the program was still running $E2E_WAIT_SECONDS s later"
    sleep $E2E_POLL_SECONDS
  done
  wait "$E2E_APP_PID"
  E2E_APP_STATUS=$?
  E2E_APP_PID=
}

wait_file() {
  local file=$1 deadline=$((SECONDS + E2E_WAIT_SECONDS))
  until [ -e "$file" ]; do
    [ $SECONDS -lt $deadline ] || fail "$file did not appear within $E2E_WAIT_SECONDS s"
    sleep $E2E_POLL_SECONDS
  done
}

# expect_lines FILE LINE...: the file holds exactly these lines, byte for byte.
expect_lines() {
  local file=$1
  shift
  if ! printf '%s\n' "$@" | cmp -s - "$file"; then
    echo "  expected in $file:" >&2
    printf '    [%s]\n' "$@" >&2
    echo "  found:" >&2
    sed 's/^/    [/; s/$/]/' "$file" >&2
    fail "$(basename "$file") does not hold the expected lines"
  fi
}
