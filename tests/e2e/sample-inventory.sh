# Drives the main window on the example inventory as a person would: picks web-01 in the
# tree, pings its domain, exports the server list and leaves through "exit". The desktop's
# terminal and opener are stand-ins that only write down how they were started.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
e2e_init sample-inventory "$@"

# Percent-decoding for a file URL, so a working folder with blanks still compares.
url_decode() {
  printf '%b' "${1//%/\\x}"
}

step window-appears
install_stubs
new_database --sample
start_app
wait_main_window
client_x=$WX
client_y=$((WY + MENU_HEIGHT))

# Each row of the tree is a line of text: the root, then backup-nas, db-01, mail, router
# and web-01. Measuring them copes with any font size; the tree is drawn a little after the
# window, so wait for all six.
deadline=$((SECONDS + E2E_WAIT_SECONDS))
while :; do
  rows=$(text_line_centres 170 360 $((client_x + 10)) $((client_y + 10)))
  [ "$(grep -c . <<<"$rows")" -eq 6 ] && break
  [ $SECONDS -lt $deadline ] ||
    fail "the tree should show its root and 5 servers; found $(grep -c . <<<"$rows") lines of text at y = ${rows//$'\n'/ }"
  sleep $E2E_POLL_SECONDS
done
shot 1-window

step select-web-01
# The details group fills client 191,8 to 665,415; nothing is drawn there until a server
# is picked.
details=(466 399 $((client_x + 195)) $((client_y + 12)))
awk -v s="$(area_spread "${details[@]}")" 'BEGIN { exit !(s < 0.01) }' ||
  fail "the details area shows something before any server is picked"
web01_y=$(sed -n 6p <<<"$rows")
click_at $((client_x + 70)) "$web01_y"
deadline=$((SECONDS + E2E_WAIT_SECONDS))
until awk -v s="$(area_spread "${details[@]}")" 'BEGIN { exit !(s > 0.05) }'; do
  [ $SECONDS -lt $deadline ] || fail "no details appeared after clicking web-01's row at y=$web01_y"
  sleep $E2E_POLL_SECONDS
done
shot 2-web-01-selected

step ping-domain
# The domain's Ping button keeps its distance from the group's right edge: it sits at
# 305,42 (49x25) in a group 474 wide placed at 191,8.
group_width=$((WW - 191 - 8))
click_at $((client_x + 191 + group_width - 169 + 24)) $((client_y + 8 + 42 + 12))
wait_file "$RACKMERE_E2E_TERMINAL_LOG"
expect_lines "$RACKMERE_E2E_TERMINAL_LOG" -e ping -4 example.org
shot 3-pinged

step export-list
# "export server list as ASCII text" is at the client area's bottom left: 8,421, 177x25.
click_at $((client_x + 8 + 88)) $((WY + WH - 25 + 12))
wait_window '^Complete!$'
box=$WIN
wait_painted "$box"
list="$E2E_APP_DIR/Serverlist.txt"
[ -f "$list" ] || fail "the box says the list is exported, but there is no $list"
[ ! -e "$RACKMERE_E2E_XDG_OPEN_LOG" ] || fail "the list was opened before the box was answered"
shot 4-complete-box
key_to "$box" Return
wait_no_window '^Complete!$'
wait_file "$RACKMERE_E2E_XDG_OPEN_LOG"
[ "$(grep -c '' "$RACKMERE_E2E_XDG_OPEN_LOG")" -eq 1 ] || {
  sed 's/^/    /' "$RACKMERE_E2E_XDG_OPEN_LOG" >&2
  fail "xdg-open was given more than one argument"
}
opened=$(cat "$RACKMERE_E2E_XDG_OPEN_LOG")
case "$opened" in
  file://*) opened_path=$(url_decode "${opened#file://}") ;;
  *) opened_path=$opened ;;
esac
[ "$opened_path" = "$list" ] || fail "xdg-open was asked to open '$opened', not $list"
[ "$(head -n 1 "$list")" = $'Servers\r' ] ||
  fail "Serverlist.txt does not start with the line 'Servers' ended by CR LF: $(head -n 1 "$list" | od -c | head -n 2)"
grep -qF ' ├── web-01' "$list" || fail "Serverlist.txt has no line ' ├── web-01'"
shot 5-exported

step exit-button
click_at $((WX + WW - 83 + 37)) $((WY + WH - 25 + 12))
wait_exit
[ "$E2E_APP_STATUS" -eq 0 ] || fail "the program ended with status $E2E_APP_STATUS, not 0"
for log in "$RACKMERE_E2E_TERMINAL_LOG" "$RACKMERE_E2E_XDG_OPEN_LOG"; do
  [ ! -e "$log.more" ] || fail "$(basename "$log" .args) was started more than once"
done
shot 6-closed
