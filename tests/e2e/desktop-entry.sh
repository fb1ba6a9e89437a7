# The installed desktop entry, as a desktop starts it: its Exec line, read from the installed
# file, with XDG_DATA_HOME pointing at an empty folder, opens the main window on a new empty
# inventory in XDG_DATA_HOME/Rackmere; the second start opens the same file unchanged; a start
# while the window is open brings that window forward and opens none; a data folder that cannot
# be made ends in a box that says why, and the file in its way is kept.
# The program given is the installed one; its prefix is two folders up.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
e2e_init desktop-entry "$@"

prefix=$(cd "$(dirname "$E2E_RACKMERE")/.." && pwd)
desktop=$prefix/share/applications/net.frostjam.Rackmere.desktop

step read-desktop-entry
[ -f "$desktop" ] || fail "no installed desktop entry at $desktop"
entry_value() {
  awk -F= -v key="$1" '
    /^\[/ { group = $0 }
    group == "[Desktop Entry]" && $1 == key { sub(/^[^=]*=/, ""); print; exit }' "$desktop"
}
exec_line=$(entry_value Exec)
wm_class=$(entry_value StartupWMClass)
# The entry takes no files, so it has no field codes; quoting would need the entry's own rules.
[[ -n $exec_line && $exec_line != *[%\"\'\\]* ]] ||
  fail "the Exec line '$exec_line' has field codes or quoting this scenario does not expect"
read -ra exec_words <<<"$exec_line"
echo "  Exec: $exec_line; StartupWMClass: $wm_class"
# A desktop finds the command on its search path, as here the installation's bin folder.
export PATH="$prefix/bin:$PATH"

# start_entry DATA_HOME: runs the Exec line as a desktop would, from the home folder.
start_entry() {
  (cd "$E2E_WORK" && XDG_DATA_HOME=$1 XDG_RUNTIME_DIR="$E2E_WORK/runtime" exec "${exec_words[@]}") \
    >"$E2E_WORK/rackmere.log" 2>&1 &
  E2E_APP_PID=$!
}

# The tree's lines of text (the tree is at 8,8, 177x373 in the client area).
tree_lines() {
  text_line_centres 170 360 $((WX + 10)) $((WY + MENU_HEIGHT + 10)) | grep -c .
}

close_with_exit_button() {
  click_at $((WX + WW - 83 + 37)) $((WY + WH - 25 + 12))
  wait_exit
  [ "$E2E_APP_STATUS" -eq 0 ] || fail "the program ended with status $E2E_APP_STATUS, not 0"
}

step first-start-creates-inventory
data=$E2E_WORK/data
mkdir "$data"
inventory=$data/Rackmere/Rackmere.db
start_entry "$data"
wait_main_window
[ -z "$(visible_windows '^They took our database!$|^Wrong schema version!$')" ] ||
  fail "a start-up error box is shown"
xdotool search --onlyvisible --class "^$wm_class\$" | grep -qx "$MAIN_WIN" ||
  fail "the main window's class is not the StartupWMClass '$wm_class' of the desktop entry"
shot 1-first-start
[ -f "$inventory" ] || fail "no inventory at $inventory"
[ "$(sqlite3 "$inventory" 'SELECT schema_ver FROM meta')" = 1 ] || fail "the new inventory is not schema version 1"
[ "$(sqlite3 "$inventory" 'SELECT count(*) FROM servers')" = 0 ] || fail "the new inventory is not empty"
[ "$(tree_lines)" -eq 1 ] || fail "the tree should show its root alone on a new inventory"
leftovers=$(find "$data" -mindepth 2 ! -name Rackmere.db ! -path "$data/Rackmere/backups" \
  ! -path "$data/Rackmere/backups/Rackmere-*.db")
[ -z "$leftovers" ] || fail "the data folder holds more than the inventory and its backups: $leftovers"
[ "$(find "$data/Rackmere/backups" -name 'Rackmere-*.db' | wc -l)" -eq 1 ] ||
  fail "the first start left no backup (or more than one) in $data/Rackmere/backups"
close_with_exit_button

step second-start-opens-same-inventory
sqlite3 "$inventory" "INSERT INTO servers (Nickname) VALUES ('kept between starts')" ||
  fail "cannot add a server to $inventory"
cp "$inventory" "$E2E_WORK/before.db"
inode=$(stat -c %i "$inventory")
start_entry "$data"
wait_main_window
shot 2-second-start
[ "$(tree_lines)" -eq 2 ] || fail "the tree should show the root and the server added between the starts"
close_with_exit_button
[ "$(stat -c %i "$inventory")" = "$inode" ] || fail "the inventory was replaced by another file"
cmp -s "$E2E_WORK/before.db" "$inventory" || fail "the inventory changed although nothing was edited"
# The second start's copy holds the server added between the starts.
newest=$(ls -1t "$data/Rackmere/backups"/Rackmere-*.db | head -n 1)
[ "$(find "$data/Rackmere/backups" -name 'Rackmere-*.db' | wc -l)" -eq 2 ] ||
  fail "the second start did not add a backup"
[ "$(sqlite3 "$newest" 'SELECT Nickname FROM servers')" = "kept between starts" ] ||
  fail "the newest backup $newest does not hold the inventory as it was at the start"

step start-while-open-brings-the-window-forward
start_entry "$data"
wait_main_window
menu_pid=$E2E_APP_PID
backups_before=$(find "$data/Rackmere/backups" -name 'Rackmere-*.db' | wc -l)
# Another window in front of it: the program typed in a terminal, on an inventory of its own.
new_database --sample
(cd "$E2E_APP_DIR" && XDG_RUNTIME_DIR="$E2E_WORK/runtime" exec "$E2E_RACKMERE") >"$E2E_WORK/other.log" 2>&1 &
other_pid=$!
deadline=$((SECONDS + E2E_WAIT_SECONDS))
until [ "$(visible_windows '^Rackmere$' | wc -l)" -eq 2 ]; do
  [ $SECONDS -lt $deadline ] || fail "the second program's window did not appear"
  sleep $E2E_POLL_SECONDS
done
other_win=$(visible_windows '^Rackmere$' | grep -vx "$MAIN_WIN")
wait_painted "$other_win"
main_geometry="$WX $WY $WW $WH"
window_geometry "$other_win"
[ "$WX $WY $WW $WH" = "$main_geometry" ] || fail "the two windows do not lie on each other"
xdotool windowraise "$other_win" && xdotool windowfocus --sync "$other_win" ||
  fail "cannot bring the other window forward"
[ "$(tree_lines)" -gt 2 ] || fail "the other window's tree is not in front"
shot 3-other-window-in-front
# The second start from the menu, as a double-click makes it.
(cd "$E2E_WORK" && XDG_DATA_HOME=$data XDG_RUNTIME_DIR="$E2E_WORK/runtime" \
  exec timeout "$E2E_WAIT_SECONDS" "${exec_words[@]}") >"$E2E_WORK/second-start.log" 2>&1
second_status=$?
[ "$second_status" -eq 0 ] || fail "the second start ended with status $second_status, not 0"
[ ! -s "$E2E_WORK/second-start.log" ] ||
  fail "the second start printed: $(cat "$E2E_WORK/second-start.log")"
# Only in front: without a window manager the X server refuses a focus change stamped before
# the last one, as a desktop's focus-stealing prevention may.
deadline=$((SECONDS + E2E_WAIT_SECONDS))
until [ "$(tree_lines)" -eq 2 ]; do
  [ $SECONDS -lt $deadline ] || fail "the open window was not brought in front of the other"
  sleep $E2E_POLL_SECONDS
done
shot 4-open-window-brought-forward
[ "$(visible_windows '^Rackmere$' | wc -l)" -eq 2 ] || fail "the second start opened a window"
extra=$(visible_windows '.' | grep -vx -e "$MAIN_WIN" -e "$other_win")
[ -z "$extra" ] || fail "another window appeared: $extra"
[ "$(find "$data/Rackmere/backups" -name 'Rackmere-*.db' | wc -l)" -eq "$backups_before" ] ||
  fail "the second start took a backup"
kill "$other_pid" && wait "$other_pid"
E2E_APP_PID=$menu_pid
close_with_exit_button

step folder-that-cannot-be-made
blocked=$E2E_WORK/blocked
mkdir "$blocked"
printf 'not a folder\n' >"$blocked/Rackmere"
start_entry "$blocked"
wait_window '^Rackmere$'
wait_painted "$WIN"
window_geometry "$WIN"
shot 5-launcher-box
[ "$WW" -lt "$E2E_CLIENT_WIDTH" ] || fail "a window as wide as the main window opened instead of the launcher's box"
grep -q "The data folder $blocked/Rackmere is a file, not a folder" "$E2E_WORK/rackmere.log" ||
  fail "the launcher did not say why on standard error"
key_to "$WIN" Return
wait_exit
[ "$E2E_APP_STATUS" -eq 1 ] || fail "the launcher ended with status $E2E_APP_STATUS after its box, not 1"
[ "$(cat "$blocked/Rackmere")" = "not a folder" ] || fail "the file in the data folder's place was changed"
